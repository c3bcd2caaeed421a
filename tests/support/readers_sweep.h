#pragma once
// The bad forms a file the user names can take, made in a test's folder, and
// a run of a built program on one of them: the sweeps over every reader of
// kelvaro-cli (tests/cli/cli_readers_test.cpp) and kelvaro
// (tests/main/readers_test.cpp). With KELVARO_READERS_TABLE=FILE each row
// is also added to FILE as a line of a Markdown table.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawned_program.h"

namespace kelvaro::testing {

enum class Form {
    Empty,
    Truncated,  // the first half of a good file
    Huge,       // 1 GiB of NUL bytes (sparse)
    Binary,     // 4 KiB of bytes that are no text
    Fifo,       // nobody writes or reads it
    Directory,
    DevZero,        // never ends
    NoPermission,   // a good file with mode 000
    SymlinkLoop,    // a link to itself
    NonUtf8,        // a good file with a byte that is no UTF-8 after its first character
    Crlf,           // a good file with CR LF line ends (as it is, where it has them already)
    ByteOrderMark,  // a good file after a UTF-8 byte-order mark
    FullDisk,       // /dev/full, for what is written
};

// A row of a sweep: the form, the exit status and a part of the one line on
// standard error ("" for a form read as the good file, status 0). "@NAME" in
// the line is the path of that form's file (@EMPTY, @FIFO, @DIR, ...).
struct SweepRow {
    Form form;
    int status;
    std::string line;
    bool reachesBoard = false;  // refused only once the board was read, as the command is made to
};

// The bad forms of a simulated board's files and of a trace, which both
// programs read with the same code and refuse with the same line.
inline std::vector<SweepRow> ProfileRefusals() {
    return {{Form::Empty, 2, "profile @EMPTY line 1 column 1: no TIME,CURRENT points"},
            {Form::Truncated, 2, "profile @TRUNCATED line 2 column 1: expected TIME,CURRENT"},
            {Form::Huge, 2, "profile @HUGE: is larger than 16 MiB"},
            {Form::Binary, 2, "profile @BINARY line 1 column 1: time is not a number"},
            {Form::Fifo, 2, "profile @FIFO: is not a regular file"},
            {Form::Directory, 2, "profile @DIR: is a directory"},
            {Form::DevZero, 2, "profile /dev/zero: is not a regular file"},
            {Form::NoPermission, 2, "profile @NOPERM: cannot be read: Permission denied"},
            {Form::SymlinkLoop, 2, "profile @LOOP: cannot be read: Too many levels of symbolic links"},
            {Form::NonUtf8, 2, "profile @NONUTF8 line 1 column 1: time is not a number"}};
}

inline std::vector<SweepRow> StateRefusals() {
    return {{Form::Empty, 2, "state file @EMPTY: not a Kelvaro simulated board state"},
            {Form::Truncated, 2, "state file @TRUNCATED: not a Kelvaro simulated board state"},
            {Form::Huge, 2, "state file @HUGE: larger than 64 KiB, not a state file"},
            {Form::Binary, 2, "state file @BINARY: not a Kelvaro simulated board state"},
            {Form::Fifo, 2, "state file @FIFO: not a regular file"},
            {Form::Directory, 2, "state file @DIR: not a regular file"},
            {Form::DevZero, 2, "state file /dev/zero: not a regular file"},
            {Form::NoPermission, 2, "state file @NOPERM: Permission denied"},
            {Form::SymlinkLoop, 2, "state file @LOOP: Too many levels of symbolic links"},
            {Form::NonUtf8, 2, "state file @NONUTF8: not a Kelvaro simulated board state"}};
}

inline std::vector<SweepRow> TraceRefusals() {
    return {{Form::Fifo, 2, "cannot write the trace file '@FIFO': a FIFO that nobody reads"},
            {Form::Directory, 2, "cannot write the trace file '@DIR': Is a directory"},
            {Form::NoPermission, 2, "cannot write the trace file '@NOPERM': Permission denied"},
            {Form::SymlinkLoop, 2, "cannot write the trace file '@LOOP': Too many levels of symbolic links"}};
}

// `rows` and then `more`.
inline std::vector<SweepRow> With(std::vector<SweepRow> rows, std::initializer_list<SweepRow> more) {
    rows.insert(rows.end(), more);
    return rows;
}

inline const char* FormName(Form form) {
    switch (form) {
        case Form::Empty:
            return "empty";
        case Form::Truncated:
            return "truncated";
        case Form::Huge:
            return "huge (1 GiB)";
        case Form::Binary:
            return "binary";
        case Form::Fifo:
            return "FIFO";
        case Form::Directory:
            return "directory";
        case Form::DevZero:
            return "/dev/zero";
        case Form::NoPermission:
            return "no permission";
        case Form::SymlinkLoop:
            return "symlink loop";
        case Form::NonUtf8:
            return "non-UTF-8";
        case Form::Crlf:
            return "CRLF";
        case Form::ByteOrderMark:
            return "byte-order mark";
        case Form::FullDisk:
            return "/dev/full";
    }
    return "?";
}

// The file name of each form in the test's folder; devices are themselves.
inline std::string FormPath(Form form, const std::filesystem::path& dir) {
    switch (form) {
        case Form::DevZero:
            return "/dev/zero";
        case Form::FullDisk:
            return "/dev/full";
        case Form::Empty:
            return (dir / "empty").string();
        case Form::Truncated:
            return (dir / "truncated").string();
        case Form::Huge:
            return (dir / "huge").string();
        case Form::Binary:
            return (dir / "binary").string();
        case Form::Fifo:
            return (dir / "fifo").string();
        case Form::Directory:
            return (dir / "dir").string();
        case Form::NoPermission:
            return (dir / "noperm").string();
        case Form::SymlinkLoop:
            return (dir / "loop").string();
        case Form::NonUtf8:
            return (dir / "nonutf8").string();
        case Form::Crlf:
            return (dir / "crlf").string();
        case Form::ByteOrderMark:
            return (dir / "bom").string();
    }
    return {};
}

// `line` with each @NAME replaced by its form's path in `dir`.
inline std::string WithPaths(std::string line, const std::filesystem::path& dir) {
    static const std::pair<const char*, Form> kNames[] = {
        {"@EMPTY", Form::Empty},         {"@TRUNCATED", Form::Truncated}, {"@HUGE", Form::Huge},
        {"@BINARY", Form::Binary},       {"@FIFO", Form::Fifo},           {"@DIR", Form::Directory},
        {"@NOPERM", Form::NoPermission}, {"@LOOP", Form::SymlinkLoop},    {"@NONUTF8", Form::NonUtf8},
    };
    for (const auto& [name, form] : kNames)
        for (size_t at; (at = line.find(name)) != std::string::npos;)
            line.replace(at, std::char_traits<char>::length(name), FormPath(form, dir));
    return line;
}

// Makes the form's file from a good file's text; returns its path.
inline std::string MakeForm(Form form, const std::string& good, const std::filesystem::path& dir) {
    const std::string path = FormPath(form, dir);
    const auto put = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
    switch (form) {
        case Form::Empty:
            put("");
            break;
        case Form::Truncated:
            put(good.substr(0, good.size() / 2));
            break;
        case Form::Huge:
            put("");
            ::truncate(path.c_str(), off_t{1} << 30);
            break;
        case Form::Binary: {
            std::string bytes(4096, '\0');
            uint32_t x = 12345;  // the same bytes every run
            for (char& c : bytes) {
                x = x * 1103515245u + 12345u;
                c = static_cast<char>(x >> 24);
            }
            put(bytes);
            break;
        }
        case Form::Fifo:
            ::mkfifo(path.c_str(), 0600);
            break;
        case Form::Directory:
            std::filesystem::create_directory(path);
            break;
        case Form::NoPermission:
            put(good);
            ::chmod(path.c_str(), 0);
            break;
        case Form::SymlinkLoop:
            std::filesystem::create_symlink(path, path);
            break;
        case Form::NonUtf8:
            put(good.empty() ? "\xff" : good.substr(0, 1) + "\xff" + good.substr(1));
            break;
        case Form::Crlf: {
            std::string text;
            for (size_t i = 0; i < good.size(); ++i)
                text +=
                    good[i] == '\n' && (i == 0 || good[i - 1] != '\r') ? std::string("\r\n") : std::string(1, good[i]);
            put(text);
            break;
        }
        case Form::ByteOrderMark:
            put("\xEF\xBB\xBF" + good);
            break;
        case Form::DevZero:
        case Form::FullDisk:
            break;
    }
    return path;
}

inline void RemoveForm(const std::string& path, const std::filesystem::path& dir) {
    if (path.rfind(dir.string(), 0) != 0) return;  // a device
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// The status RunProgram gives when a run without the right to bypass file
// permissions was asked for as root and cannot be had.
inline constexpr int kNoUnprivilegedRun = -2000;

// Runs `program ARGS...` in `dir` and waits for it, 60 s at most (then it is
// killed: a reader that hangs fails its row instead of the whole run).
// `unprivileged`: as root, without the capabilities that pass over file
// permissions, so a file with mode 000 cannot be read.
inline ProgramResult RunProgram(const std::string& program, std::vector<std::string> args,
                                const std::filesystem::path& dir, bool unprivileged = false) {
    std::string run = program;
    if (unprivileged && ::geteuid() == 0) {
        const std::string setpriv = "/usr/bin/setpriv";
        if (::access(setpriv.c_str(), X_OK) != 0) return {kNoUnprivilegedRun, "", ""};
        args.insert(args.begin(), {"--bounding-set", "-dac_override,-dac_read_search", program});
        run = setpriv;
    }
    const pid_t pid = SpawnProgram(run, args, dir);
    if (pid < 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int raw = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &raw, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            return WaitProgram(pid, dir);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ProgramResult r;
    if (done != pid) return r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
    const auto slurp = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.out = slurp(dir / "out");
    r.err = slurp(dir / "err");
    return r;
}

// The adapter operations a trace holds: -1 when there is no trace file.
inline int TracedOperations(const std::filesystem::path& trace) {
    std::ifstream in(trace);
    if (!in) return -1;
    int operations = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') ++operations;
    return operations;
}

// A row of the table, when one is asked for.
inline void RecordSweepRow(const std::string& program, const std::string& reader, const SweepRow& row,
                           const ProgramResult& r, int operations, const std::string& note,
                           const std::filesystem::path& dir) {
    const char* table = std::getenv("KELVARO_READERS_TABLE");
    if (!table || !*table) return;
    std::string line = r.err.substr(0, r.err.find('\n'));
    // The test's folder changes every run: the names alone.
    for (size_t at; (at = line.find(dir.string() + "/")) != std::string::npos;) line.erase(at, dir.string().size() + 1);
    for (size_t at; (at = line.find('|')) != std::string::npos;) line.replace(at, 1, "\\|");
    for (char& c : line)
        if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > '~') c = '?';
    if (line.size() > 160) line = line.substr(0, 157) + "...";
    std::ofstream(table, std::ios::app) << "| " << program << " | " << reader << " | " << FormName(row.form) << " | "
                                        << (note.empty() ? std::to_string(r.status) : note) << " | "
                                        << (line.empty() ? "-" : line) << " | "
                                        << (operations < 0 ? std::string("no trace") : std::to_string(operations))
                                        << " |\n";
}

// What one row's run gave: its result and the adapter operations its trace holds
// (-1: no trace file). `ran` is false when the row could not be run as asked.
struct SweepRun {
    bool ran = false;
    ProgramResult result;
    int operations = -1;
};

// Runs `executable ARGS...` for a row (as an unprivileged user for the
// no-permission form) and records it in the table when one is asked for.
inline SweepRun RunSweepRow(const std::string& program, const std::string& executable, const std::string& reader,
                            const SweepRow& row, const std::vector<std::string>& args,
                            const std::filesystem::path& trace, const std::filesystem::path& dir) {
    SweepRun run;
    run.result = RunProgram(executable, args, dir, row.form == Form::NoPermission);
    if (run.result.status == kNoUnprivilegedRun) {
        RecordSweepRow(program, reader, row, run.result, -1, "not run: no setpriv as root", dir);
        return run;
    }
    run.ran = true;
    run.operations = TracedOperations(trace);
    RecordSweepRow(program, reader, row, run.result, run.operations, "", dir);
    return run;
}

}  // namespace kelvaro::testing
