/*
 * Mounts a small FUSE file system over a folder and plays its server by speaking the kernel's
 * protocol directly on /dev/fuse. The constructor prepares the namespace, the stop pipe and the
 * device, mounts, and only then starts the thread that runs serve(). That loop answers one request
 * at a time until the destructor writes to the pipe. The thread shares the descriptors, which stay
 * unchanged while it runs, and an atomic count of reads.
 */
#include "UnreadableFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#ifdef Q_OS_LINUX
#include <linux/fuse.h>
#include <sched.h>
#endif
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace testing_support {

#ifdef Q_OS_LINUX
namespace {

// Node 1 is the root (FUSE_ROOT_ID). FUSE_LOOKUP hands these numbers out, and later requests name
// the file by them.
constexpr uint64_t hangingNode = 2;
constexpr uint64_t refusedNode = 3;

// Every node but the root is described as a 12-byte regular file. Mode 0644 makes even the refused
// file look readable to stat; its refusal comes at open.
fuse_attr attributesOf(uint64_t node)
{
    fuse_attr attributes{};
    attributes.ino = node;
    attributes.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attributes.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attributes.size = node == FUSE_ROOT_ID ? 0 : 12;
    attributes.uid = ::geteuid();
    attributes.gid = ::getegid();
    attributes.blksize = 4096;
    return attributes;
}

} // namespace
#endif

// Each failing step returns with mounted_ still false. The descriptors start at -1, so the
// destructor can tell which were opened.
UnreadableFiles::UnreadableFiles(const QString &folder) : folder_(folder)
{
#ifdef Q_OS_LINUX
    // Reads errno, so it must be called straight after the call that failed.
    const auto failed = [this](const char *what) {
        whyNot_ = QStringLiteral("%1 (%2); files that cannot be read need a FUSE mount of the "
                                 "test's own, as root may make")
                      .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    };
    // The mount is seen by this thread and the threads it starts, and goes with the process.
    if (::unshare(CLONE_NEWNS) != 0) {
        failed("no mount namespace of its own");
        return;
    }
    // A new namespace's mounts can still propagate to the one it was copied from; making them
    // private keeps the FUSE mount from showing there.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failed("the mounts are not private");
        return;
    }
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        failed("no pipe");
        return;
    }
    // Close-on-exec keeps a program started by the test from inheriting the device and holding the
    // connection open after the destructor closes it.
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device_ < 0) {
        failed("/dev/fuse cannot be opened");
        return;
    }
    // The kernel requires all four options; rootmode is octal, 40000 being a directory.
    const QByteArray options = "fd=" + QByteArray::number(device_) +
                               ",rootmode=40000,user_id=" + QByteArray::number(::geteuid()) +
                               ",group_id=" + QByteArray::number(::getegid());
    if (::mount("velkora-test", QFile::encodeName(folder).constData(), "fuse", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        failed("no FUSE file system could be mounted");
        return;
    }
    mounted_ = true;
    // The mount call does not wait for FUSE_INIT to be answered, so the thread can start after it.
    thread_ = std::thread([this] { serve(); });
#else
    whyNot_ = QStringLiteral("FUSE files are made only on Linux");
#endif
}

UnreadableFiles::~UnreadableFiles()
{
#ifdef Q_OS_LINUX
    // MNT_DETACH works even while a hanging read keeps the file busy, where a plain unmount would
    // fail with EBUSY.
    if (mounted_)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    if (thread_.joinable()) {
        const char stop = 's';
        [[maybe_unused]] const ssize_t written = ::write(stop_[1], &stop, 1);
        // The device and the pipe may be closed only after this, as serve() polls both.
        thread_.join();
    }
    // Closing the device ends the connection: a read still waiting fails with ENOTCONN.
    if (device_ >= 0)
        ::close(device_);
    for (const int end : stop_)
        if (end >= 0)
            ::close(end);
#endif
}

