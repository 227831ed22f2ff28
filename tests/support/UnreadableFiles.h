// Files that cannot be read for real: a FUSE file system of the test's own mounted over a folder
// for the object's lifetime, in a mount namespace of the test thread's own, answered from a
// thread of this object. It holds two regular files: `hanging` ("ufw.conf"), whose reads are
// never answered, as on a hung network mount, and `refused` ("refused.conf"), whose opening is
// refused with EACCES, even to root. Ending the object ends the file system, and a read still
// waiting then fails. Mounting needs the right to (root, as in CI) and /dev/fuse; without them
// mounted() is false and whyNot() says why.
#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace testing_support {

class UnreadableFiles
{
  public:
    explicit UnreadableFiles(const QString &folder);
    ~UnreadableFiles();
    UnreadableFiles(const UnreadableFiles &) = delete;
    UnreadableFiles &operator=(const UnreadableFiles &) = delete;

    bool mounted() const { return mounted_; }
    QString whyNot() const { return whyNot_; }
    QString hanging() const;
    QString refused() const;
    // How many reads of the hanging file came and are waiting.
    int readsWaiting() const { return readsWaiting_; }

  private:
    void serve();

    QString folder_;
    bool mounted_ = false;
    QString whyNot_;
    int device_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> readsWaiting_ = 0;
    std::thread thread_;
};

} // namespace testing_support
