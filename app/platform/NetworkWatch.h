// Tells when the machine's networks may have changed: the system's own notifications of address,
// link and default-route changes (route netlink on Linux, the dynamic store on macOS), read on
// the thread that made the watch. A burst of them gives one `changed()`.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class NetworkWatch : public QObject
{
    Q_OBJECT

  public:
    // How long after the first notification of a burst `changed()` comes: a Wi-Fi reconnect
    // sends dozens within a few milliseconds.
    static constexpr std::chrono::milliseconds burst{100};

    explicit NetworkWatch(QObject *parent = nullptr);
    ~NetworkWatch() override;

    // False when the system's notifications could not be had (a warning was logged) or stopped
    // coming; then nothing tells of a change and the networks must be looked at on a timer.
    bool isWatching() const { return source_ && !failed_; }
    // How many times `changed()` was emitted: once per burst.
    quint64 rereads() const { return rereads_; }

    // The platform's side, made by its file (NetworkWatchLinux.cpp, NetworkWatchMac.cpp): the
    // open notifications, closed when deleted. It calls notice() for each notification that
    // counts and failed() when no more will come.
    struct Source
    {
        virtual ~Source() = default;
    };
    static std::unique_ptr<Source> openSource(NetworkWatch *watch);
    void notice();
    void failed();

  signals:
    void changed();

  private:
    std::unique_ptr<Source> source_;
    bool failed_ = false;
    QTimer burst_;
    quint64 rereads_ = 0;
};
