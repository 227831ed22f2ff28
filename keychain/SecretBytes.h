// A byte buffer for secrets: its memory is wiped before it is freed.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace velkora::keychain {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not leave out.
void wipe(void *data, std::size_t size) noexcept;

class SecretBytes
{
  public:
    SecretBytes() = default;
    // An empty buffer that can hold `capacity` bytes.
    explicit SecretBytes(std::size_t capacity);
    // A copy of `size` bytes at `data`.
    SecretBytes(const void *data, std::size_t size);
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes();

    unsigned char *data() noexcept { return bytes_.get(); }
    const unsigned char *data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Sets the size, at most the capacity; the bytes up to it are whatever was put there.
    void resize(std::size_t size) noexcept;

    std::span<const unsigned char> bytes() const noexcept { return {data(), size_}; }
    std::string_view text() const noexcept
    {
        return {reinterpret_cast<const char *>(data()), size_};
    }

  private:
    void release() noexcept;

    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace velkora::keychain
