// ToolProcess: velkora-keychain as a child, started with posix_spawn and driven through pipes.
#include "ToolProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace velkora::keychain::testing {
namespace {

void check(bool ok, const char *what)
{
    // The message comes from errno, so call this straight after the system call it judges, before
    // another call can change errno.
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

// A pipe whose ends are closed in the child unless dup2'd onto a standard stream.
std::pair<int, int> makePipe()
{
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC) == 0, "pipe2");
    return {ends[0], ends[1]};
}

// Builds the child's environment in two passes: the parent's variables, less those named in the
// options, then the options that have a value. With HOME=/a in the parent, the pair HOME and /b
// gives just HOME=/b, and HOME without a value leaves HOME out.
std::vector<std::string> environmentWith(const ToolOptions &options)
{
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const auto &[changed, value] : options.environment) {
            replaced = replaced || changed == name;
        }
        if (!replaced) {
            result.push_back(variable);
        }
    }
    for (const auto &[name, value] : options.environment) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The pointers borrow the strings' own storage, so the vector must outlive them and stay
// unchanged. The null at the end is how exec finds the end of argv and envp.
std::vector<char *> pointersTo(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &string : strings) {
        pointers.push_back(string.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        // The -1 makes a second close harmless, and finish() reads it as "this stream has ended".
        fd = -1;
    }
}

// Reads what is there; answers false at the end of the stream.
bool drain(int fd, std::string &into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN means the pipe is empty for now. A count of 0 or another error answers false, and
        // the caller closes its end. This relies on O_NONBLOCK: on a blocking descriptor the loop
        // would hang once the pipe was empty.
        return count < 0 && errno == EAGAIN;
    }
}

} // namespace

const char *toolPath()
{
    return VELKORA_KEYCHAIN_TOOL;
}

const char *withSecretStorePath()
{
    return VELKORA_WITH_SECRET_STORE;
}

