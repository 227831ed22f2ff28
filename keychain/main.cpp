// velkora-keychain: keeps one JSON record per account in the user's secret store. Usage:
//   velkora-keychain read|write|delete <account UUID>
#include "KeychainTool.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <vector>

namespace {

std::ptrdiff_t readStandardInput(std::span<unsigned char> buffer)
{
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count >= 0) {
            return count;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

velkora::keychain::Writer writerTo(int descriptor)
{
    return [descriptor](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    };
}

} // namespace

int main(int argc, char **argv)
{
    // A caller that closes its end early makes a write fail instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> arguments(argv, argv + argc);
    const auto store = velkora::keychain::makePlatformStore();
    return velkora::keychain::run(arguments, readStandardInput, writerTo(STDOUT_FILENO),
                                  writerTo(STDERR_FILENO), *store);
}
