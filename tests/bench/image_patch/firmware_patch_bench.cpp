// The firmware image patch on large generated images, next to srec_cat copying
// the same image. Both also run as child processes so their peak memory can be
// compared (wait4's ru_maxrss).
//
//   bench_firmware_patch [benchmark flags]
//   KELVARO_BENCH_IMAGE_MB=300 bench_firmware_patch   (size of the large image, default 100)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image_patch/image_patch.h"

// Handed to the spawned children, which therefore search and run with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the low eight bits as two upper-case digits, high half first: 0x1F becomes "1F".
void PutByte(std::string& out, unsigned value) {
    out.push_back(kHex[(value >> 4) & 0xF]);
    out.push_back(kHex[value & 0xF]);
}

// S3 record: 32-bit address, so a 100 MB image has no address twice and
// srec_cat has nothing to warn about.
void AppendS3(std::string& out, uint32_t address, const uint8_t* data, std::size_t n) {
    // The count covers four address bytes, the data and the checksum, so 32 data bytes give 37
    // (0x25). It must fit one byte, which limits `n` to 250. The count is itself part of the sum.
    const unsigned count = static_cast<unsigned>(n + 5);
    unsigned sum = count;
    out += "S3";
    PutByte(out, count);
    for (int shift = 24; shift >= 0; shift -= 8) {
        PutByte(out, (address >> shift) & 0xFF);
        sum += (address >> shift) & 0xFF;
    }
    for (std::size_t i = 0; i < n; ++i) {
        PutByte(out, data[i]);
        sum += data[i];
    }
    // The checksum is the complement of the sum's low byte: a sum of 0x1F4 gives 0x0B.
    PutByte(out, ~sum & 0xFF);
    out += "\r\n";
}

fs::path WorkDir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "kelvaro-bench-XXXXXX").string();
        // `mkdtemp` replaces the X characters in place, so `pattern` holds the real name
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

// Generated once per size, streamed to disk so the generator adds no memory.
const fs::path& Image(int megabytes) {
    // Callers keep references to the stored paths; a map leaves them valid when another size is
    // added.
    static std::map<int, fs::path> images;
    auto found = images.find(megabytes);
    if (found != images.end()) return found->second;

    const fs::path path = WorkDir() / ("image-" + std::to_string(megabytes) + "mb.s19");
    std::ofstream out(path, std::ios::binary);
    kelvaro::ProgramState original;
    original.FirmwareParameters.OVTripLevel = 430;
    const auto records = kelvaro::image_patch::BuildParameterRecords(original);
    out << "S00D00006B656C7661726F2D6677F4\r\n" << records[0] << "\r\n" << records[1] << "\r\n";

    // Only the S3 text counts towards the target, in whole chunks. A line is 80 characters, so a
    // chunk is 655,360 bytes and a 10 MB image takes exactly 16 of them.
    const std::uintmax_t target = static_cast<std::uintmax_t>(megabytes) * 1024 * 1024;
    std::uintmax_t written = 0;
    uint32_t address = 0x00010000;
    uint8_t data[32];
    std::string chunk;
    while (written < target) {
        chunk.clear();
        for (int line = 0; line < 8192; ++line) {
            for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(address * 7 + i);
            AppendS3(chunk, address, data, sizeof data);
            address += sizeof data;
        }
        out << chunk;
        written += chunk.size();
    }
    out << "S70500010000F9\r\n";
    // Closing flushes the stream, so that readers and `file_size` see the whole image.
    out.close();
    return images.emplace(megabytes, path).first->second;
}

struct ChildRun {
    bool ok = false;
    long peakKiB = 0;
};

// Runs a program to its end with its standard output discarded. The argument pointers refer to the
// strings in `args`, which outlive the spawn. A failed spawn or wait leaves `ok` false.
ChildRun RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // A bare name such as srec_cat is looked up on PATH, while a path with a slash is used as it
    // is. Failure comes back as the return value, not through `errno`.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    // `wait4` reports the usage of this one child; `getrusage` for children would give the largest
    // of all those waited for so far.
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

std::string SelfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

// An unset, non-numeric, zero or negative setting falls back to 100.
int LargeImageMegabytes() {
    const char* text = std::getenv("KELVARO_BENCH_IMAGE_MB");
    const int mb = text != nullptr ? std::atoi(text) : 0;
    return mb > 0 ? mb : 100;
}

void BM_PatchImageFile(benchmark::State& state) {
    const int mb = static_cast<int>(state.range(0));
    const fs::path& in = Image(mb);
    const fs::path out = WorkDir() / "patched.s19";
    const kelvaro::ProgramState values;
    for (auto _ : state) {
        if (kelvaro::image_patch::PatchImageFile(values, in, out) != kelvaro::image_patch::PatchResult::Done) {
            state.SkipWithError("patch failed");
            break;
        }
    }
    // Throughput is counted on the input size, as in the two child-process benchmarks, so the
    // three rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(in)));
}

void BM_PatchProcess(benchmark::State& state) {
    const int mb = static_cast<int>(state.range(0));
    const fs::path& in = Image(mb);
    const fs::path out = WorkDir() / "patched-child.s19";
    long peak = 0;
    for (auto _ : state) {
        // These arguments must match the child mode in `main`, which expects exactly `--patch`,
        // input and output. The time includes starting the process and waiting for it.
        const ChildRun run = RunChild({SelfPath(), "--patch", in.string(), out.string()});
        if (!run.ok) {
            state.SkipWithError("patch child failed");
            break;
        }
        peak = std::max(peak, run.peakKiB);
    }
    state.counters["peak_rss_KiB"] = static_cast<double>(peak);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(in)));
}

void BM_SrecCatCopy(benchmark::State& state) {
    const int mb = static_cast<int>(state.range(0));
    const fs::path& in = Image(mb);
    const fs::path out = WorkDir() / "srec_cat.s19";
    long peak = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild({"srec_cat", in.string(), "-o", out.string()});
        if (!run.ok) {
            state.SkipWithError("srec_cat failed or is not on PATH");
            break;
        }
        peak = std::max(peak, run.peakKiB);
    }
    state.counters["peak_rss_KiB"] = static_cast<double>(peak);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(in)));
}

void Sizes(benchmark::internal::Benchmark* b) {
    // Real time, because a child's work does not count as this process's CPU time. Registration
    // runs before `main`, so the size variable is read at that point.
    b->Arg(10)->Arg(LargeImageMegabytes())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_PatchImageFile)->Apply(Sizes);
BENCHMARK(BM_PatchProcess)->Apply(Sizes);
BENCHMARK(BM_SrecCatCopy)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    // Child mode: one patch and nothing else, so the child's peak memory is the patch's own.
    if (argc == 4 && std::strcmp(argv[1], "--patch") == 0) {
        const kelvaro::ProgramState values;
        return kelvaro::image_patch::PatchImageFile(values, argv[2], argv[3]) == kelvaro::image_patch::PatchResult::Done
                   ? 0
                   : 1;
    }
    // Child mode has to be handled before this, since `--patch` would be rejected as an
    // unrecognised argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The error code overload keeps a failed clean-up from throwing and changing the exit status.
    fs::remove_all(WorkDir(), ignored);
    return 0;
}