ToolProcess::ToolProcess(const std::vector<std::string> &arguments, ToolOptions options)
    : options_(std::move(options))
{
    // The tool may stop reading early; writing on must then fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    auto [inputRead, inputWrite] = makePipe();
    auto [outputRead, outputWrite] = makePipe();
    auto [errorRead, errorWrite] = makePipe();

    std::vector<std::string> argv = options_.wrapper;
    argv.push_back(toolPath());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environmentWith(options_);
    // Taken only now that argv and envp are complete, because a later push_back could move the
    // strings and leave these pointers dangling.
    std::vector<char *> argvPointers = pointersTo(argv);
    std::vector<char *> envpPointers = pointersTo(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputRead, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorWrite, STDERR_FILENO);
    // posix_spawn does not search PATH, so the first word, be it the wrapper's or the tool's, has
    // to be a path to the program.
    const int spawned = posix_spawn(&pid_, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                    envpPointers.data());
    // The parent then gives up its copies of the child's ends. If it kept the write ends, reading
    // output and error would never reach the end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(inputRead);
    ::close(outputWrite);
    ::close(errorWrite);
    input_ = inputWrite;
    output_ = outputRead;
    error_ = errorRead;
    started_ = std::chrono::steady_clock::now();
    // posix_spawn returns its error instead of setting errno, which check() reads. The destructor
    // does not run when a constructor throws, so the parent's ends are closed here.
    if (spawned != 0) {
        errno = spawned;
        closeInput();
        closeFd(output_);
        closeFd(error_);
        check(false, "posix_spawn");
    }
    // finish() serves all three pipes from one thread, so a blocking read or write on one would
    // stall the others. Only the parent's ends change; the child still sees ordinary blocking
    // streams.
    for (int fd : {input_, output_, error_}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Empty input means end of file at once. No input at all leaves the pipe open, and finish()
    // then never feeds it.
    if (options_.input && options_.input->empty()) {
        closeInput();
    }
}

ToolProcess::~ToolProcess()
{
    // After finish() the child has been reaped and its pid may belong to another process, so it
    // must not be signalled again.
    if (!finished_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeInput();
    closeFd(output_);
    closeFd(error_);
}

void ToolProcess::closeInput()
{
    closeFd(input_);
}

namespace {

// VELKORA_TEST_TIMEOUT_FACTOR, as the other test programs read it: 1 to 100, else 1.
double timeoutFactor()
{
    static const double factor = [] {
        const char *text = std::getenv("VELKORA_TEST_TIMEOUT_FACTOR");
        if (!text || !*text)
            return 1.0;
        char *end = nullptr;
        const double value = std::strtod(text, &end);
        // The whole text must be a number: "2.5" gives 2.5, while "2x" and "0.5" both give 1.
        return *end == '\0' && value >= 1 && value <= 100 ? value : 1.0;
    }();
    return factor;
}

} // namespace

ToolResult ToolProcess::finish()
{
    using namespace std::chrono;
    ToolResult result;
    // Counted from the start of the child, not from this call. With the default 60000 ms and a
    // factor of 2 the run may last 120 seconds.
    const auto deadline =
        started_ + duration_cast<milliseconds>(options_.deadline * timeoutFactor());
    int status = 0;
    bool exited = false;
    // Exit alone does not end the loop: output may still lie in the pipes, and a process the child
    // started may hold them open.
    while (!exited || output_ >= 0 || error_ >= 0) {
        const auto now = steady_clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            break;
        }
        std::vector<pollfd> watched;
        if (output_ >= 0) {
            watched.push_back({output_, POLLIN, 0});
        }
        if (error_ >= 0) {
            watched.push_back({error_, POLLIN, 0});
        }
        const bool feeding = input_ >= 0 && options_.input;
        if (feeding) {
            watched.push_back({input_, POLLOUT, 0});
        }
        // Short slices: the child's exit is noticed by waitpid between them.
        const auto slice = std::min(duration_cast<milliseconds>(deadline - now), milliseconds(20));
        ::poll(watched.data(), watched.size(), static_cast<int>(slice.count()));
        if (feeding) {
            const std::string &input = *options_.input;
            // A write may take only part. If the pipe accepts 65,536 of 100,000 bytes, written_
            // makes the next turn offer the remaining 34,464.
            const ssize_t count = ::write(input_, input.data() + written_, input.size() - written_);
            if (count > 0) {
                written_ += static_cast<std::size_t>(count);
            }
            if (written_ == input.size() || (count < 0 && errno != EAGAIN && errno != EINTR)) {
                closeInput(); // all written, or the tool closed its end
            }
        }
        if (output_ >= 0 && !drain(output_, result.output)) {
            closeFd(output_);
        }
        if (error_ >= 0 && !drain(error_, result.error)) {
            closeFd(error_);
        }
        if (!exited) {
            // WNOHANG answers 0 while the child runs. Once it answers the pid the child is reaped,
            // so waitpid must not be called for it again.
            exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
        }
    }
    // A child that exited while its pipes stayed open until the deadline keeps its own status,
    // though timedOut is set.
    if (!exited) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    finished_ = true;
    closeInput();
    result.elapsed = duration_cast<milliseconds>(steady_clock::now() - started_);
    // An exit with 3 gives exitStatus 3 and signal 0; a child ended by SIGKILL gives exitStatus -1
    // and signal 9.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ToolOptions withInput(std::string input)
{
    ToolOptions options;
    options.input = std::move(input);
    return options;
}

ToolOptions withOpenInput()
{
    ToolOptions options;
    // Has to be set explicitly, because the default is an empty string, which closes the input at
    // once.
    options.input = std::nullopt;
    return options;
}

ToolResult runTool(const std::vector<std::string> &arguments, ToolOptions options)
{
    return ToolProcess(arguments, std::move(options)).finish();
}

} // namespace velkora::keychain::testing
