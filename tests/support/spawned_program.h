#pragma once
// A built program run as a user runs it, for the tests that start the real
// executable: standard input is /dev/null (no terminal, as under CI), standard
// output and error go to files in a folder of the test's own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kelvaro::testing {

struct ProgramResult {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
};

// Starts `program ARGS...` with its output in `dir`/out and `dir`/err; -1 when it could not start.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& dir) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the program SpawnProgram started and reads what it wrote.
inline ProgramResult WaitProgram(pid_t pid, const std::filesystem::path& dir) {
    ProgramResult r;
    int raw = 0;
    if (pid < 0 || waitpid(pid, &raw, 0) != pid) return r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
    const auto slurp = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.out = slurp(dir / "out");
    r.err = slurp(dir / "err");
    return r;
}

}  // namespace kelvaro::testing
