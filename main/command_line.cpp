#include "main/command_line.h"

#include <iostream>

#include "core/version.h"
#include "qvio32/i2cdev/i2cdev_backend.h"
#include "qvio32/none_backend.h"
#include "qvio32/replay_backend.h"
#include "qvio32/sim/sim_board.h"

namespace kelvaro::main {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

bool ParseBoard(const std::string& text, CommandLine& line, std::string& error) {
    if (text == "none") {
        line.board = BoardKind::None;
        line.boardOptions.clear();
        return true;
    }
    if (text == "sim" || StartsWith(text, "sim:") || StartsWith(text, "sim,")) {
        line.board = BoardKind::Sim;
        line.boardOptions = text.substr(3);  // the simulated board reads its own ":ARRANGEMENT,CONDITION..."
        return true;
    }
    if (StartsWith(text, "i2c:") && text.size() > 4) {
        line.board = BoardKind::I2c;
        line.boardOptions = text.substr(4);
        return true;
    }
    if (StartsWith(text, "replay:") && text.size() > 7) {
        line.board = BoardKind::Replay;
        line.boardOptions = text.substr(7);
        return true;
    }
    error = "unknown board '" + text + "' (use sim[:ARRANGEMENT], i2c:/dev/i2c-N, replay:FILE or none)";
    return false;
}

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
                out = args[++i];
                return true;
            }
            out = arg.substr(name.size() + 1);
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--board" || StartsWith(arg, "--board=")) {
            if (!value("--board", v)) return result;
            if (!ParseBoard(v, line, result.error)) return result;
        } else if (arg == "--trace" || StartsWith(arg, "--trace=")) {
            if (!value("--trace", v)) return result;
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

constexpr BoardChoice kBoardChoices[] = {
    {"sim[:ARRANGEMENT][,CONDITION...]", "run on the simulated board (the default)"},
    {"i2c:/dev/i2c-N", "run on a Linux I2C adapter"},
    {"replay:FILE", "answer from a trace that --trace wrote"},
    {"none", "behave as if no adapter is plugged in"},
};

}  // namespace

std::span<const BoardChoice> BoardChoices() {
    return kBoardChoices;
}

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
    std::string text = "Usage: " + program +
                       " [--board BOARD] [--trace FILE] [--record FILE] [-h|--help] [--version]\n"
                       "\n" +
                       BoardChoicesText(29) +
                       "  --trace FILE               write one line per adapter operation to FILE\n"
                       "  --record FILE              record every reading to the CSV file FILE from start-up\n"
                       "                             (a file with the same columns is appended to); nobody\n"
                       "                             is at the window: messages go to standard error, the\n"
                       "                             status line and the file instead of boxes\n"
                       "  -h, --help                 show this text\n"
                       "  --version                  show the version\n"
                       "\n";
    text += qvio32::sim::HelpText();
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

std::string VersionText() {
    return std::string("kelvaro ") + kelvaro::kPackageVersion + "\n";
}

std::unique_ptr<qvio32::Backend> MakeBoardBackend(const CommandLine& line, std::string& error,
                                                  const std::string& program) {
    switch (line.board) {
        case BoardKind::None:
            return std::make_unique<qvio32::NoneBackend>();
        case BoardKind::I2c:
            return qvio32::i2cdev::MakeI2cDevBackend(line.boardOptions, [program](const std::string& message) {
                std::cerr << program << ": " << message << "\n";
            });
        case BoardKind::Sim:
            return qvio32::sim::MakeSimBackend(line.boardOptions, error);
        case BoardKind::Replay:
            return qvio32::MakeReplayBackend(line.boardOptions, error);
    }
    error = "unknown board";
    return nullptr;
}

}  // namespace kelvaro::main
