/*
 * Turns the raw texts of /proc into small values and judges from them whether a process and a
 * listening socket belong to a given user. The parsers walk views of the caller's bytes and give
 * nothing as soon as a needed part fails, so the rules never see a half-read record. Numbers go
 * through two strict readers, decimal() and hexadecimal(), and lines and fields through two shared
 * splitters. processIsOurs() and adminListenerIsOurs() then take the parsed records, keep no state
 * between calls and refuse when a fact is missing.
 */
#include "ProcessIdentity.h"
#include "ServerLog.h"

#include <QDir>
#include <QStringDecoder>

#include <cstring>

#include <limits>
#include <utility>

namespace velkora {

namespace {

// The line of `text` that starts at `at`, without its line end; `at` moves on to the next one.
QByteArrayView nextLine(QByteArrayView text, qsizetype &at)
{
    qsizetype end = text.indexOf('\n', at);
    if (end < 0)
        end = text.size();
    const QByteArrayView line = text.sliced(at, end - at);
    // One past the newline, or size() + 1 after a last line without one. Callers loop while `at`
    // is below the size, so both values end the loop.
    at = end + 1;
    return line;
}

// Digits only, no sign, no spaces; nothing on overflow.
std::optional<quint64> decimal(QByteArrayView text)
{
    // The largest quint64 has 20 digits, so longer text is refused even when its extra digits are
    // leading zeros.
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a digit 5 passes and gives exactly the maximum, while a digit 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Upper-case hexadecimal as the kernel writes it (lower case is accepted too); exactly
// `digits` digits.
std::optional<quint64> hexadecimal(QByteArrayView text, qsizetype digits)
{
    // Sixteen digits fill 64 bits, so the shift below never pushes a digit out.
    if (text.size() != digits || digits > 16)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | quint64(digit);
    }
    return value;
}

// The fields of a line split at runs of spaces.
QList<QByteArrayView> fields(QByteArrayView line)
{
    QList<QByteArrayView> found;
    qsizetype at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const qsizetype begin = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        // Trailing blanks bring `at` to the end with nothing after them; without this test they
        // would add an empty field.
        if (at > begin)
            found << line.sliced(begin, at - begin);
    }
    return found;
}

// "0100007F:0C8A": the address as the kernel keeps it in memory, 32-bit words written in hex in
// host order, and the port in hex.
bool parseAddress(QByteArrayView text, bool ipv6, SocketEntry &entry)
{
    const qsizetype colon = text.indexOf(':');
    const qsizetype words = ipv6 ? 4 : 1;
    // Eight hex digits per word put the colon at 8 for IPv4 and 32 for IPv6. A missing colon gives
    // -1 and fails here too, so the slices below stay in range.
    if (colon != words * 8)
        return false;
    const std::optional<quint64> port = hexadecimal(text.sliced(colon + 1), 4);
    if (!port)
        return false;
    QByteArray address;
    for (qsizetype w = 0; w < words; ++w) {
        const std::optional<quint64> word = hexadecimal(text.sliced(w * 8, 8), 8);
        if (!word)
            return false;
        // The word is in host byte order; its bytes in memory are the address's bytes.
        const quint32 value = quint32(*word);
        char bytes[4];
        // Copying the integer's memory undoes the kernel's host-order print: on a little-endian
        // machine "0100007F" becomes the bytes 7F 00 00 01, which is 127.0.0.1. Shifting the bytes
        // out by hand would tie the result to one byte order.
        std::memcpy(bytes, &value, 4);
        address.append(bytes, 4);
    }
    // Written only after every part has parsed, so a failed call leaves `entry` as it was.
    entry.address = address;
    entry.port = quint16(*port);
    return true;
}

// A quick look at the second field's port, so that a table's other lines need no parsing.
bool hasLocalPort(QByteArrayView untrimmed, quint16 port)
{
    const QByteArrayView line = untrimmed.trimmed(); // as parseSocketLine() reads it
    qsizetype at = 0;
    const auto skip = [&](bool blanks) {
        while (at < line.size() && ((line[at] == ' ' || line[at] == '\t') == blanks))
            ++at;
    };
    skip(true);
    skip(false); // the slot number
    skip(true);
    const qsizetype begin = at;
    skip(false);
    const QByteArrayView address = line.sliced(begin, at - begin);
    const qsizetype colon = address.lastIndexOf(':');
    // A port that does not parse is an empty optional, which never equals a number, so such a line
    // is passed over. Port 3210 matches the text "0C8A".
    return colon >= 0 && hexadecimal(address.sliced(colon + 1), 4) == quint64(port);
}

} // namespace

