/*
 * Turns the program's arguments into a CommandLine, and that into a board back end.
 * ParseCommandLine walks the arguments and hands a board text to ParseBoard, which matches it
 * against the rows of kBoardChoices and stores the row's kind and option text. MakeBoardBackend
 * later finds the row again by that kind and calls its make function. The same table supplies the
 * help and the list of forms in the error text, so a new board needs its row there.
 */
#include "main/command_line.h"

#include <iostream>

#include "core/version.h"
#include "qvio32/i2cdev/i2cdev_backend.h"
#include "qvio32/none_backend.h"
#include "qvio32/replay_backend.h"
#include "qvio32/sim/sim_board.h"

namespace kelvaro::main {

namespace {

// With a start position of 0, rfind compares at the front only and does not search the rest of the
// string.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The options QGuiApplication and QApplication take out of argv themselves
// (Qt 6), each with one dash or two.
struct QtOption {
    const char* name;
    bool value;   // the next argument is its value
    bool joined;  // "-name=VALUE" also works
};
// The "=" is part of the joined comparison, so "-stylesheet=x" cannot match the "style" row and
// the order of the rows does not matter.
constexpr QtOption kQtOptions[] = {
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, false},
    {"qwindowgeometry", true, false},
    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},
    {"session", true, false},
    {"style", true, true},
    {"stylesheet", true, true},
    {"display", true, false},
    {"geometry", true, false},
    {"title", true, false},
    {"icon", true, false},
    {"name", true, false},
    {"reverse", false, false},
    {"widgetcount", false, false},
    {"nograb", false, false},
    {"dograb", false, false},
    {"sync", false, false},
    {"qmljsdebugger", false, true},
};

}  // namespace

// "-style fusion" returns true with takesNextValue set, so the caller must skip "fusion";
// "-style=fusion" returns true with it clear, as the value is in the same argument.
bool IsQtOption(const std::string& arg, bool& takesNextValue) {
    takesNextValue = false;
    if (arg.size() < 2 || arg[0] != '-') return false;
    // A bare "--" leaves an empty name here, which matches no row.
    const std::string bare = arg.substr(arg[1] == '-' ? 2 : 1);
    for (const QtOption& o : kQtOptions) {
        // An option that exists only in the joined form, such as qmljsdebugger, is refused without
        // its "=VALUE".
        if (bare == o.name && (o.value || !o.joined)) {
            takesNextValue = o.value;
            return true;
        }
        if (o.joined && StartsWith(bare, std::string(o.name) + "=")) return true;
    }
    return false;
}

// Changes line only when a row matches and error only when none does. An empty text matches no row
// and is refused.
bool ParseBoard(const std::string& text, CommandLine& line, std::string& error) {
    for (const BoardChoice& c : BoardChoices()) {
        const std::string word = c.word;
        std::string options;
        if (c.options == BoardOptions::None) {
            if (text != word) continue;
        } else if (c.options == BoardOptions::Own) {
            // The back end reads its own ":ARRANGEMENT,CONDITION...".
            if (text != word && !StartsWith(text, word + ":") && !StartsWith(text, word + ",")) continue;
            // The separator stays in the options: "sim:A,B" gives ":A,B" and plain "sim" gives an
            // empty string.
            options = text.substr(word.size());
        } else {
            // The length test refuses "i2c:" with nothing behind the colon. Here the colon is
            // dropped: "i2c:/dev/i2c-1" gives "/dev/i2c-1".
            if (!StartsWith(text, word + ":") || text.size() <= word.size() + 1) continue;
            options = text.substr(word.size() + 1);
        }
        line.board = c.kind;
        line.boardOptions = options;
        return true;
    }
    std::string forms;
    const auto choices = BoardChoices();
    for (size_t i = 0; i < choices.size(); ++i) {
        // The last form is joined with " or ", the others with commas: "..., replay:FILE or none".
        if (i > 0) forms += i + 1 == choices.size() ? " or " : ", ";
        forms += choices[i].shortForm;
    }
    error = "unknown board '" + text + "' (use " + forms + ")";
    return false;
}

// Expects the arguments without the program name, since every element is read as an option. Stops
// at the first error, leaving the fields set so far in line, so a caller must look at error first.
// --help does not end the parsing: a bad option after it is still an error. A repeated option
// overrides the earlier one.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    CommandLine& line = result.line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Options that take a value accept "--opt VALUE" and "--opt=VALUE".
        auto value = [&](const std::string& name, std::string& out) {
            if (arg == name) {
                if (i + 1 >= args.size()) {
                    result.error = "option " + name + " needs a value";
                    return false;
                }
                // Moves the loop's own index, so the value is not read as an option next. It is
                // taken as it stands, even with a leading dash: "--trace --record" traces to a
                // file named "--record".
                out = args[++i];
                return true;
            }
            // Reached only for the "--opt=VALUE" form, which the caller has checked; the extra 1
            // skips the "=".
            out = arg.substr(name.size() + 1);
            return true;
        };
        std::string v;
        bool qtValue = false;
        if (IsQtOption(arg, qtValue)) {
            // QApplication reads it from argv; only its value is skipped here.
            if (qtValue && ++i >= args.size()) {
                // The index has already moved past the end, but arg was bound before that and
                // still names the option.
                result.error = "option " + arg + " needs a value";
                return result;
            }
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--board" || StartsWith(arg, "--board=")) {
            if (!value("--board", v)) return result;
            if (!ParseBoard(v, line, result.error)) return result;
        } else if (arg == "--trace" || StartsWith(arg, "--trace=")) {
            if (!value("--trace", v)) return result;
            // Catches "--trace=" as well as an empty argument after "--trace".
            if (v.empty()) {
                result.error = "option --trace needs a file name";
                return result;
            }
            line.traceFile = v;
        } else if (arg == "--record" || StartsWith(arg, "--record=")) {
            if (!value("--record", v)) return result;
            if (v.empty()) {
                result.error = "option --record needs a file name";
                return result;
            }
            line.recordFile = v;
        } else {
            result.error = "unknown option '" + arg + "'";
            return result;
        }
    }
    return result;
}

