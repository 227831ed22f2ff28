// What the server says about itself: "connection.json", with the internet state of its last
// health answer. The one place that knows the file's members.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace velkora {

// The "internet" object. Members that are missing or not texts are nothing.
struct ServerInternet
{
    std::optional<QString> state;
    std::optional<QString> publicUrl;
    std::optional<QString> mode;
    std::optional<QString> customUrl;
    // True only for a JSON true.
    bool hasCustomToken = false;

    bool operator==(const ServerInternet &) const = default;
};

struct ServerConnection
{
    // Whole numbers only; a fraction, a text or a boolean is nothing.
    std::optional<qint64> pid;
    std::optional<qint64> port;
    std::optional<qint64> adminPort;
    // The listening address, as the server was configured.
    std::optional<QString> host;
    // "production.name" when "production" is an object and its name a text.
    std::optional<QString> productionName;
    // The administration address exactly as written; it carries the administration key.
    std::optional<QString> adminUrl;
    // The first of "localUrls" when every member is a text and the first one parses as a URL.
    std::optional<QUrl> linkTemplate;
    // An "internet" member that is not an object reads as an empty one.
    ServerInternet internet;

    bool operator==(const ServerConnection &) const = default;
};

ServerConnection readConnection(const QJsonObject &connection);

// The administration page to open: the address when it is a valid http or https URL. Any other
// scheme is not what the server writes, and would have the system open or run something else.
std::optional<QUrl> adminPage(const ServerConnection &connection);

} // namespace velkora
