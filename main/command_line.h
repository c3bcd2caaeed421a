#pragma once
// The kelvaro command line:
//   kelvaro [--board BOARD] [--trace FILE] [--record FILE] [-h|--help] [--version] [QT-OPTION...]
// Qt's own options (-style STYLE, -platform NAME, -reverse, ...) are passed
// over here and left in argv for QApplication, which takes them.
// Parsing is pure so it can be tested; MakeBoardBackend turns the choice into
// an adapter back end.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qvio32/backend.h"

namespace kelvaro::main {

enum class BoardKind { Sim, I2c, None, Replay };

// The board when --board is not given; the first row of the board choices.
inline constexpr BoardKind kDefaultBoard = BoardKind::Sim;

struct CommandLine {
    BoardKind board = kDefaultBoard;
    std::string
        boardOptions;  // after "sim" (":ARRANGEMENT,CONDITION..."), "i2c:" (the device path) or "replay:" (the trace)
    std::string traceFile;   // empty: no trace
    std::string recordFile;  // empty: no readings log at start-up
    bool help = false;
    bool version = false;
};

struct ParseResult {
    CommandLine line;
    std::string error;  // non-empty: the problem, for standard error (exit status 2)
    bool ok() const { return error.empty(); }
};

// Whether `arg` is one of Qt's own options ("-style", "--platform",
// "-style=Fusion"), and whether a value follows it as the next argument.
bool IsQtOption(const std::string& arg, bool& takesNextValue);

// args excludes the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Board argument alone: "sim", "sim:ARRANGEMENT[,CONDITION...]", "i2c:/dev/i2c-N", "replay:FILE", "none".
bool ParseBoard(const std::string& text, CommandLine& line, std::string& error);

// How a board's word takes what follows it.
enum class BoardOptions {
    None,      // the word alone ("none")
    Own,       // the word alone or followed by ':' or ','; the rest, separator included, is the back end's ("sim")
    Required,  // "WORD:" and a non-empty rest, without the separator ("i2c:/dev/i2c-3")
};

// One row per --board value: the parser, both programs' help, the parse
// error and the back end come from it, so the two programs cannot list
// different boards; a test checks that both man pages name every row.
struct BoardChoice {
    const char* form;  // "replay:FILE", as the help and the man pages write it
    const char* help;
    BoardKind kind;
    const char* word;  // "replay"
    BoardOptions options;
    const char* shortForm;  // in the error for an unknown board: "replay:FILE"
    std::unique_ptr<qvio32::Backend> (*make)(const CommandLine& line, std::string& error, const std::string& program);
};
std::span<const BoardChoice> BoardChoices();
// "  --board FORM  HELP" per choice, the help starting at `helpColumn`.
std::string BoardChoicesText(size_t helpColumn);

std::string UsageText(const std::string& program);
std::string VersionText();

// The back end for the chosen board; null with `error` set when it cannot be made
// (for example an unknown arrangement of the simulated board).
// `program` prefixes the i2c back end's advice on standard error.
std::unique_ptr<qvio32::Backend> MakeBoardBackend(const CommandLine& line, std::string& error,
                                                  const std::string& program = "kelvaro");

}  // namespace kelvaro::main
