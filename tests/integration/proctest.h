// Starts the program under test as a child process with its standard output
// and error on pipes, no display, and the given environment added (POSIX).
#pragma once

#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace proctest {

// The child's pid (-1 when no child could be started); outFd and errFd are
// the read ends of its standard output and error. `prepare` runs in the
// child just before the program starts (other descriptors, signal masks).
inline pid_t Spawn(const std::string& exe, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, int& outFd, int& errFd,
                   const std::function<void()>& prepare = {})
{
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return -1;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (prepare) prepare();
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];
    return pid;
}

}  // namespace proctest
