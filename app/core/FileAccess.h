// Reading and writing the small files the application shares with the server, safely: a file
// that is not a regular file, or is larger than it should be, is not read; a write counts only
// once every byte reached the disk.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velkora {

// An open file descriptor, closed on every way out.
class Descriptor
{
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// No file the application shares with the server, and no answer of the server, is ever this
// large; anything larger is not our server's and is not read.
constexpr qint64 maximumServerDataSize = 1024 * 1024;

// The whole contents of the regular file at `path` (a link to one counts), or nothing when it
// cannot be opened, is not a regular file (a FIFO, a device, a folder), holds more than
// `maximumSize` bytes, or a read fails. Never blocks on a FIFO and never reads past the bound.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maximumSize);

// The same for `name` in the folder open as the descriptor `folder` (AT_FDCWD: `name` is a path),
// opened with `extraFlags` beside the reading ones (O_NOFOLLOW, say).
std::optional<QByteArray> readRegularFileAt(int folder, const char *name, qint64 maximumSize,
                                            int extraFlags = 0);

// At most the last `maximumSize` bytes of the regular file at `path`, owned by this user, or
// nothing when it cannot be opened, is a link, is not a regular file (a FIFO, a device, a
// folder), belongs to someone else, or a read fails. Never blocks on a FIFO.
std::optional<QByteArray> readRegularFileTail(const QString &path, qint64 maximumSize);

// Replaces the file at `path` with `bytes`, or leaves the previous file untouched. Every write,
// the flush and the sync to disk are checked; false with `error` describing what failed.
bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace velkora
