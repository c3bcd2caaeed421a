// `calibrate`: the Calibration page's run from an applied-voltage file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/registration.h"
#include "cli/session.h"
#include "config/configuration.h"
#include "pages/calibration/input_file.h"
#include "pages/monitor/measurement.h"

namespace kelvaro::cli::detail {

namespace {

// Why a cell's offset did not reach the controller; null when it did.
Json OffsetProblem(calibration::OffsetOutcome outcome) {
    using calibration::OffsetOutcome;
    switch (outcome) {
        case OffsetOutcome::Sent:
            return nullptr;
        case OffsetOutcome::NotUpdated:
            return "not measured";
        case OffsetOutcome::NoCell:
            return "no cell at this input in the cell partition";
        case OffsetOutcome::NoVoltage:
            return "the applied input holds no number";
        case OffsetOutcome::Refused:
            return "the offset is larger than a calibration can correct";
        case OffsetOutcome::Unfit:
            return "the offset does not fit the offset register";
        case OffsetOutcome::NoSlot:
            return "the cell partition gives it no offset slot";
        case OffsetOutcome::WriteFailed:
            return "the offset write failed";
    }
    return nullptr;
}

// One cell of the run: the same keys whatever became of it, null for what was not read or computed.
Json CellJson(const std::string& name, Json measured, const std::string& applied, Json offset, Json code,
              calibration::OffsetOutcome outcome) {
    const calibration::AppliedVoltage volts = calibration::ReadAppliedVoltage(applied);
    return {{"cell", name},
            {"measured", std::move(measured)},
            {"applied", volts.volts ? NumberOrNull(calibration::FormatVolts(*volts.volts)) : Json(nullptr)},
            {"offset", std::move(offset)},
            {"code", std::move(code)},
            {"sent", outcome == calibration::OffsetOutcome::Sent},
            {"problem", OffsetProblem(outcome)}};
}

}  // namespace

int RunCalibrate(Session& s, const Request& r) {
    using calibration::OffsetOutcome;
    Json json{{"command", "calibrate"},
              {"offsets", Json::array()},
              {"notCalibrated", Json::array()},
              {"notes", Json::array()},
              {"config", nullptr}};
    const auto note = [&](const std::string& text) {
        s.Note(text);
        json["notes"].push_back(text);
    };
    // Asked before calibrating: a no must not come after offsets were sent.
    if (!r.ConfigFile.empty() && !AskOverwriteConfiguration(s, r.ConfigFile)) return s.Finish(json, "", r.Json);
    s.Detect();
    std::ostringstream text;
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    s.SetPartition(r.Partition);
    const LinkState& link = s.State().LinkState;
    // The layout is known now: a file too short for it stops the run before the page measures anything.
    const std::size_t needed = calibration::FileSlots(link).size();
    if (const auto lines = calibration::ReadInputLines(r.AppliedFile, needed); !lines || lines->size() < needed) {
        s.Prompt().Error(lines ? calibration::WithPath("Quorvane QV7731 Calibration Input File %s is short: it has ",
                                                       r.AppliedFile) +
                                     std::to_string(lines->size()) + " of " + std::to_string(needed) + " lines."
                               : calibration::WithPath(calibration::kCannotOpenText, r.AppliedFile));
        note("No offset was sent.");
        return s.Finish(json, "", r.Json);
    }

    std::vector<int> items;  // list items to run Update on
    if (!r.Cells.empty()) {
        for (int cell : r.Cells) {
            if (link.TwoChipPack && cell > 5) {
                s.Prompt().Error("QV7731 CELL" + std::to_string(cell) +
                                 " cannot be calibrated on a two-chip pack (CELL1 to CELL5 only).");
                return s.Finish(json, "", r.Json);
            }
            items.push_back(cell - 1);
        }
    }

    CalibrationFields view;
    calibration::CalibrationLogic logic(s.Svc(), view, kNoOwner);
    logic.SetMaxOffsetMv(r.MaxOffsetMv);
    // A failure before the first cell leaves every offset as it was: say so with the page's message.
    const auto stopped = [&] {
        note("No offset was sent.");
        return s.Finish(json, "", r.Json);
    };
    logic.Initialise();
    logic.OnPageShown(true);
    if (s.Failed()) return stopped();
    s.Prompt().QueueFileToOpen(r.AppliedFile);
    logic.RecallInputDefault();
    if (s.Failed()) return stopped();

    // The cells the partition names, as the page's walks see them (the partition was taken when it was shown).
    monitor::PartitionNotice quiet{true, s.State().MainCellPartition, s.State().CompanionCellPartition};
    const int row = monitor::PartitionRow(s.Svc(), kNoOwner, monitor::kTableMaxRow, &quiet);
    const bool all = items.empty();
    if (all) {
        if (link.TwoChipPack) {
            // ALL does nothing on a two-chip pack: the page updates CELL1 to CELL5 one by one.
            for (int i = 0; i < 5; ++i)
                if (monitor::HasCell(row, Main, i)) items.push_back(i);
        } else {
            items = {calibration::kItemAll};
        }
    }
    for (int item : items) {
        view.Item = item;
        logic.UpdateSelected();
        // A refused or unsent offset leaves the other cells going; a failed handshake or reading ends the run.
        if (logic.MeasureFailed() ||
            (item < calibration::kPositionCount && logic.Outcomes()[item] == calibration::OffsetOutcome::NotUpdated))
            break;
    }

    // Every cell the run was to calibrate, whatever became of it.
    std::vector<int> positions;
    if (all) {
        for (int i = 0; i < (link.TwoChipPack ? 5 : calibration::kVisibleCells); ++i)
            if (monitor::HasCell(row, Main, i)) positions.push_back(i);
    } else {
        for (int item : items) positions.push_back(item);
    }
    const auto& outcomes = logic.Outcomes();
    for (int position : positions) {
        const std::string name = calibration::CellName(0, position);
        const OffsetOutcome outcome = outcomes[position];
        const bool computed =
            outcome == OffsetOutcome::Sent || outcome == OffsetOutcome::NoSlot || outcome == OffsetOutcome::WriteFailed;
        const bool measured = computed || outcome == OffsetOutcome::NoVoltage || outcome == OffsetOutcome::Refused ||
                              outcome == OffsetOutcome::Unfit;
        const std::string& applied = logic.AppliedInputText()[0][position];
        const int code = s.State().CellOffsetTable[position];
        json["offsets"].push_back(
            CellJson(name, measured ? NumberOrNull(view.Readouts[0][position]) : Json(nullptr), applied,
                     computed && view.Offsets[position] ? NumberOrNull(*view.Offsets[position]) : Json(nullptr),
                     computed ? Json(code) : Json(nullptr), outcome));
        // The page says nothing of these; a line must not take them for calibrated. A cell
        // asked for by name that cannot take its offset fails the run; without --cells the
        // run is what the page calibrates, and a cell the page cannot give an offset is said.
        if (outcome == OffsetOutcome::NoSlot) {
            const std::string message = "The offset of " + name + " (" + std::to_string(code) +
                                        " mV) was not sent: the cell partition gives it no offset slot.";
            if (all)
                note(message);
            else
                s.Prompt().Error(message);
        } else if (outcome == OffsetOutcome::NoCell)
            s.Prompt().Error(name + " carries no cell in the cell partition; it was not calibrated.");
        else if (outcome == OffsetOutcome::NotUpdated && !s.Failed())
            s.Prompt().Error(name + " was not calibrated.");
        if (outcome != OffsetOutcome::Sent) continue;
        text << name << " measured " << view.Readouts[0][position] << " V applied " << applied << " V offset "
             << *view.Offsets[position] << " V (" << code << " mV)\n";
    }

    // What the file or the partition names beyond that.
    const std::vector<std::pair<int, int>> slots = calibration::FileSlots(link);
    if (all) {
        std::vector<std::string> companion;
        for (int i = 0; i < calibration::kPositionCount; ++i) {
            if (link.SingleChipPack || !monitor::HasCell(row, Companion, i)) continue;
            const std::string name = calibration::CellName(1, i);
            companion.push_back(name);
            json["notCalibrated"].push_back(
                CellJson(name, nullptr, logic.AppliedInputText()[1][i], nullptr, nullptr, OffsetOutcome::NotUpdated));
            json["notCalibrated"].back()["problem"] = "the Calibration page calibrates QV7731 cells only";
        }
        // Nothing in Kelvaro calibrates them, so they are said, not failed: exit 0 means
        // every cell Kelvaro can calibrate took its offset.
        if (!companion.empty())
            note(companion.front() + (companion.size() > 1 ? " to " + companion.back() : "") +
                 (companion.size() > 1 ? " were" : " was") +
                 " not calibrated: the Calibration page calibrates QV7731 cells only.");
    }
    for (size_t line = 0; line < slots.size(); ++line) {
        const auto [chip, position] = slots[line];
        const bool used = chip == 0 && std::find(positions.begin(), positions.end(), position) != positions.end();
        if (used || (chip == 1 && all && monitor::HasCell(row, Companion, position))) continue;
        if (!all && chip == 0) continue;  // not asked for
        note("Line " + std::to_string(line + 1) + " of " + r.AppliedFile + " (" +
             calibration::CellName(chip, position) + ") is not used: " +
             (chip == 1 ? "the Calibration page calibrates QV7731 cells only."
                        : "the cell partition puts no cell there."));
    }
    if (logic.RecalledMoreLines())
        note("The lines of " + r.AppliedFile + " after line " + std::to_string(slots.size()) + " are not used: a " +
             (link.SingleChipPack ? "single-chip" : "two-chip") + " pack takes " + std::to_string(slots.size()) + ".");

    if (!r.ConfigFile.empty() && !s.Failed()) {
        // The offsets exist only in this run: the board cannot give them back.
        const config::SaveResult saved = config::SaveConfigurationFile(s.Svc(), r.ConfigFile);
        if (!saved.Ok) {
            s.Prompt().Error("Error: Cannot write configuration file " + r.ConfigFile + ": " + saved.Error);
        } else {
            for (const std::string& n : saved.Notes) note(n);
            text << "Configuration saved to " << r.ConfigFile << ".\n";
            json["config"] = r.ConfigFile;
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

namespace {

// The lines of the smaller layout's file.
constexpr std::size_t kSingleChipLines = 6;
constexpr std::size_t kTwoChipLines = 12;
// Twelve short lines; far larger is not a calibration input file.
constexpr std::uintmax_t kMaxAppliedFileBytes = 1024 * 1024;

struct CalibrateOptions {
    std::string Applied;
    std::vector<int> Cells;
    int MaxOffset = calibration::kDefaultMaxOffsetMv;
    std::string SaveConfig;
    std::string Partition;
    CLI::Option* PartitionGiven = nullptr;
};

}  // namespace

void RegisterCalibrate(CLI::App& app, CommandTable& table) {
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App* calibrate = app.add_subcommand("calibrate", "The Calibration page's Update against applied voltages");
    calibrate->add_option("--applied", o->Applied, "Calibration input file (.civ) with the applied voltages")
        ->required()
        ->type_name("FILE");
    calibrate->add_option("--cells", o->Cells, "Cells to update, 1 to 6 (default: all)")
        ->type_name("CELL,...")
        ->delimiter(',')
        ->check(CLI::Range(1, 6));
    calibrate
        ->add_option("--max-offset", o->MaxOffset,
                     "Largest offset sent, in mV (default " + std::to_string(calibration::kDefaultMaxOffsetMv) +
                         "); a cell whose offset is larger gets none and fails the command")
        ->type_name("MV")
        ->check(CLI::Range(1, calibration::kMaxOffsetLimitMv));
    calibrate
        ->add_option("--save-config", o->SaveConfig,
                     "Then save the board's configuration with the new offsets to FILE (for patch --config)")
        ->type_name("FILE");
    o->PartitionGiven = AddPartitionOption(*calibrate, o->Partition);
    table.Add(calibrate, Command::Calibrate, [o](Request& request, CheckInput&) {
        RequireInputFile(o->Applied, "calibration input file", kMaxAppliedFileBytes);
        // Every layout takes at least six lines of text: anything less is found before the board is driven.
        const auto lines = calibration::ReadInputLines(o->Applied, kTwoChipLines);
        const std::string name = "calibration input file '" + o->Applied + "' ";
        if (!lines) throw UsageError{name + "cannot be read"};
        if (lines->empty()) throw UsageError{name + "is empty"};
        if (lines->size() < kSingleChipLines)
            throw UsageError{name + "has " + std::to_string(lines->size()) + (lines->size() == 1 ? " line" : " lines") +
                             ": a single-chip pack takes 6, a two-chip pack 12"};
        for (std::size_t i = 0; i < lines->size(); ++i)
            if (std::any_of((*lines)[i].begin(), (*lines)[i].end(),
                            [](char c) { return (c >= 0 && c < ' ' && c != '\t') || c == 0x7F; }))
                throw UsageError{name + "is not text: line " + std::to_string(i + 1) + " holds control characters"};
        request.AppliedFile = o->Applied;
        request.Cells = o->Cells;
        request.MaxOffsetMv = o->MaxOffset;
        request.Partition = ParsePartition(o->Partition, o->PartitionGiven->count() > 0);
        request.ConfigFile = o->SaveConfig;
    });
}

}  // namespace kelvaro::cli::detail
