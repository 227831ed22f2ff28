// Telling a file read before from a new one without reading it: where it lies, its size and times.
#pragma once

#include <QByteArray>

#include <ctime>
#include <optional>

namespace velkora {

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

} // namespace velkora
