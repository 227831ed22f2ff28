// Runs velkora-keychain as a child process with pipes on its three standard streams.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velkora::keychain::testing {

// The built program, as the build passes it in.
const char *toolPath();
// scripts/with-secret-store.sh, which runs a command inside a private Secret Service of its own.
const char *withSecretStorePath();

struct ToolOptions
{
    // Written to the tool's standard input, which is then closed. Without it the input is a pipe
    // that stays open and is never written: a tool that reads it blocks until the deadline.
    std::optional<std::string> input = std::string();
    // Variables to set (a value) or remove (no value) in the tool's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // A command that runs the tool: its words come before the tool's path and arguments.
    std::vector<std::string> wrapper;
    // After this the tool is killed and the run counts as timed out. Generous: a loaded machine
    // is slow, and a run that hangs is caught all the same.
    std::chrono::milliseconds deadline{60000};
};

// Options with `input` on standard input.
ToolOptions withInput(std::string input);
// Options with a standard input that is never written nor closed.
ToolOptions withOpenInput();

struct ToolResult
{
    int exitStatus = -1; // the exit status, or -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    bool timedOut = false;
    std::string output;
    std::string error;
    std::chrono::milliseconds elapsed{};
};

// One run of the tool, started at construction. finish() pumps its input and output until it
// has ended (or the deadline passed) and answers what it did. Several may run side by side.
class ToolProcess
{
  public:
    ToolProcess(const std::vector<std::string> &arguments, ToolOptions options = {});
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;
    ~ToolProcess();

    ToolResult finish();

  private:
    void closeInput();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    ToolOptions options_;
    std::size_t written_ = 0;
    std::chrono::steady_clock::time_point started_;
    bool finished_ = false;
};

// Starts the tool with `arguments` (after the program name) and waits for it.
ToolResult runTool(const std::vector<std::string> &arguments, ToolOptions options = {});

} // namespace velkora::keychain::testing
