// kelvaro-cli's own option values, parsed and checked only (no board is made):
// the partition, calibrate's cells, history's --since, register and byte hex
// values and `params set` values. The first byte picks the option, the rest,
// split at line ends, are its values. Every outcome is a checked request
// (exit 0) or one usage line (exit 2).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/commands.h"
#include "tests/support/fake_sleeper.h"

namespace {

// Made on the first call and kept for the life of the process, so later inputs reuse one path. It
// holds six lines of 3.600, which leaves the --cells values as the part that varies.
const std::string& AppliedFile() {
    static const std::string path = [] {
        char name[] = "/tmp/kelvaro-fuzz-civ-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        const std::string text = "3.600\n3.600\n3.600\n3.600\n3.600\n3.600\n";
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

// There is always at least one value, so values[0] exists even when no bytes follow the option
// byte. "5\n" gives "5" and an empty value. The twelfth line end starts a thirteenth value and
// stops the loop, so that one stays empty and the remaining bytes are dropped.
std::vector<std::string> Values(const uint8_t* data, size_t size) {
    std::vector<std::string> values(1);
    for (size_t i = 0; i < size && values.size() <= 12; ++i) {
        if (data[i] == '\n')
            values.emplace_back();
        else
            values.back().push_back(static_cast<char>(data[i]));
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvaro::cli;
    // The option byte must exist before data[0] is read and size - 1 is taken.
    if (size == 0) return 0;
    const std::vector<std::string> values = Values(data + 1, size - 1);
    std::vector<std::string> args;
    // Remainders 0 to 4 have their own cases; 5 falls to the default.
    switch (data[0] % 6) {
        case 0:
            args = {"check", "--lamps", "--partition", values[0]};
            break;
        case 1:
            args = {"calibrate", "--applied", AppliedFile(), "--cells"};
            args.insert(args.end(), values.begin(), values.end());
            break;
        case 2:
            args = {"history", "--history", "/nonexistent/kelvaro-fuzz.sqlite", "--since", values[0]};
            break;
        case 3:
            args = {"write", "7731"};
            args.insert(args.end(), values.begin(), values.end());
            break;
        case 4:
            // Bit 3 picks the first argument without changing the case: byte 4 gives 7731, byte 10
            // gives 5533, and both leave remainder 4.
            args = {"read", data[0] & 8 ? "5533" : "7731"};
            args.insert(args.end(), values.begin(), values.end());
            break;
        default: {
            static const std::vector<std::string> names = ParameterNames();
            args = {"params", "set"};
            for (size_t i = 0; i < values.size(); ++i) {
                // The higher bits choose the first name and later values take the names after it,
                // wrapping at the end. Byte 5 starts at index 0, byte 11 at index 1.
                args.push_back(names[(data[0] / 8 + i) % names.size()]);
                args.push_back(values[i]);
            }
            break;
        }
    }
    std::ostringstream out, err;
    kelvaro::testing::FakeSleeper sleeper;
    Request request;
    CliContext context{out, err, sleeper};
    // Points at the local request, which must outlive RunCli because the checks below read it.
    context.ParseOnly = &request;
    const int status = RunCli(args, context);
    const std::string e = err.str();
    if (status == 2) {
        // The first line end must also be the last character, which rules out empty, unterminated
        // and multi-line messages.
        if (e.empty() || e.back() != '\n' || e.find('\n') != e.size() - 1) std::abort();
        return 0;
    }
    if (status != 0) std::abort();
    // Runs for every option, so a request that never set a partition must also hold values in
    // these ranges, -1 included.
    if (request.Partition.first < -1 || request.Partition.first > 6 || request.Partition.second < -1 ||
        request.Partition.second > 7)
        std::abort();
    for (int cell : request.Cells)
        if (cell < 1 || cell > 6) std::abort();
    return 0;
}