std::optional<ProcessStat> parseProcessStat(QByteArrayView stat)
{
    const qsizetype open = stat.indexOf('(');
    // Searching from the end keeps a name such as "a) S (b" whole; stopping at the first ')' would
    // shift every field after it.
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 1 || close < open || !decimal(stat.first(open).trimmed()))
        return std::nullopt;
    // After the name: state (field 3) ... start time (field 22), the 20th after the name.
    const QList<QByteArrayView> rest = fields(stat.sliced(close + 1).trimmed());
    // rest[0] is field 3, so field n sits at rest[n - 3] and the start time, field 22, at
    // rest[19].
    if (rest.size() < 20 || rest[0].size() != 1)
        return std::nullopt;
    const std::optional<quint64> start = decimal(rest[19]);
    if (!start)
        return std::nullopt;
    return ProcessStat{rest[0][0], *start};
}

std::optional<ProcessUsers> parseProcessUsers(QByteArrayView status)
{
    for (qsizetype at = 0; at < status.size();) {
        const QByteArrayView line = nextLine(status, at);
        if (line.startsWith("Uid:")) {
            const QList<QByteArrayView> ids = fields(line.sliced(4));
            // The line lists the real id first and the effective one second; the ids after them
            // are not read. A broken "Uid:" line ends the search with nothing.
            if (ids.size() < 2)
                return std::nullopt;
            const std::optional<quint64> real = decimal(ids[0]);
            const std::optional<quint64> effective = decimal(ids[1]);
            if (!real || !effective || *real > 0xFFFFFFFFu || *effective > 0xFFFFFFFFu)
                return std::nullopt;
            return ProcessUsers{quint32(*real), quint32(*effective)};
        }
    }
    return std::nullopt;
}

std::optional<SocketEntry> parseSocketLine(QByteArrayView line, bool ipv6)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    const QList<QByteArrayView> f = fields(line.trimmed());
    // The slot number, as in "12:", tells an entry from the header, whose first field "sl" has no
    // colon.
    if (f.size() < 10 || !f[0].endsWith(':') || !decimal(f[0].chopped(1)))
        return std::nullopt;
    SocketEntry entry;
    SocketEntry remote;
    if (!parseAddress(f[1], ipv6, entry) || !parseAddress(f[2], ipv6, remote))
        return std::nullopt;
    const std::optional<quint64> state = hexadecimal(f[3], 2);
    // The header names tx_queue and rx_queue, and tr and tm->when, separately, but an entry joins
    // each pair with a colon. That puts uid at index 7 and inode at 9, not where counting the
    // header's words would.
    const std::optional<quint64> uid = decimal(f[7]);
    const std::optional<quint64> inode = decimal(f[9]);
    if (!state || !uid || *uid > 0xFFFFFFFFu || !inode)
        return std::nullopt;
    entry.state = int(*state);
    entry.uid = quint32(*uid);
    entry.inode = *inode;
    entry.remoteAddress = remote.address;
    entry.remotePort = remote.port;
    return entry;
}

QList<SocketEntry> parseSocketTable(QByteArrayView table, bool ipv6,
                                    std::optional<quint16> localPort)
{
    QList<SocketEntry> entries;
    for (qsizetype at = 0; at < table.size();) {
        const QByteArrayView line = nextLine(table, at);
        // Only a cheap filter on the port; the line still has to parse whole below before it
        // counts.
        if (localPort && !hasLocalPort(line, *localPort))
            continue;
        if (const std::optional<SocketEntry> entry = parseSocketLine(line, ipv6))
            if (!localPort || entry->port == *localPort)
                entries << *entry;
    }
    return entries;
}

bool listenerCovers(const SocketEntry &listener, QByteArrayView ipv4)
{
    if (ipv4.size() != 4)
        return false;
    static const QByteArray anyIpv4(4, '\0');
    if (listener.address.size() == 4)
        return listener.address == anyIpv4 || QByteArrayView(listener.address) == ipv4;
    if (listener.address.size() != 16)
        return false;
    static const QByteArray anyIpv6(16, '\0');
    if (listener.address == anyIpv6)
        return true; // unless it is IPv6-only, which the table does not say
    static const QByteArray mappedPrefix = QByteArray(10, '\0') + QByteArray(2, '\xff');
    return listener.address.startsWith(mappedPrefix) &&
           (QByteArrayView(listener.address).sliced(12) == ipv4 ||
            QByteArrayView(listener.address).sliced(12) == QByteArrayView(anyIpv4));
}

std::optional<quint64> socketInode(QByteArrayView linkTarget)
{
    if (!linkTarget.startsWith("socket:[") || !linkTarget.endsWith(']'))
        return std::nullopt;
    // The prefix is 8 bytes long, and as it ends in '[' it cannot overlap the closing ']'.
    // "socket:[]" leaves no digits and gives nothing.
    return decimal(linkTarget.sliced(8).chopped(1));
}

