// Telling a file read before from a new one: its place, size and times.
#include "core/FileIdentity.h"

#include <sys/stat.h>

namespace velkora {

namespace {

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool FileIdentity::operator==(const FileIdentity &other) const
{
    // An inode number can be given to a new file once the old one is deleted, so place alone
    // proves nothing. The change time also moves when a program sets the modification time back
    // after writing.
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

std::optional<FileIdentity> fileIdentity(const QByteArray &encodedPath)
{
    struct stat status;
    // A link is followed, so its target's identity counts. The mode is looked at only after stat
    // succeeded, since a failed call leaves `status` unfilled.
    if (::stat(encodedPath.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
#ifdef __APPLE__
    identity.modified = status.st_mtimespec;
    identity.changed = status.st_ctimespec;
#else
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
#endif
    return identity;
}

timespec wallClockNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace velkora
