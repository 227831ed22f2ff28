// Which route netlink messages say that the machine's IPv4 networks may have changed.
#pragma once

#include <cstddef>

namespace velkora {

// True when the datagram holds an IPv4 address that came or went, a link that came, went or
// changed (a wireless extension event aside), or a change of an IPv4 default route of the main
// table. Messages are read as far as they are whole; a truncated one ends the walk, and unknown
// types are passed over.
bool netlinkShowsChange(const void *data, std::size_t size);

} // namespace velkora
