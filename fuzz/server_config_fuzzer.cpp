// "server-config.json" as the program reads it, the port fields as typed, and the file that a
// save writes back.
// Input: file contents NUL port field NUL admin port field.
#include "FuzzInput.h"

#include "core/JsonValues.h"
#include "core/network/ServerConfiguration.h"

#include <limits>
#include <string>

using namespace velkora;

namespace {

// parsePort's rule written out the slow way: a sign, then ASCII digits, within 64 bits.
std::optional<qint64> referencePort(const QString &text)
{
    const std::string bytes = text.toStdString();
    std::size_t i = 0;
    bool negative = false;
    if (!bytes.empty() && (bytes[0] == '+' || bytes[0] == '-')) {
        negative = bytes[0] == '-';
        i = 1;
    }
    if (i == bytes.size())
        return std::nullopt;
    using Wide = unsigned __int128;
    constexpr Wide limit = Wide(1) << 63;
    Wide magnitude = 0;
    for (; i < bytes.size(); ++i) {
        if (bytes[i] < '0' || bytes[i] > '9')
            return std::nullopt;
        if (magnitude <= limit)
            magnitude = magnitude * 10 + unsigned(bytes[i] - '0');
    }
    if (magnitude > limit - (negative ? 0 : 1))
        return std::nullopt;
    return negative ? qint64(-static_cast<__int128>(magnitude)) : qint64(magnitude);
}

bool referenceValidPair(const QString &port, const QString &adminPort)
{
    const std::optional<qint64> a = referencePort(port);
    const std::optional<qint64> b = referencePort(adminPort);
    return a && b && *a >= 1024 && *a <= 65535 && *b >= 1024 && *b <= 65535 && *a != *b;
}

// What a save writes is read back as the same two ports and host, and nothing else.
void checkSaved(qint64 port, qint64 adminPort, const QString &host)
{
    const QByteArray bytes = serverConfigurationBytes(port, adminPort, host);
    const std::optional<QJsonObject> saved = jsonObject(bytes);
    FUZZ_CHECK(saved);
    FUZZ_CHECK(saved->size() == 3);
    FUZZ_CHECK(wholeNumber(saved->value(QStringLiteral("port"))) == port);
    FUZZ_CHECK(wholeNumber(saved->value(QStringLiteral("adminPort"))) == adminPort);
    FUZZ_CHECK(textMember(*saved, QStringLiteral("host")) == host);
}

void checkTyped(const QString &port, const QString &adminPort, const QString &host)
{
    FUZZ_CHECK(parsePort(port) == referencePort(port));
    FUZZ_CHECK(parsePort(adminPort) == referencePort(adminPort));
    const bool valid = validPortPair(port, adminPort);
    FUZZ_CHECK(valid == referenceValidPair(port, adminPort));
    if (valid)
        checkSaved(*parsePort(port), *parsePort(adminPort), host);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto input = fuzz::parts(data, size, 3);
    const QByteArray fileBytes(input[0].data(), qsizetype(input[0].size()));
    const QString typedPort = QString::fromUtf8(input[1].data(), qsizetype(input[1].size()));
    const QString typedAdmin = QString::fromUtf8(input[2].data(), qsizetype(input[2].size()));

    // The fields show the file's whole numbers, else the defaults; the host is kept as a text.
    QString port = QStringLiteral("3210");
    QString adminPort = QStringLiteral("3211");
    QString host = QStringLiteral("0.0.0.0");
    if (const std::optional<QJsonObject> saved = jsonObject(fileBytes)) {
        if (const auto value = wholeNumber(saved->value(QStringLiteral("port"))))
            port = QString::number(*value);
        if (const auto value = wholeNumber(saved->value(QStringLiteral("adminPort"))))
            adminPort = QString::number(*value);
        host = textMember(*saved, QStringLiteral("host")).value_or(host);
        // A number the file gave is shown as a text that parses back to it.
        FUZZ_CHECK(parsePort(port) == port.toLongLong());
        FUZZ_CHECK(parsePort(adminPort) == adminPort.toLongLong());
    }
    checkTyped(port, adminPort, host);
    checkTyped(typedPort, typedAdmin, host);
    return 0;
}
