#include "core/FileAccess.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkora {

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// Reads into `bytes` from `filled` on until it is full or the file ends, again after an
// interruption; what it holds then, or nothing when a read fails.
std::optional<qsizetype> fill(int fd, QByteArray &bytes, qsizetype filled)
{
    while (filled < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        filled += count;
    }
    return filled;
}

} // namespace

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maximumSize)
{
    if (path.isEmpty())
        return std::nullopt;
    return readRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), maximumSize);
}

std::optional<QByteArray> readRegularFileAt(int folder, const char *name, qint64 maximumSize,
                                            int extraFlags)
{
    if (maximumSize < 0)
        return std::nullopt;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It has no effect
    // on the reads of a regular file.
    const Descriptor file(
        ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extraFlags));
    if (file.get() < 0)
        return std::nullopt;
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > maximumSize)
        return std::nullopt;

    // The file can grow while it is read: read until its end, but never past one byte over the
    // bound.
    const qsizetype limit = qsizetype(maximumSize) + 1;
    QByteArray bytes(qsizetype(std::min<qint64>(status.st_size + 1, limit)), Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        const std::optional<qsizetype> read = fill(file.get(), bytes, filled);
        if (!read)
            return std::nullopt;
        filled = *read;
        if (filled < bytes.size() || bytes.size() == limit)
            break;
        bytes.resize(std::min(bytes.size() * 2, limit));
    }
    if (filled > maximumSize)
        return std::nullopt;
    bytes.truncate(filled);
    return bytes;
}

std::optional<QByteArray> readRegularFileTail(const QString &path, qint64 maximumSize)
{
    if (path.isEmpty() || maximumSize < 0)
        return std::nullopt;
    const Descriptor file(::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return std::nullopt;
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
        return std::nullopt;

    // The file may grow or shrink meanwhile: what is read is the end as it was at the fstat.
    const qint64 wanted = std::min<qint64>(status.st_size, maximumSize);
    if (::lseek(file.get(), off_t(status.st_size - wanted), SEEK_SET) < 0)
        return std::nullopt;
    QByteArray bytes(qsizetype(wanted), Qt::Uninitialized);
    const std::optional<qsizetype> filled = fill(file.get(), bytes, 0);
    if (!filled)
        return std::nullopt;
    bytes.truncate(*filled);
    return bytes;
}

bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto failed = [error](const QString &description) {
        if (error)
            *error = description;
        return false;
    };
    QSaveFile file(path);
    // Unbuffered: a buffered QSaveFile writes only at commit(), and commit() replaces the file
    // even when that last write failed (seen with Qt 6.4 on a full disk). Writing straight
    // through makes every failure visible before anything is replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString description = file.errorString();
        file.cancelWriting();
        return failed(description);
    }
    // commit() syncs too, but ignores a failure of the sync.
    if (::fsync(file.handle()) != 0) {
        const QString description = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return failed(description);
    }
    if (!file.commit())
        return failed(file.errorString());
    return true;
}

} // namespace velkora
