// A piece of a test run in a child process made by fork, so that an abort,
// a crash or a filter it installs ends or binds only the child: its standard
// output and error captured, a record of what it found sent back whole, and
// a watchdog (SIGALRM) that ends a call that hangs.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include <dirent.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define ORNWICK_CHILD_LEAK_CHECK() __lsan_do_recoverable_leak_check()
#endif
#endif
#ifndef ORNWICK_CHILD_LEAK_CHECK
#define ORNWICK_CHILD_LEAK_CHECK() 0
#endif

template <typename Report>
struct ChildResult {
    int status = 0; // as waitpid gives it
    std::string output; // all that the child wrote to stdout and stderr
    bool reported = false; // the report came back whole
    Report report{};
};

// The descriptors the calling process has open.
inline int OpenDescriptorCount()
{
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    int count = 0;
    while (readdir(folder) != nullptr)
        ++count;
    closedir(folder);
    return count - 3; // ".", ".." and the folder's own
}

// In a child under LeakSanitizer: the leaks found so far; 0 elsewhere.
inline int ChildLeaks()
{
    return ORNWICK_CHILD_LEAK_CHECK();
}

inline std::string ReadToEnd(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// A child started by StartChild and not yet waited for.
struct StartedChild {
    pid_t pid = -1;
    int output = -1; // the read end of its stdout and stderr
};

// Starts body in a child whose stdout and stderr go to a pipe of the
// parent's and whose watchdog (SIGALRM) ends it if it hangs; the child exits
// with what body returns (0 to 255). Children started one after another run
// at once until FinishChild waits for each.
inline StartedChild StartChild(const std::function<int()>& body, unsigned watchdogSeconds = 30)
{
    int output[2];
    if (pipe(output) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        close(output[0]);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[1]);
        alarm(watchdogSeconds);
        _exit(body());
    }
    close(output[1]);
    return {pid, output[0]};
}

// What a child that ran a plain body left: how it ended and what it wrote.
struct ChildExit {
    int status = 0;
    std::string output; // stdout and stderr, as the child wrote them
    // What body returned; -1 when the child did not exit by itself.
    int Code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Reads all that a started child writes, then waits for it to end.
inline ChildExit FinishChild(const StartedChild& child)
{
    ChildExit run;
    run.output = ReadToEnd(child.output);
    close(child.output);
    while (waitpid(child.pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

// Runs body in a child that exits with what it returns (0 to 255), for a
// case whose outcome is the child's own exit status and output.
inline ChildExit RunInChild(const std::function<int()>& body, unsigned watchdogSeconds = 30)
{
    return FinishChild(StartChild(body, watchdogSeconds));
}

// Runs body(report) in a child that then sends report back through a pipe
// of its own and exits 0.
template <typename Report>
ChildResult<Report> RunInChild(const std::function<void(Report&)>& body, unsigned watchdogSeconds = 30)
{
    static_assert(std::is_trivially_copyable<Report>::value, "the report goes through a pipe as bytes");
    static_assert(sizeof(Report) <= PIPE_BUF, "the report must fit in its pipe unread");
    int result[2];
    if (pipe(result) != 0)
        std::abort();
    const StartedChild child = StartChild([&] {
        close(result[0]);
        Report report{};
        body(report);
        const bool sent = write(result[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
        return sent ? 0 : 1;
    }, watchdogSeconds);
    close(result[1]);
    // The report is small enough to wait in its pipe until the child has ended.
    const ChildExit ended = FinishChild(child);
    const std::string reported = ReadToEnd(result[0]);
    close(result[0]);
    ChildResult<Report> run;
    run.output = ended.output;
    run.status = ended.status;
    run.reported = reported.size() == sizeof run.report;
    if (run.reported)
        std::memcpy(&run.report, reported.data(), sizeof run.report);
    return run;
}

// "exit 0", "signal 6 (Aborted)": how a child ended, for a failure's message.
inline std::string HowItEnded(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}
