// `detect`: what answers on the board, and the firmware line.
#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>

#include "cli/registration.h"
#include "cli/session.h"
#include "link/firmware_line.h"
#include "panels/main_window_panels.h"
#include "panels/panel_messages.h"

namespace kelvaro::cli::detail {

// Direct only when a chip answered directly; a board where nothing answers has none.
std::string ArrangementText(const LinkState& link) {
    // The adapter is tested first, so RelayMode does not matter while none is open.
    if (!link.AdapterOpen) return "none";
    if (link.RelayMode) return "relay";
    return link.ChipPresent() ? "direct" : "none";
}

std::string PackText(const LinkState& link) {
    // Two-chip is tested first and wins if both flags are set.
    if (link.TwoChipPack) return "two-chip";
    if (link.SingleChipPack) return "single-chip";
    return "none";
}

// The report is built before the chip is required, so a board without one still gets its adapter,
// arrangement and pack lines, with both firmware keys null.
int RunDetect(Session& s, const Request& r) {
    s.Detect();
    // Detection and settling both come before the report reads the link state, so the text and the
    // JSON describe the same settled arrangement.
    s.SettleArrangement();
    const LinkState& link = s.State().LinkState;
    Json json{{"command", "detect"},    {"adapter", link.AdapterOpen != 0}, {"arrangement", ArrangementText(link)},
              {"pack", PackText(link)}, {"QV7731", link.ChipPresent()},     {"QV5533", link.CompanionPresent != 0},
              {"firmware", nullptr},    {"firmwareBytes", nullptr}};
    std::ostringstream text;
    text << "adapter: " << (link.AdapterOpen ? "open" : "none") << "\n"
         << "arrangement: " << ArrangementText(link) << "\n"
         << "pack: " << PackText(link) << "\n"
         << "QV7731: " << (link.ChipPresent() ? "found" : "not found") << "\n"
         << "QV5533: " << (link.CompanionPresent ? "present" : "not present") << "\n";
    if (s.RequireChip()) {
        // The status refresh's read of the controller's version.
        std::array<uint8_t, 2> version{};
        // Reads two bytes in one call. If that fails, both firmware keys stay null, the text has
        // no firmware line and the user is told.
        if (s.Svc().Board.ReadRegister(Controller, ctrl::FirmwareVersion, 2, version.data())) {
            const std::string line = FormatFirmwareLine(version[0], version[1]);
            json["firmware"] = line;
            // Gives the raw bytes as a two-element array beside the formatted line.
            json["firmwareBytes"] = {version[0], version[1]};
            text << "firmware: " << line << "\n";
        } else {
            s.Prompt().Tell(kNoOwner, panels::kFirmwareReadFailedText);
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

void RegisterDetect(CLI::App& app, CommandTable& table) {
    // Detect has no options of its own, so no callback is needed to fill the request.
    table.Add(app.add_subcommand("detect", "Arrangement, chips found, companion, firmware version"), Command::Detect);
}

}  // namespace kelvaro::cli::detail
