// Ways to make writing fail for real: a small file system filled to the last byte, and a limit
// on the size of the files the process writes.
#pragma once

#include <QString>

#include <sys/resource.h>

namespace testing_support {

// A small tmpfs mounted over `folder` for the object's lifetime, hiding what the folder held.
// Mounting needs the right to (root, as in CI); without it mounted() is false and whyNot() says
// why.
class FullFileSystem
{
  public:
    explicit FullFileSystem(const QString &folder);
    ~FullFileSystem();
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    bool mounted() const { return mounted_; }
    QString whyNot() const { return whyNot_; }
    // Writes a filler file until the file system has no byte left; false if it never fills.
    bool fill() const;

  private:
    QString folder_;
    bool mounted_ = false;
    QString whyNot_;
};

// While the object lives, no file of this process (or a child started meanwhile) grows past
// `bytes`: a longer write fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    struct rlimit previous_;
    void (*previousHandler_)(int);
};

} // namespace testing_support
