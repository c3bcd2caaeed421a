// `config save`, `config diff` (and `verify`) and `config apply`.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/registration.h"
#include "cli/session.h"
#include "config/configuration.h"

namespace kelvaro::cli::detail {

namespace {

// An empty list gives [] rather than null, so output that never got as far as the notes stays
// distinct from a run that had none.
Json NotesJson(const std::vector<std::string>& notes) {
    Json j = Json::array();
    for (const std::string& n : notes) j.push_back(n);
    return j;
}

// What a configuration records about its board; null for what it does not.
Json IdentityJson(const config::Configuration& c) {
    // An unset Companion becomes null and a set one is written as its value, so "not recorded" can
    // be told from whatever value was recorded.
    return {{"arrangement", TextOrNull(c.Arrangement)},
            {"pack", TextOrNull(c.Pack)},
            {"companion", c.Companion ? Json(*c.Companion) : Json(nullptr)},
            {"firmware", TextOrNull(c.Firmware)},
            {"program", TextOrNull(c.Program)},
            {"saved", TextOrNull(c.Saved)}};
}

// The file (checked before the board was touched) and what the board holds now.
struct Compared {
    config::Configuration File;
    config::BoardReading Board;
    // A row names its setting by an index into config::Settings(), which is where the caption and
    // key are looked up.
    std::vector<config::ComparedSetting> Rows;
    config::IdentityCheck Identity;
    std::vector<std::string> NotRead;  // captions of the file's settings the board did not give
    // Counts the rows marked Differs. Zero lets apply skip its question, and verify raises an
    // error for anything above it.
    size_t Differences = 0;
};

// Loads the file, reads the board, then compares the two, passing the warnings and notes of both
// to the session on the way. Both callers run Detect and RequireChip first. The board is the first
// argument and the file the second in both compare calls.
Compared CompareWithBoard(Session& s, const std::string& path) {
    Compared c;
    config::LoadResult loaded = config::LoadConfigurationFile(path);
    for (const std::string& warning : loaded.Warnings) s.Note(warning);
    // The configuration is moved out only after the warnings have been passed on; loaded is not
    // used again.
    c.File = std::move(loaded.Config);
    c.Board = config::ReadBoardConfiguration(s.Svc());
    for (const std::string& note : c.Board.Notes) s.Note(note);
    c.Rows = config::CompareConfigurations(c.Board.Config, c.File);
    c.Identity = config::CompareIdentity(c.Board.Config, c.File);
    for (const config::ComparedSetting& row : c.Rows) {
        // The two flags are tested separately: a row that was not read is listed by caption and
        // adds to the count only if it is also marked Differs.
        c.Differences += row.Differs ? 1 : 0;
        if (row.NotRead) c.NotRead.push_back(config::Settings()[row.Setting].caption);
    }
    return c;
}

// Carries both full identities beside the mismatches, so a script can see the clashing values as
// well as the verdict.
Json IdentityCheckJson(const Compared& c) {
    return {{"matches", c.Identity.Matches()},
            {"mismatches", c.Identity.Mismatches},
            {"board", IdentityJson(c.Board.Config)},
            {"file", IdentityJson(c.File)}};
}

// The heading is written even for an empty mismatch list, so callers test Matches() first. The
// text ends in a newline, which lets them put the next sentence straight after it.
std::string MismatchText(const config::IdentityCheck& identity) {
    std::string text = "The file was read from another kind of board:\n";
    for (const std::string& m : identity.Mismatches) text += "  " + m + "\n";
    return text;
}

// Diff asks for every row, apply only for those that differ. With onlyDiffering set and nothing
// different, the result is an empty array.
Json CompareJson(const std::vector<config::ComparedSetting>& rows, bool onlyDiffering) {
    Json j = Json::array();
    for (const config::ComparedSetting& row : rows) {
        if (onlyDiffering && !row.Differs) continue;
        const config::SettingInfo& info = config::Settings()[row.Setting];
        j.push_back({{"setting", info.caption},
                     {"key", info.key},
                     {"board", row.BoardText.empty() ? Json(nullptr) : Json(row.BoardText)},
                     {"file", row.FileText.empty() ? Json(nullptr) : Json(row.FileText)},
                     {"differs", row.Differs},
                     {"notRead", row.NotRead}});
    }
    return j;
}

// Columns a terminal gives UTF-8 text: one per character ("°" is two bytes, one column).
size_t Columns(const std::string& text) {
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the first bytes of
    // characters. "25°C" is five bytes: 0xC2 counts, 0xB0 masks to 0x80 and does not, so the
    // result is 4.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The compare table: setting, board value, file value, "*" where they differ.
std::string CompareText(const std::vector<config::ComparedSetting>& rows, bool onlyDiffering) {
    // Tells a value the board did not give from one that is merely empty. The width pass and the
    // row pass both use it, so the text measured is the text printed.
    const auto boardText = [](const config::ComparedSetting& row) {
        return !row.BoardText.empty() ? row.BoardText : row.NotRead ? std::string("(not read)") : std::string("-");
    };
    // Starting widths are the lengths of the headings "Setting", "Board" and "File", so the
    // headings still line up when all values are shorter.
    size_t width[3] = {7, 5, 4};
    // Measures all rows, even those onlyDiffering leaves out below, so a column can be wider than
    // the rows shown need.
    for (const config::ComparedSetting& row : rows) {
        width[0] = std::max(width[0], Columns(config::Settings()[row.Setting].caption));
        width[1] = std::max(width[1], Columns(boardText(row)));
        width[2] = std::max(width[2], Columns(row.FileText.empty() ? "-" : row.FileText));
    }
    auto pad = [](const std::string& text, size_t w) {
        // The subtraction is unsigned, and min keeps it from wrapping when the text is wider than
        // w: with w 4 and 6 columns it gives 4 - 4, no padding. Counting columns instead of bytes
        // gives "25°C" two spaces at width 6.
        return text + std::string(w - std::min(w, Columns(text)), ' ');
    };
    std::string text = pad("Setting", width[0]) + "  " + pad("Board", width[1]) + "  File\n";
    for (const config::ComparedSetting& row : rows) {
        if (onlyDiffering && !row.Differs) continue;
        // The file value is padded too, so that the stars stand in one column. A row without a
        // star would then end in padding, which is why trailing spaces are cut before the line is
        // added.
        std::string line = pad(config::Settings()[row.Setting].caption, width[0]) + "  " +
                           pad(boardText(row), width[1]) + "  " +
                           pad(row.FileText.empty() ? "-" : row.FileText, width[2]) + (row.Differs ? "  *" : "");
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

}  // namespace

// True means the save may go on, either because no file was found or because the user said yes.
// Any other answer leaves the existing file alone.
bool AskOverwriteConfiguration(Session& s, const std::string& path) {
    std::error_code ignored;
    // The error_code overload returns false instead of throwing when the path cannot be examined,
    // so no question is asked in that case.
    if (!std::filesystem::exists(path, ignored)) return true;
    return s.Prompt().Ask(kNoOwner, "Configuration file " + path + " already exists.\nDo you want to overwrite it?") ==
           Answer::Yes;
}

// Used for values where an empty string means there is none, so JSON readers need to test for null
// only.
Json TextOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

std::string JoinCaptions(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    // The separator goes in front of an item once out holds text: "a" and "b" with "; " become
    // "a", then "a; b". No trailing separator has to be removed.
    for (const std::string& i : items) out += (out.empty() ? "" : separator) + i;
    return out;
}

// Runs as a chain of gates: overwrite question, chip, complete reading, write. Each one that fails
// returns through Finish with the JSON filled as far as the run got.
int RunConfigSave(Session& s, const Request& r) {
    // All keys are present from the start, so an early return prints the same set. Null marks a
    // step that was not reached.
    Json json{{"command", "config save"}, {"file", r.ConfigFile}, {"partial", r.Partial}, {"fileWritten", false},
              {"identity", nullptr},      {"notRead", nullptr},   {"notes", nullptr}};
    // Asked before Detect, so a "no" costs no board access.
    if (!AskOverwriteConfiguration(s, r.ConfigFile)) return s.Finish(json, "", r.Json);
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const config::BoardReading reading = config::ReadBoardConfiguration(s.Svc());
    for (const std::string& note : reading.Notes) s.Note(note);
    const std::vector<std::string> notRead = config::NotReadCaptions(reading.Config);
    // Filled in before the completeness check, so that a refused save still reports what was and
    // was not read.
    json["identity"] = IdentityJson(reading.Config);
    json["notRead"] = notRead;
    json["notes"] = NotesJson(reading.Notes);
    // An incomplete reading is written only with --partial; without it the file is left as it was.
    if (!reading.Complete() && !r.Partial) {
        s.Prompt().Error("Not everything could be read from the board, so " + r.ConfigFile +
                         " was not saved (--partial saves what was read). Not read: " + JoinCaptions(notRead) + ".");
        return s.Finish(json, "", r.Json);
    }
    const config::SaveResult saved = config::SaveBoardReading(reading, r.ConfigFile, r.Partial);
    if (!saved.Ok) {
        s.Prompt().Error("Error: Cannot write configuration file " + r.ConfigFile + ": " + saved.Error);
        return s.Finish(json, "", r.Json);
    }
    json["fileWritten"] = true;
    // Program and saved now come from the save result and replace what IdentityJson took from the
    // reading.
    json["identity"]["program"] = saved.Program;
    json["identity"]["saved"] = TextOrNull(saved.Saved);
    // The wording depends on the captions not read, not on the flag: --partial with nothing
    // missing is reported as an ordinary save.
    if (!notRead.empty())
        s.Note("Saved as a partial file; not read (listed in the file under \"not read\"): " + JoinCaptions(notRead) +
               ".");
    return s.Finish(json, "Configuration saved to " + r.ConfigFile + (notRead.empty() ? ".\n" : " (partial).\n"),
                    r.Json);
}

// Reads and compares but writes nothing to the board. The command only changes how findings are
// reported: another kind of board is a note for diff and an error for verify.
int RunConfigDiff(Session& s, const Request& r) {
    // verify is the same comparison with an exit status that says whether the board matches.
    const bool verify = r.What == Command::Verify;
    Json json{{"command", verify ? "verify" : "config diff"},
              {"file", r.ConfigFile},
              {"identity", nullptr},
              {"settings", nullptr},
              {"differences", nullptr},
              {"notRead", nullptr},
              {"notes", nullptr}};
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const Compared c = CompareWithBoard(s, r.ConfigFile);
    json["identity"] = IdentityCheckJson(c);
    // Lists equal settings too, matching the text table, whereas apply lists only the differing
    // ones.
    json["settings"] = CompareJson(c.Rows, false);
    json["differences"] = c.Differences;
    json["notRead"] = c.NotRead;
    json["notes"] = NotesJson(c.Board.Notes);
    // The kind of board first: the table means little when it is another one.
    std::string text = c.Identity.Matches() ? "" : MismatchText(c.Identity);
    text += CompareText(c.Rows, false) + std::to_string(c.Differences) + " settings differ.\n";
    // Another kind of board is what diff is for finding out, so it is said, not failed
    // (apply refuses it); a setting the board did not give is a comparison not made.
    if (!c.Identity.Matches()) {
        // The same mismatches as in MismatchText, joined by "; " to fit a one-line message.
        const std::string other =
            "The file was read from another kind of board (" + JoinCaptions(c.Identity.Mismatches, "; ") + ").";
        if (verify)
            s.Prompt().Error(other);
        else
            s.Note(other);
    }
    // An error for diff as well as verify, since a missing board value leaves the comparison
    // incomplete.
    if (!c.NotRead.empty())
        s.Prompt().Error("Not read from the board, so not compared: " + JoinCaptions(c.NotRead) + ".");
    // For plain diff, differing settings are the expected output and raise no error.
    if (verify && c.Differences > 0)
        s.Prompt().Error("The board does not match " + r.ConfigFile + ": " + std::to_string(c.Differences) +
                         " settings differ.");
    return s.Finish(json, text, r.Json);
}

// Nothing is written until a chip is found, the kind of board matches or --force is given, and the
// user has agreed to the listed differences.
int RunConfigApply(Session& s, const Request& r, CliContext& context) {
    Json json{{"command", "config apply"}, {"file", r.ConfigFile}, {"force", r.Force},      {"identity", nullptr},
              {"differences", nullptr},    {"written", nullptr},   {"notWritten", nullptr}, {"notTaken", nullptr},
              {"notRead", nullptr},        {"skipped", nullptr}};
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const Compared c = CompareWithBoard(s, r.ConfigFile);
    json["identity"] = IdentityCheckJson(c);
    json["differences"] = CompareJson(c.Rows, true);
    // Checked ahead of the differences, so without --force a file from another kind of board never
    // leads to the question.
    if (!c.Identity.Matches()) {
        if (!r.Force) {
            // Refused before the question: nothing goes to the board.
            s.Prompt().Error(MismatchText(c.Identity) + "Nothing was written (--force applies it all the same).");
            return s.Finish(json, "", r.Json);
        }
        s.Note(MismatchText(c.Identity) + "Applied all the same (--force).");
    }
    std::string text;
    // With no differences there is nothing to ask, yet ApplyConfiguration still runs and its
    // report fills the JSON. The table goes to the error stream, apart from the result that Finish
    // is given.
    if (c.Differences > 0) {
        // The user sees what would be written before saying yes.
        context.Err << CompareText(c.Rows, true);
        // Anything but yes ends the run here, with "written" and the other report keys still null.
        if (s.Prompt().Ask(kNoOwner, "Write the " + std::to_string(c.Differences) +
                                         " settings that differ (*) to the board?") != Answer::Yes)
            return s.Finish(json, "", r.Json);
    }
    // Gets the same board reading the table was made from, so it works from the values the user
    // was shown.
    const config::ApplyReport report = config::ApplyConfiguration(s.Svc(), c.Board.Config, c.File, r.Force);
    // The report lists are copied whether or not the apply succeeded, so a failed run still shows
    // which settings were written.
    json["written"] = report.Written;
    json["notWritten"] = report.NotWritten;
    json["notTaken"] = report.NotTaken;
    json["notRead"] = report.NotRead;
    json["skipped"] = report.Skipped;
    // On failure the description goes out as an error and text stays empty, so it is not printed
    // as a result too.
    if (report.Ok)
        text = config::DescribeApply(report) + "\n";
    else
        s.Prompt().Error(config::DescribeApply(report));
    return s.Finish(json, text, r.Json);
}

namespace {

// One set of options serves save, diff and apply, which works because a command line can pick only
// one of them.
struct ConfigOptions {
    std::string File;
    bool Partial = false;
    bool Force = false;
};

// CLI11 keeps a reference to file and fills it while parsing, so the string must outlive this
// call.
void AddConfigurationFile(CLI::App& command, std::string& file) {
    command.add_option("FILE", file, "Configuration file (.json)")->required();
}

}  // namespace

void RegisterConfig(CLI::App& app, CommandTable& table) {
    // The callbacks capture this pointer by value, which keeps the option storage alive after the
    // function returns and parsing begins.
    auto o = std::make_shared<ConfigOptions>();
    CLI::App* configCmd = app.add_subcommand("config", "Configuration files: save, compare with the board, apply");
    // Exactly one subcommand is required; a bare "config" is a usage error.
    configCmd->require_subcommand(1);
    CLI::App* configSave = configCmd->add_subcommand("save", "Read the board's whole setup into FILE");
    AddConfigurationFile(*configSave, o->File);
    configSave->add_flag("--partial", o->Partial,
                         "Save even when some settings could not be read; the file lists them under \"not read\"");
    CLI::App* configDiff = configCmd->add_subcommand("diff", "Compare FILE with the board (the compare table)");
    AddConfigurationFile(*configDiff, o->File);
    CLI::App* configApply =
        configCmd->add_subcommand("apply", "Write what differs from FILE to the board (asks; --yes answers)");
    AddConfigurationFile(*configApply, o->File);
    configApply->add_flag("--force", o->Force,
                          "Apply a file read from another kind of board (arrangement, pack, companion, firmware); "
                          "companion settings still never go to a pack without one");
    // FILE is the output here and need not exist yet, so RequireConfiguration is not called as it
    // is for diff and apply.
    table.Add(configSave, Command::ConfigSave, [o](Request& request, CheckInput&) {
        request.ConfigFile = o->File;
        request.Partial = o->Partial;
    });
    // Shared by diff and apply. RequireConfiguration runs before the request is filled. Diff has
    // no --force option, so Force stays false there.
    const auto compare = [o](Request& request, CheckInput&) {
        RequireConfiguration(o->File);
        request.ConfigFile = o->File;
        request.Force = o->Force;
    };
    table.Add(configDiff, Command::ConfigDiff, compare);
    table.Add(configApply, Command::ConfigApply, compare);
}

void RegisterVerify(CLI::App& app, CommandTable& table) {
    // Verify takes nothing but FILE, so a shared string is enough; the callback's copy of the
    // pointer keeps it alive for parsing.
    auto file = std::make_shared<std::string>();
    CLI::App* verify = app.add_subcommand(
        "verify", "config diff with a status for scripts: 0 the board matches FILE, 1 it differs or was not read");
    AddConfigurationFile(*verify, *file);
    table.Add(verify, Command::Verify, [file](Request& request, CheckInput&) {
        RequireConfiguration(*file);
        request.ConfigFile = *file;
    });
}

}  // namespace kelvaro::cli::detail
