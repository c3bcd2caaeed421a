// kelvaro-cli: the board from scripts and production lines.
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "cli/cli_app.h"
#include "recording/log_output.h"

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<bool> stopHandled{false};

void OnInterrupt(int) {
    if (stopHandled) {
        stopRequested = true;
        return;
    }
    // No command is waiting for it: end at once, as without a handler.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

}  // namespace

int main(int argc, char** argv) {
    // During `monitor` Ctrl-C only asks to stop: it ends after the current scan, so its CSV stays complete.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    // A CSV that outgrows the file-size limit ends the recording with a message, not the process.
    kelvaro::recording::IgnoreFileSizeSignal();

    kelvaro::ThreadSleeper sleeper;
    kelvaro::cli::CliContext context{std::cout, std::cerr, sleeper, &stopRequested, &stopHandled, nullptr};
    context.ErrIsTerminal = ::isatty(STDERR_FILENO) != 0;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = kelvaro::cli::RunCli(args, context);
    if (status == kelvaro::cli::kExitInterrupted) {
        // Die of the signal after cleaning up, so a calling shell script stops too.
        std::cout.flush();
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    return status;
}
