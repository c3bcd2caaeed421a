#pragma once
// kelvaro-cli: the board from scripts. RunCli is the whole program behind
// main(), so tests run every command without spawning a process.
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/sleeper.h"
#include "qvio32/backend.h"

namespace kelvaro::cli {

struct Request;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // the board or a file operation failed, or a question was answered no
inline constexpr int kExitUsage = 2;          // bad command line; nothing was sent to the board
inline constexpr int kExitInterrupted = 130;  // Ctrl-C during monitor, after the current scan

struct CliContext {
    std::ostream& Out;
    std::ostream& Err;
    Sleeper& Sleep;
    // Set from outside (SIGINT) to end `monitor` after its current scan.
    const std::atomic<bool>* Stop = nullptr;
    // Set while a command ends on Stop by itself; otherwise SIGINT should end the process at once.
    std::atomic<bool>* StopHandled = nullptr;
    // Tests hand in a board they can look into; null: the board --board names.
    qvio32::Backend* Board = nullptr;
    // The clock that paces `monitor`; empty: the steady clock (tests run it on the sleeper's time).
    std::function<std::chrono::steady_clock::time_point()> Now{};
    // Standard error is a terminal: `monitor` keeps a progress line there.
    bool ErrIsTerminal = false;
    // A sequence's operator prompt: shows the text and waits for Enter; false when nobody can answer
    // (no terminal on standard input, or Stop). Empty: nobody can.
    std::function<bool(const std::string& text, std::string& problem)> AskOperator{};
    // Set while a sequence's steps are checked: RunCli parses, fills it, and sends nothing.
    Request* ParseOnly = nullptr;
};

// args excludes the program name.
int RunCli(const std::vector<std::string>& args, CliContext& context);

// "kelvaro-cli VERSION".
std::string CliVersionText();

}  // namespace kelvaro::cli
