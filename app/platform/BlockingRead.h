// Reads that may block for good (a file on a hung network mount, a FUSE file system that never
// answers), each on a thread of its own outside every pool, so that nothing else ever waits
// behind one. A source reads at most once at a time: a read that never returns holds one thread,
// never one more per try.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

class BlockingRead
{
  public:
    // Starts `read` on a thread of its own and hands what it returns to `done` on the main
    // thread, while `context` lives. False, with nothing started, while this source's previous
    // read is still under way (or no thread could be made).
    template <typename T>
    bool start(QObject *context, std::function<T()> read, std::function<void(T)> done)
    {
        if (busy->exchange(true))
            return false;
        try {
            std::thread([flag = busy, weak = QPointer<QObject>(context), read = std::move(read),
                         done = std::move(done)]() mutable {
                T value = read();
                flag->store(false);
                if (QCoreApplication *application = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        application,
                        [weak = std::move(weak), done = std::move(done), value = std::move(value)] {
                            if (weak)
                                done(value);
                        },
                        Qt::QueuedConnection);
            }).detach();
        } catch (const std::system_error &) {
            busy->store(false);
            return false;
        }
        return true;
    }

    // A read of this source is under way.
    bool underWay() const { return busy->load(); }

  private:
    // Shared with the thread, which may outlive the source.
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};
