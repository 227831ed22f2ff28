// What every fuzzer shares: taking its input apart, and failing loudly when a property breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz {

// The input as the parts between NUL bytes. A NUL byte cannot appear in any of the texts the
// fuzzers feed (JSON, URLs, command lines), so the seeds stay readable files; a part that is
// missing is empty.
inline std::vector<std::string_view> parts(const std::uint8_t *data, std::size_t size,
                                           std::size_t count)
{
    std::vector<std::string_view> result;
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    while (result.size() + 1 < count) {
        const std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos)
            break;
        result.push_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    result.push_back(rest);
    result.resize(count);
    return result;
}

// A broken property: say which, then abort so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void failed(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::fuzz::failed(#condition, __FILE__, __LINE__);                                        \
    } while (false)
