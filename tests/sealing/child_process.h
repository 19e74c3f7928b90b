// Running a case in a child process of its own: what the sealing layer
// keeps in memory, prints, or has done to its process (umask, seccomp,
// dropped privileges, a mount namespace) ends with it.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// Everything that can still be read from fd, until its end.
inline std::string ReadAll(int fd)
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

struct ChildExit {
    int status = 0;
    std::string output; // stdout and stderr, as the child wrote them
    // What body returned; -1 when the child did not exit by itself.
    int Code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs body in a forked child that exits with what it returns (0 to 255).
// A child that hangs is ended by SIGALRM after 30 s.
inline ChildExit RunInChild(const std::function<int()>& body)
{
    int output[2];
    if (pipe(output) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(output[0]);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[1]);
        alarm(30);
        _exit(body());
    }
    close(output[1]);
    ChildExit run;
    run.output = ReadAll(output[0]);
    close(output[0]);
    waitpid(pid, &run.status, 0);
    return run;
}
