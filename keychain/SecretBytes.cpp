// SecretBytes: a byte buffer that is wiped before it is freed.
#include "SecretBytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velkora::keychain {

void wipe(void *data, std::size_t size) noexcept
{
    // Stores through a volatile pointer are never left out as dead, unlike a memset before free.
    auto *bytes = static_cast<volatile unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

SecretBytes::SecretBytes(std::size_t capacity)
    : bytes_(capacity ? new unsigned char[capacity] : nullptr), capacity_(capacity)
{
}

SecretBytes::SecretBytes(const void *data, std::size_t size) : SecretBytes(size)
{
    if (size) {
        std::memcpy(bytes_.get(), data, size);
    }
    size_ = size;
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        release();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    release();
}

void SecretBytes::resize(std::size_t size) noexcept
{
    size_ = std::min(size, capacity_);
}

void SecretBytes::release() noexcept
{
    if (bytes_) {
        wipe(bytes_.get(), capacity_);
        bytes_.reset();
    }
    size_ = 0;
    capacity_ = 0;
}

} // namespace velkora::keychain
