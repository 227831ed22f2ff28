// The texts of /proc that Velkora reads to tell who a process and a socket are: a process's stat,
// status, comm, cmdline and environ, and the tcp and tcp6 socket tables.
// Input: one such text, whole (NUL bytes included: cmdline and environ are made of them).
#include "FuzzInput.h"

#include "core/supervision/ProcessIdentity.h"

#include <QByteArray>
#include <QList>
#include <QString>

using namespace velkora;

namespace {

void checkSocketTable(const QByteArray &text, bool ipv6)
{
    const QList<SocketEntry> all = parseSocketTable(text, ipv6);
    for (const SocketEntry &entry : all) {
        FUZZ_CHECK(entry.address.size() == (ipv6 ? 16 : 4));
        FUZZ_CHECK(entry.state >= 0 && entry.state <= 0xff);
    }
    // Asking for one port gives exactly that port's sockets, in the same order.
    if (!all.isEmpty()) {
        const quint16 port = all.first().port;
        QList<SocketEntry> expected;
        for (const SocketEntry &entry : all)
            if (entry.port == port)
                expected << entry;
        FUZZ_CHECK(parseSocketTable(text, ipv6, port) == expected);
    }
    // The listener rule answers for whatever was read, and never for an empty table.
    FUZZ_CHECK(!adminListenerIsOurs({}, 3211, 1000));
    (void)adminListenerIsOurs(all, all.isEmpty() ? 3211 : all.first().port, 1000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<ProcessStat> stat = parseProcessStat(text)) {
        FUZZ_CHECK(text.contains(')'));
        FUZZ_CHECK(stat->state != ' ' && stat->state != '\t');
        FUZZ_CHECK(text.contains(QByteArray::number(stat->startTime)));
    }
    (void)parseProcessUsers(text);
    checkSocketTable(text, false);
    checkSocketTable(text, true);

    // A program name is short plain text on one line.
    const QString name = programName(text);
    FUZZ_CHECK(name.size() <= 64);
    FUZZ_CHECK(QStringView(name).isValidUtf16());
    for (const QChar c : name)
        FUZZ_CHECK(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format);

    // Arguments are the text between NULs: joined again they give the text back, less one
    // closing NUL.
    const QList<QByteArray> arguments = commandArguments(text);
    QByteArray joined;
    for (qsizetype i = 0; i < arguments.size(); ++i)
        joined += (i > 0 ? QByteArray(1, '\0') : QByteArray()) + arguments[i];
    FUZZ_CHECK(joined == (text.endsWith('\0') ? text.chopped(1) : text));
    (void)runsServerEntry(arguments, QStringLiteral("/opt/velkora/server.mjs"));

    if (const std::optional<QByteArray> value = environmentValue(text, "VELKORA_DATA_DIR")) {
        FUZZ_CHECK(!value->contains('\0'));
        FUZZ_CHECK(text.contains("VELKORA_DATA_DIR=" + *value));
    }
    if (socketInode(text))
        FUZZ_CHECK(text.startsWith("socket:[") && text.endsWith(']'));
    return 0;
}
