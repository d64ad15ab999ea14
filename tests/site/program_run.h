// Runs an outside program (the HTML validator, the browser) for a test, in
// its own process group, with a time limit: on timeout the whole group is
// killed, so a hung browser cannot hang the suite.
#pragma once

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cxr::test {

struct ProgramRun {
    int status = -1;  // exit status, or -1 when it did not exit by itself
    bool timedOut = false;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv[0] (a path, or a name looked up in PATH); its output goes to
// scratch files under `scratchDir`.
inline ProgramRun runProgram(const std::vector<std::string> &argv, const std::string &scratchDir,
                             std::chrono::seconds limit) {
    const std::string outPath = scratchDir + "/program.out", errPath = scratchDir + "/program.err";
    ProgramRun run;
    // Everything the child needs is made before the fork: other threads may
    // hold the allocator's lock at that moment.
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (true) {
        const pid_t done = waitpid(pid, &st, WNOHANG);
        if (done == pid) break;
        if (done < 0) return run;
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever the program left running in its group goes with it.
    kill(-pid, SIGKILL);
    if (!run.timedOut && WIFEXITED(st)) run.status = WEXITSTATUS(st);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

}  // namespace cxr::test
