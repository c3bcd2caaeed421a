// kelvaro-cli: the board from scripts and production lines.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

// A sequence's operator prompt: the text on standard error, then Enter on a
// terminal. Waits in short polls so Ctrl-C is seen; never waits on a closed
// or redirected standard input.
bool AskOperator(const std::string& text, std::string& problem) {
    if (::isatty(STDIN_FILENO) == 0) {
        problem = "no terminal on standard input to ask the operator (--answer-prompts answers)";
        return false;
    }
    std::cerr << text << " " << std::flush;
    for (;;) {
        if (stopRequested) {
            problem = "interrupted";
            return false;
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, 250);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 1 && c == '\n') return true;
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    problem = "standard input ended before the operator answered";
    return false;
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
    context.AskOperator = AskOperator;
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
