// velkora-keychain's heap: every block that C++ code frees is wiped first. The record passes
// through memory the program does not own: nlohmann's lexer keeps the characters of the last
// token in buffers of its own, and the standard library copies strings on the way. Wiping on
// free reaches all of them. The program's own secret buffers (SecretBytes) are wiped as well.
// Only the program links this file; the cost is a few kilobytes of stores per run.
#include "SecretBytes.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

namespace {

std::size_t blockSize(void *block) noexcept
{
#if defined(__APPLE__)
    return malloc_size(block);
#else
    return malloc_usable_size(block);
#endif
}

void *allocate(std::size_t size, std::size_t alignment) noexcept
{
    void *block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(std::max<std::size_t>(size, 1));
    } else if (posix_memalign(&block, alignment, std::max<std::size_t>(size, 1)) != 0) {
        block = nullptr;
    }
    return block;
}

void *allocateOrThrow(std::size_t size, std::size_t alignment)
{
    for (;;) {
        if (void *block = allocate(size, alignment)) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void release(void *block) noexcept
{
    if (block) {
        velkora::keychain::wipe(block, blockSize(block));
        std::free(block);
    }
}

constexpr std::size_t plain = alignof(std::max_align_t);

} // namespace

void *operator new(std::size_t size)
{
    return allocateOrThrow(size, plain);
}
void *operator new[](std::size_t size)
{
    return allocateOrThrow(size, plain);
}
void *operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size, plain);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size, plain);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void *block) noexcept
{
    release(block);
}
void operator delete[](void *block) noexcept
{
    release(block);
}
void operator delete(void *block, std::size_t) noexcept
{
    release(block);
}
void operator delete[](void *block, std::size_t) noexcept
{
    release(block);
}
void operator delete(void *block, std::align_val_t) noexcept
{
    release(block);
}
void operator delete[](void *block, std::align_val_t) noexcept
{
    release(block);
}
void operator delete(void *block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept
{
    release(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    release(block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept
{
    release(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept
{
    release(block);
}
