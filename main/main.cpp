// kelvaro: picks the adapter back end from the command line and runs the
// main window on it.
#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/utility_app.h"
#include "main/command_line.h"
#include "main/qt_application.h"
#include "qvio32/trace_backend.h"
#include "recording/board_clock.h"
#include "recording/log_output.h"

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "kelvaro";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const kelvaro::main::ParseResult parsed = kelvaro::main::ParseCommandLine(args);
    if (!parsed.ok()) {
        std::cerr << program << ": " << parsed.error << "\n"
                  << "Try '" << program << " --help' for more information.\n";
        return 2;
    }
    if (parsed.line.help) {
        std::cout << kelvaro::main::UsageText(program);
        return 0;
    }
    if (parsed.line.version) {
        std::cout << kelvaro::main::VersionText();
        return 0;
    }

    // A log that can never take a row (a directory, a FIFO, a device) is refused before any window or board.
    if (!parsed.line.recordFile.empty()) {
        // Unattended, an existing file is only appended to, so a file that is no log cannot be used either.
        if (const std::string problem = kelvaro::recording::AppendTargetProblem(parsed.line.recordFile);
            !problem.empty()) {
            std::cerr << program << ": cannot record to " << parsed.line.recordFile << ": " << problem << "\n";
            return 2;
        }
    }

    std::string error;
    std::unique_ptr<qvio32::Backend> board = kelvaro::main::MakeBoardBackend(parsed.line, error);
    if (!board) {
        std::cerr << program << ": " << error << "\n";
        return 2;
    }

    // Before the trace file is made: without a display the program ends here
    // (status 1, one line) and leaves nothing behind.
    const std::unique_ptr<QApplication> app = kelvaro::main::MakeApplication(argc, argv, program);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, &std::fclose);
    std::unique_ptr<qvio32::TraceBackend> trace;
    qvio32::Backend* io = board.get();
    if (!parsed.line.traceFile.empty()) {
        traceFile.reset(qvio32::OpenTraceFile(parsed.line.traceFile));
        if (!traceFile) {
            std::cerr << program << ": cannot write the trace file '" << parsed.line.traceFile
                      << "': " << qvio32::TraceFileProblem(errno) << "\n";
            return 2;
        }
        trace = std::make_unique<qvio32::TraceBackend>(*board, traceFile.get());
        io = trace.get();
    }

    // A board with its own clock (the simulated one): the log's times are the board's.
    std::unique_ptr<kelvaro::recording::BoardClock> boardClock;
    if (board->BoardClockMs() >= 0) {
        const qvio32::Backend* clocked = board.get();
        boardClock = std::make_unique<kelvaro::recording::BoardClock>(
            [clocked] { return static_cast<double>(clocked->BoardClockMs()) / 1000.0; });
    }

    CUtilityApp utility(*io, program, parsed.line.board == kelvaro::main::BoardKind::Sim, parsed.line.recordFile,
                        boardClock.get());
    int status = utility.Run();
    // A trace asked for and not written whole fails the session ("trace stopped" said why).
    if (trace && !trace->Writing() && status == 0) status = 1;
    // The end of the session: what the board keeps beyond it (a simulated board's state) is kept now.
    if (!io->Finish(error)) {
        std::cerr << program << ": " << error << "\n";
        if (status == 0) status = 1;
    }
    return status;
}
