#pragma once
// A PostgreSQL server of a test's own: a fresh cluster in a private folder,
// reached only through a Unix socket there, stopped and removed at the end.
// The server refuses to run as root, so under root it runs as the system's
// "postgres" user. Start() says why when none can be started.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kelvaro::testing {

class ScratchPostgres {
public:
    ScratchPostgres();
    ~ScratchPostgres();
    ScratchPostgres(const ScratchPostgres&) = delete;
    ScratchPostgres& operator=(const ScratchPostgres&) = delete;

    // Empty when the server runs, otherwise why it does not.
    std::string Start();
    // A new empty database and its URI ("postgresql:///NAME?host=...").
    std::string NewDatabase(const std::string& name);

private:
    int Run(const std::string& tool, const std::vector<std::string>& args);

    TempDir dir_{"kelvaro-pg"};
    std::string bin_;
    bool asRoot_ = false;
    bool running_ = false;
};

}  // namespace kelvaro::testing
