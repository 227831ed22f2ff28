// For tests of reads that must never wait on a FIFO: frees a reader stuck in opening one, so that
// the test fails instead of hanging, and tells whether it had to.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testing_support {

class FifoRescue
{
  public:
    // Watches `path` when it is a FIFO, or a link to one; otherwise does nothing. After ten seconds
    // (scaled) without finish(), it opens the writing end for every reader that comes.
    explicit FifoRescue(const QString &path);
    ~FifoRescue();
    FifoRescue(const FifoRescue &) = delete;
    FifoRescue &operator=(const FifoRescue &) = delete;

    // The reader is done; true when it had to be freed.
    bool finish();

  private:
    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::atomic<bool> rescued_ = false;
    std::thread thread_;
};

} // namespace testing_support