QString UnreadableFiles::hanging() const
{
    // This name and the one in refused() must match those that serve() compares in FUSE_LOOKUP.
    return QDir(folder_).filePath(QStringLiteral("ufw.conf"));
}

QString UnreadableFiles::refused() const
{
    return QDir(folder_).filePath(QStringLiteral("refused.conf"));
}

void UnreadableFiles::serve()
{
#ifdef Q_OS_LINUX
    // The kernel sends requests of up to its largest write; a buffer this size takes any.
    std::vector<char> request(FUSE_MIN_READ_BUFFER + 128 * 1024);
    for (;;) {
        pollfd waiting[2] = {{device_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the device, so a stop wins over requests that are still queued.
        if (waiting[1].revents)
            return;
        const ssize_t size = ::read(device_, request.data(), request.size());
        // ENOENT means that the request was aborted before it could be read; the next one may be
        // fine. Other errors, such as ENODEV after the unmount, end the loop below.
        if (size < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
            continue;
        if (size < ssize_t(sizeof(fuse_in_header)))
            return;
        fuse_in_header header;
        std::memcpy(&header, request.data(), sizeof header);
        const char *body = request.data() + sizeof header;
        // Takes a positive errno and negates it, as the protocol wants. Header and data go out in
        // a single write because the kernel takes each write as one whole reply: a bare ENOENT is
        // 16 bytes with error -2.
        const auto reply = [&](int error, const void *data, size_t length) {
            fuse_out_header out{uint32_t(sizeof(fuse_out_header) + length), -error, header.unique};
            std::vector<char> bytes(sizeof out + length);
            std::memcpy(bytes.data(), &out, sizeof out);
            if (length)
                std::memcpy(bytes.data() + sizeof out, data, length);
            [[maybe_unused]] const ssize_t written = ::write(device_, bytes.data(), bytes.size());
        };
        switch (header.opcode) {
        case FUSE_INIT: {
            fuse_init_in in;
            // The length of this body differs between protocol versions, so the copy is bounded by
            // both the struct and what arrived.
            std::memcpy(&in, body, std::min(sizeof in, size_t(size) - sizeof header));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            // Settles on the older minor version: a kernel at 31 with headers at 38 gives 31.
            out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = in.max_readahead;
            out.max_write = 4096;
            out.time_gran = 1;
            reply(0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP: {
            const QByteArray name(body);
            const uint64_t node = header.nodeid != FUSE_ROOT_ID ? 0
                                  : name == "ufw.conf"          ? hangingNode
                                  : name == "refused.conf"      ? refusedNode
                                                                : 0;
            if (!node) {
                reply(ENOENT, nullptr, 0);
                break;
            }
            // The validity times stay zero, so the kernel does not rely on cached names or
            // attributes and asks again.
            fuse_entry_out out{};
            out.nodeid = node;
            out.attr = attributesOf(node);
            reply(0, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr = attributesOf(header.nodeid);
            reply(0, &out, sizeof out);
            break;
        }
        case FUSE_OPEN: {
            // The error comes from the file system itself, so root's right to override mode bits
            // does not help.
            if (header.nodeid == refusedNode) {
                reply(EACCES, nullptr, 0);
                break;
            }
            fuse_open_out out{};
            out.fh = header.nodeid;
            // Every read comes here, none is served from the page cache.
            out.open_flags = FOPEN_DIRECT_IO;
            reply(0, &out, sizeof out);
            break;
        }
        case FUSE_READ:
            // The reader stays blocked while the loop goes on serving other requests; a test can
            // watch the count to know that a read has arrived.
            ++readsWaiting_; // never answered
            break;
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_DESTROY:
            // An empty success is enough, but it must be sent: an unanswered flush would block the
            // caller's close().
            reply(0, nullptr, 0);
            break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break; // these have no answer
        default:
            reply(ENOSYS, nullptr, 0);
        }
    }
#endif
}

} // namespace testing_support
