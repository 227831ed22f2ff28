// What the steady-state poll keeps between polls, so that each poll redoes only what changed.
#pragma once

#include "network/LocalNetworks.h"
#include "network/ShareLinks.h"
#include "supervision/HealthCheck.h"
#include "supervision/ServerConnection.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <ctime>
#include <optional>

// What says that a file is the one read before: where it lies on disk, its size and times.
struct FileIdentity
{
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity &other) const;
};

// Nothing when the path names no regular file.
std::optional<FileIdentity> fileIdentity(const QByteArray &encodedPath);

// The wall-clock time, as file times are given.
timespec wallClockNow();

struct PollMemory
{
    // The data directory and the inputs it was resolved from.
    struct DataDirectory
    {
        bool known = false;
        std::optional<QString> override;
        QString currentFolder;
        QString standardFolders;
        QString value;
        QByteArray connectionFile; // encoded for the system
    } dataDirectory;

    // "connection.json" as last read, and what a poll took from it.
    struct ConnectionFile
    {
        std::optional<FileIdentity> identity;
        std::optional<HealthTarget> target;
        quint64 generation = 0;
    } file;

    // The last health answer and what it made of the file.
    struct Answer
    {
        bool known = false;
        quint64 fileGeneration = 0;
        std::optional<int> statusCode;
        QByteArray body;
        bool running = false;
        QJsonObject connection;
    } answer;

    // What `connection` says, read again only when it is another object; each reading has a
    // generation of its own.
    struct Connection
    {
        bool known = false;
        QJsonObject object;
        ServerConnection read;
        quint64 generation = 0;
    } connection;

    // The machine's networks and the default route's interface, looked at again only when they
    // may have changed: the network watch saw a change (`networksStale`), or without a watch the
    // timer ran out.
    QList<LocalNetwork> networks;
    std::optional<QString> defaultRoute;
    quint64 networksGeneration = 0;
    bool networksStale = true;
    QDeadlineTimer networksFresh; // expired until the first look

    // The remembered share choice, read once and kept up to date when it is set.
    bool rememberedRead = false;
    std::optional<QString> rememberedAddress;
    std::optional<QString> rememberedInterface;

    // The share endpoints and their titles, and the inputs they were built from.
    struct Share
    {
        bool known = false;
        quint64 connectionGeneration = 0;
        quint64 networksGeneration = 0;
        std::optional<QUrl> linkTemplate;
        QList<ShareEndpoint> endpoints;
        QStringList titles;
    } share;
};
