/*
 * Makes writes fail with the kernel's own errors, either by filling a 64 KiB tmpfs until ENOSPC or
 * by lowering the process's RLIMIT_FSIZE. Both classes undo in the destructor what the constructor
 * changed. Call fill() only when mounted() is true, since it does not check and would write up to
 * 4 MiB into the underlying folder.
 */
#include "FullFileSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testing_support {

FullFileSystem::FullFileSystem(const QString &folder) : folder_(folder)
{
#ifdef Q_OS_LINUX
    const QByteArray path = QFile::encodeName(folder);
    if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                "size=64k,mode=700") == 0)
        mounted_ = true;
    else
        whyNot_ = QStringLiteral("cannot mount a small tmpfs here (%1); a full disk needs the "
                                 "right to mount, as root has")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
#else
    whyNot_ = QStringLiteral("a small tmpfs is mounted only on Linux");
#endif
}

FullFileSystem::~FullFileSystem()
{
#ifdef Q_OS_LINUX
    // Only a mount made by this object is removed. MNT_DETACH lets that succeed even while files
    // on it are open.
    if (mounted_)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
#endif
}

bool FullFileSystem::fill() const
{
    const QByteArray filler = QFile::encodeName(QDir(folder_).filePath(QStringLiteral("filler")));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    bool full = false;
    // 64 KiB hold at most 16 blocks; the bound keeps a file system that never fills finite.
    for (int i = 0; i < 1024 && !full; ++i) {
        qsizetype offset = 0;
        while (offset < block.size()) {
            const ssize_t written = ::write(fd, block.constData() + offset, block.size() - offset);
            if (written < 0) {
                // Another error gives up this block only, and the outer loop tries the next.
                full = errno == ENOSPC;
                break;
            }
            offset += written;
        }
    }
    ::close(fd);
    return full;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit limited = previous_;
    // Only the soft limit drops; the unchanged hard limit lets the destructor raise it again
    // without privileges.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    // Restored after the limit, so that no write can meet the low limit while SIGXFSZ is fatal
    // again.
    std::signal(SIGXFSZ, previousHandler_);
}

} // namespace testing_support
