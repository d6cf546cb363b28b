// Runs one program as a child process and collects what it prints.
// Programs are started by absolute path with an argument array: never
// through PATH and never through a shell, so no argument can change which
// program runs or what it does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace WEXA::PLATFORM {

struct CmdResult {
    bool bStarted = false;   // false: nothing ran, both texts are empty
    bool bTimedOut = false;  // the time limit ended the child (and its group)
    int iExitStatus = -1;    // exit code, or 128 + signal number
    std::string szOut;       // standard output, raw bytes
    std::string szErr;       // standard error, raw bytes
    bool bTruncated = false; // more than kMaxOutput bytes were dropped
};

// Neither stream is kept beyond this size: a runaway child cannot make the
// reader allocate without bound.
constexpr std::size_t kMaxOutput = 1u << 20;

// The limit the command runner puts on every command.
constexpr std::chrono::milliseconds kCommandLimit{10000};

// argv[0] must be an absolute path. env holds extra NAME=value entries that
// replace or add to the inherited environment. Standard output and standard
// error are drained together, so a child that fills one pipe first cannot
// stall the reader; the child's stdin is /dev/null.
CmdResult run_argv(const std::vector<std::string>& argv,
                   std::chrono::milliseconds limit = kCommandLimit,
                   const std::vector<std::string>& env = {});

// Lines of a command's output, line ends ("\n", "\r\n") removed; a last line
// without a line end counts too. Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text);

// Absolute path of our stand-in for the macOS commands: the build tree's
// copy for a program running from the build tree, else the installed one.
std::string syscmd_path();

} // namespace WEXA::PLATFORM