std::optional<QByteArray> environmentValue(QByteArrayView environment, QByteArrayView name)
{
    if (name.isEmpty())
        return std::nullopt;
    qsizetype at = 0;
    while (at < environment.size()) {
        qsizetype end = environment.indexOf('\0', at);
        if (end < 0)
            end = environment.size();
        const QByteArrayView entry = environment.sliced(at, end - at);
        // The size test keeps the index in range, and the '=' test stops "HOME" from matching
        // "HOMEPAGE=x". The first match wins, and "HOME=" gives an empty value, not nothing.
        if (entry.size() > name.size() && entry.startsWith(name) && entry[name.size()] == '=')
            return entry.sliced(name.size() + 1).toByteArray();
        at = end + 1;
    }
    return std::nullopt;
}

QList<QByteArray> commandArguments(QByteArrayView commandLine)
{
    QList<QByteArray> arguments;
    qsizetype at = 0;
    while (at < commandLine.size()) {
        qsizetype end = commandLine.indexOf('\0', at);
        if (end < 0)
            end = commandLine.size();
        // Empty arguments are kept, so positions stay true: "a\0\0b\0" gives "a", "" and "b". The
        // NUL that ends the last argument adds no further one.
        arguments << commandLine.sliced(at, end - at).toByteArray();
        at = end + 1;
    }
    return arguments;
}

namespace {

// The kernel cuts a program's name at 15 bytes, possibly inside a character: that last,
// incomplete character goes. A name that is invalid anywhere else stays invalid.
QByteArrayView withoutCutCharacter(QByteArrayView name)
{
    if (name.endsWith('\n'))
        name.chop(1);
    // Looks back for the lead byte of the last character. Three bytes are enough, since a
    // character of at most four bytes that lacks its end has at most three left.
    for (qsizetype back = 1; back <= 3 && back <= name.size(); ++back) {
        const uchar c = uchar(name[name.size() - back]);
        if ((c & 0xc0) == 0x80)
            continue; // a continuation byte: its lead comes before
        const qsizetype length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        // For E2 82, the lead at back = 2 announces 3 bytes, so both go. With E2 82 AC the lead is
        // at back = 3 and the name stays whole.
        return length > back ? name.first(name.size() - back) : name;
    }
    return name;
}

} // namespace

QString programName(QByteArrayView comm)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(withoutCutCharacter(comm));
    // Asked only after the conversion to QString above, which is what runs the decoder. Stateless
    // makes an unfinished character at the end an error instead of holding it for a next call.
    if (decoder.hasError())
        return QString();
    QString name;
    for (const QChar c : std::as_const(text)) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        name += c;
    }
    // Marks are bounded after the control and format characters are gone: one standing between two
    // marks would restart the count, and removing it later would join the marks again.
    name = withBoundedMarks(name.trimmed());
    // At most 64 code units, never half of a surrogate pair.
    if (name.size() > 64)
        name.truncate(name[63].isHighSurrogate() ? 63 : 64);
    return name;
}

bool processIsOurs(const ServerProcessFacts &facts, const std::optional<QString> &recordedStart,
                   quint32 user)
{
    // An unread stat or user record counts as not ours, and so does a zombie, which still has its
    // pid but runs nothing.
    if (!facts.stat || facts.stat->ended() || !facts.users)
        return false;
    if (facts.users->real != user || facts.users->effective != user)
        return false;
    if (!recordedStart)
        return true;
    // Linux reuses pids, so the start time tells the recorded process from a later one with the
    // same number. A recorded text that is no plain number refuses the process instead of skipping
    // the check.
    const std::optional<quint64> recorded = decimal(recordedStart->toLatin1());
    return recordedStart->size() == recordedStart->toLatin1().size() && recorded &&
           *recorded == facts.stat->startTime;
}

bool adminListenerIsOurs(const QList<SocketEntry> &sockets, quint16 adminPort, quint32 user)
{
    static const QByteArray loopback("\x7f\x00\x00\x01", 4);
    bool found = false;
    for (const SocketEntry &socket : sockets) {
        if (socket.state != tcpListen || socket.port != adminPort ||
            !listenerCovers(socket, loopback))
            continue;
        if (socket.uid != user)
            return false;
        found = true;
    }
    return found;
}

bool runsServerEntry(const QList<QByteArray> &arguments, const QString &serverEntry)
{
    if (serverEntry.isEmpty())
        return false;
    // Starts at 1 because argument 0 is the runtime itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith('-'))
            continue;
        // The first argument without a leading '-' settles it, so the entry's path further on, as
        // an argument to another script, does not count. cleanPath() works on the text alone:
        // "/srv/./a.js" equals "/srv/a.js", but symbolic links are not resolved.
        return QDir::cleanPath(QString::fromUtf8(arguments[i])) == QDir::cleanPath(serverEntry);
    }
    return false;
}

} // namespace velkora
