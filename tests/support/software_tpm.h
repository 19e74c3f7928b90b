// A software TPM (swtpm) of one test's own: its state and Unix socket in a
// folder the test gives, started as a child of the test and stopped by its
// pid when the object goes. One per test and never shared: a TPM without a
// resource manager runs out of object slots when many clients share it.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Whether a program is on the PATH.
inline bool ProgramInstalled(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class SoftwareTpm {
public:
    // Starts one in folder (made if missing); Started() says whether it answers.
    explicit SoftwareTpm(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder / "state");
        socket_ = (folder / "tpm.sock").string();
        const std::string state = "dir=" + (folder / "state").string();
        const std::string server = "type=unixio,path=" + socket_;
        const std::string control = "type=unixio,path=" + socket_ + ".ctrl";
        const std::string log = (folder / "swtpm.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            // Its line for every client that leaves goes to its own log.
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
            }
            execlp("swtpm", "swtpm", "socket", "--tpm2", "--tpmstate", state.c_str(), "--server", server.c_str(),
                   "--ctrl", control.c_str(), "--flags", "not-need-init,startup-clear", static_cast<char*>(nullptr));
            _exit(127);
        }
        // It listens within milliseconds; give it two seconds.
        for (int tries = 0; pid_ > 0 && tries < 400 && !Answers(); ++tries) {
            const timespec pause{0, 5000000};
            nanosleep(&pause, nullptr);
        }
    }

    ~SoftwareTpm() { Stop(); }
    SoftwareTpm(const SoftwareTpm&) = delete;
    SoftwareTpm& operator=(const SoftwareTpm&) = delete;

    bool Started() const { return pid_ > 0 && Answers(); }
    pid_t Pid() const { return pid_; }

    // The setting that points the sealing layer at this TPM.
    std::string Tcti() const { return "swtpm:path=" + socket_; }

    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGCONT); // a test may have stopped it
        kill(pid_, SIGTERM);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    bool Answers() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket_.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            close(fd);
        return connected;
    }

    std::string socket_;
    pid_t pid_ = -1;
};
