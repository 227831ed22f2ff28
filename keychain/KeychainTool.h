// velkora-keychain's whole behaviour, apart from the process it runs in: one command for one
// account against a store, answered on an output and an error stream.
#pragma once

#include "Store.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace velkora::keychain {

// Reads at most buffer.size() bytes into `buffer`: answers how many, 0 at the end of the input,
// or -1 when the input cannot be read.
using Reader = std::function<std::ptrdiff_t(std::span<unsigned char> buffer)>;
// Writes all of `bytes`; answers false when they could not be written.
using Writer = std::function<bool(std::string_view bytes)>;

// Runs the command line `arguments` (the program name, the command, the account) against
// `store`; "--help" or "--version" alone print the usage or the version to `output` instead.
// "write" reads its record from `input`; nothing else reads it, and nothing touches `input` or
// `store` before the arguments are found valid. The answer goes to `output`, a failure's one-line
// message to `error`. Answers the exit status: 0 on success, 1 on failure.
int run(std::span<const std::string_view> arguments, const Reader &input, const Writer &output,
        const Writer &error, Store &store);

// True when `text` is a UUID in its textual form: 8-4-4-4-12 hexadecimal digits in either case.
bool isAccount(std::string_view text);

} // namespace velkora::keychain
