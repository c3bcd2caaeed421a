#include "tests/history/scratch_postgres.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kelvaro::testing {

namespace {

constexpr const char* kSuperuser = "kelvaro";
constexpr const char* kPort = "5432";  // only the name of the socket file in the private folder

// The newest installed server's programs, e.g. /usr/lib/postgresql/15/bin.
std::string FindServer() {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(entry.path() / "bin" / "initdb", ec)) found.push_back(entry.path() / "bin");
    if (found.empty()) return {};
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
    });
    return found.back().string();
}

}  // namespace

ScratchPostgres::ScratchPostgres() : bin_(FindServer()), asRoot_(::geteuid() == 0) {}

ScratchPostgres::~ScratchPostgres() {
    if (running_) Run("pg_ctl", {"-D", (dir_.Path() / "data").string(), "-m", "immediate", "-w", "stop"});
}

int ScratchPostgres::Run(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (asRoot_) argv = {"/usr/bin/setpriv", "--reuid=postgres", "--regid=postgres", "--clear-groups", "--"};
    argv.push_back(bin_ + "/" + tool);
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = (dir_.Path() / "tools.log").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        if (FILE* out = std::fopen(log.c_str(), "a")) {
            ::dup2(fileno(out), 1);
            ::dup2(fileno(out), 2);
        }
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ScratchPostgres::Start() {
    if (bin_.empty()) return "no PostgreSQL server is installed (Debian package postgresql)";
    if (asRoot_) {
        const passwd* user = ::getpwnam("postgres");
        if (!user) return "running as root, and there is no postgres user to run the server as";
        if (::chown(dir_.Path().c_str(), user->pw_uid, user->pw_gid) != 0) return "cannot hand the folder to postgres";
    }
    const std::string data = (dir_.Path() / "data").string();
    if (Run("initdb", {"-D", data, "-U", kSuperuser, "--auth=trust", "--no-sync", "-E", "UTF8"}) != 0)
        return "initdb failed (see " + (dir_.Path() / "tools.log").string() + ")";
    const std::string options = "-c listen_addresses='' -c fsync=off -k " + dir_.Path().string() + " -p " + kPort;
    if (Run("pg_ctl",
            {"-D", data, "-o", options, "-l", (dir_.Path() / "server.log").string(), "-w", "-t", "60", "start"}) != 0)
        return "the server did not start (see " + (dir_.Path() / "server.log").string() + ")";
    running_ = true;
    return {};
}

std::string ScratchPostgres::NewDatabase(const std::string& name) {
    if (Run("createdb", {"-h", dir_.Path().string(), "-p", kPort, "-U", kSuperuser, name}) != 0) return {};
    return "postgresql:///" + name + "?host=" + dir_.Path().string() + "&port=" + kPort + "&user=" + kSuperuser;
}

}  // namespace kelvaro::testing
