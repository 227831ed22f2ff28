/*
 * A background thread waits for finish(); if that does not come in time, it keeps opening the
 * FIFO's writing end until done_ is set. The flag, guarded by mutex_, stops it, and joining it
 * settles the result.
 */
#include "FifoRescue.h"

#include "TestSupport.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

FifoRescue::FifoRescue(const QString &path) : path_(QFile::encodeName(path))
{
    struct stat status;
    if (::stat(path_.constData(), &status) != 0 || !S_ISFIFO(status.st_mode))
        return;
    thread_ = std::thread([this, patience = std::chrono::milliseconds(scaled(10000))] {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, patience, [this] { return done_; }))
            return;
        // Opening for writing succeeds only while a reader waits; free every reader that comes
        // until the test is done.
        while (!done_) {
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                rescued_ = true;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
        }
    });
}

FifoRescue::~FifoRescue()
{
    finish();
}

bool FifoRescue::finish()
{
    {
        // The lock must end before the join: the thread needs mutex_ to wake and see done_. A
        // second call, as from the destructor, finds nothing to join.
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    return rescued_;
}

} // namespace testing_support