namespace {

std::unique_ptr<qvio32::Backend> MakeSim(const CommandLine& line, std::string& error, const std::string&) {
    return qvio32::sim::MakeSimBackend(line.boardOptions, error);
}

// The callback holds its own copy of program, so it stays valid after this function returns. This
// maker leaves error untouched.
std::unique_ptr<qvio32::Backend> MakeI2c(const CommandLine& line, std::string&, const std::string& program) {
    return qvio32::i2cdev::MakeI2cDevBackend(
        line.boardOptions, [program](const std::string& message) { std::cerr << program << ": " << message << "\n"; });
}

std::unique_ptr<qvio32::Backend> MakeReplay(const CommandLine& line, std::string& error, const std::string&) {
    return qvio32::MakeReplayBackend(line.boardOptions, error);
}

std::unique_ptr<qvio32::Backend> MakeNone(const CommandLine&, std::string&, const std::string&) {
    return std::make_unique<qvio32::NoneBackend>();
}

// The first row is the default board.
constexpr BoardChoice kBoardChoices[] = {
    {.form = "sim[:ARRANGEMENT][,CONDITION...]",
     .help = "run on the simulated board (the default)",
     .kind = BoardKind::Sim,
     .word = "sim",
     .options = BoardOptions::Own,
     .shortForm = "sim[:ARRANGEMENT]",
     .make = MakeSim},
    {.form = "i2c:/dev/i2c-N",
     .help = "run on a Linux I2C adapter",
     .kind = BoardKind::I2c,
     .word = "i2c",
     .options = BoardOptions::Required,
     .shortForm = "i2c:/dev/i2c-N",
     .make = MakeI2c},
    {.form = "replay:FILE",
     .help = "answer from a trace that --trace wrote",
     .kind = BoardKind::Replay,
     .word = "replay",
     .options = BoardOptions::Required,
     .shortForm = "replay:FILE",
     .make = MakeReplay},
    {.form = "none",
     .help = "behave as if no adapter is plugged in",
     .kind = BoardKind::None,
     .word = "none",
     .options = BoardOptions::None,
     .shortForm = "none",
     .make = MakeNone},
};
// Moving another row to the front without changing kDefaultBoard stops the build.
static_assert(kBoardChoices[0].kind == kDefaultBoard, "the first row is the default board");

}  // namespace

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const BoardChoice> BoardChoices() {
    return kBoardChoices;
}

// Pads each form to helpColumn, keeping at least one space before the help. With column 29, "
// --board none" has 14 characters and gets 15 spaces, while the sim form has 42 and its help moves
// to the next line.
std::string BoardChoicesText(size_t helpColumn) {
    std::string text;
    for (const BoardChoice& c : kBoardChoices) {
        const std::string option = "  --board " + std::string(c.form);
        // A form too long for the column gets its help on the next line.
        if (option.size() + 1 <= helpColumn)
            text += option + std::string(helpColumn - option.size(), ' ') + c.help + "\n";
        else
            text += option + "\n" + std::string(helpColumn, ' ') + c.help + "\n";
    }
    return text;
}

std::string UsageText(const std::string& program) {
    // The 29 passed below is the column to which the literal option lines are padded by hand;
    // change both together.
    std::string text = "Usage: " + program +
                       " [--board BOARD] [--trace FILE] [--record FILE] [-h|--help] [--version] [QT-OPTION...]\n"
                       "\n" +
                       BoardChoicesText(29) +
                       "  --trace FILE               write one line per adapter operation to FILE\n"
                       "  --record FILE              record every reading to the CSV file FILE from start-up\n"
                       "                             (a file with the same columns is appended to); nobody\n"
                       "                             is at the window: messages go to standard error, the\n"
                       "                             status line and the file instead of boxes\n"
                       "  -h, --help                 show this text\n"
                       "  --version                  show the version\n"
                       "  -style STYLE, -platform NAME, -reverse, ...\n"
                       "                             Qt's own options, as every Qt program takes them\n"
                       "\n";
    text += qvio32::sim::HelpText();
    // The simulator's help text may lack a final line end, so one is added when needed.
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

std::string VersionText() {
    return std::string("kelvaro ") + kelvaro::kPackageVersion + "\n";
}

std::unique_ptr<qvio32::Backend> MakeBoardBackend(const CommandLine& line, std::string& error,
                                                  const std::string& program) {
    for (const BoardChoice& c : kBoardChoices)
        if (c.kind == line.board) return c.make(line, error, program);
    // Reached only when line.board holds a kind without a row; otherwise the result and error are
    // whatever the row's maker gives.
    error = "unknown board";
    return nullptr;
}

}  // namespace kelvaro::main
