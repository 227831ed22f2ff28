/*
 * Walks the route netlink messages in a datagram and stops at the first that matters for IPv4.
 * netlinkShowsChange checks each message's length against the bytes left, then hands the payload
 * to the test for its type. The link and route tests search the attributes behind their fixed
 * header with findAttribute, which applies the same length checks. Nothing is remembered between
 * calls.
 */
#include "NetworkChanges.h"

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace velkora {

namespace {

// Copies a header out of the bytes: a datagram gives no promise of alignment.
template <typename Header> bool readHeader(const char *data, std::size_t size, Header *header)
{
    if (size < sizeof(Header))
        return false;
    std::memcpy(header, data, sizeof(Header));
    return true;
}

// The payload of the attribute `type` among the attributes in [data, data + size), or nullptr.
const char *findAttribute(const char *data, std::size_t size, unsigned short type,
                          std::size_t *length)
{
    while (size >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, data, sizeof attribute);
        // A length of 0 would keep the walk on the same attribute forever, and one above the
        // remaining size would lead past the end of the bytes.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > size)
            return nullptr;
        if (attribute.rta_type == type) {
            *length = attribute.rta_len - RTA_LENGTH(0);
            return data + RTA_LENGTH(0);
        }
        // Attributes start on 4-byte boundaries, so a length of 6 advances by 8. The last one may
        // lack its padding; stopping when the step reaches size keeps the unsigned subtraction
        // from wrapping.
        const std::size_t step = RTA_ALIGN(attribute.rta_len);
        if (step >= size)
            return nullptr;
        data += step;
        size -= step;
    }
    return nullptr;
}

bool addressChanged(const char *payload, std::size_t size)
{
    ifaddrmsg address;
    return readHeader(payload, size, &address) && address.ifa_family == AF_INET;
}

bool linkChanged(const char *payload, std::size_t size)
{
    ifinfomsg link;
    if (!readHeader(payload, size, &link))
        return false;
    // Wireless extension events (scan results and the like) come as link messages many times a
    // minute on Wi-Fi and change no address.
    const std::size_t offset = NLMSG_ALIGN(sizeof(ifinfomsg));
    std::size_t length = 0;
    // The offset test comes first because size - offset would otherwise wrap. A message without
    // room for attributes counts as a change.
    return offset > size || !findAttribute(payload + offset, size - offset, IFLA_WIRELESS, &length);
}

bool defaultRouteChanged(const char *payload, std::size_t size)
{
    rtmsg route;
    // rtm_dst_len is the prefix length of the destination, so 0 marks a default route.
    if (!readHeader(payload, size, &route) || route.rtm_family != AF_INET || route.rtm_dst_len != 0)
        return false;
    // This header field has only 8 bits. An RTA_TABLE attribute carries the full table number and
    // replaces it when present.
    unsigned table = route.rtm_table;
    const std::size_t offset = NLMSG_ALIGN(sizeof(rtmsg));
    std::size_t length = 0;
    if (offset <= size) {
        if (const char *value = findAttribute(payload + offset, size - offset, RTA_TABLE, &length);
            value && length >= sizeof(unsigned))
            std::memcpy(&table, value, sizeof table);
    }
    return table == RT_TABLE_MAIN;
}

} // namespace

bool netlinkShowsChange(const void *data, std::size_t size)
{
    const char *next = static_cast<const char *>(data);
    while (size >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, next, sizeof header);
        // The lower bound also keeps payloadSize from wrapping below zero.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size)
            return false;
        const char *payload = next + NLMSG_HDRLEN;
        const std::size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
        switch (header.nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR:
            if (addressChanged(payload, payloadSize))
                return true;
            break;
        case RTM_NEWLINK:
        case RTM_DELLINK:
            if (linkChanged(payload, payloadSize))
                return true;
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (defaultRouteChanged(payload, payloadSize))
                return true;
            break;
        default:
            break;
        }
        // Messages are padded like attributes: one of 45 bytes is followed by the next at 48.
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= size)
            return false;
        next += step;
        size -= step;
    }
    return false;
}

} // namespace velkora
