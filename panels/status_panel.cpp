/*
 * Turns the chips' status bits into lamps and button colours, and writes FET and load monitor
 * changes back to the main chip. StatusRefresh reads the main chip, draws it through
 * UpdateStatusLamps, then goes on to the companion if present, the current directions and the
 * firmware version; a failure leaves the later parts as they were. A failed chip read sets the
 * shared PollFault silently, while a failed controller read only prompts. Over-current and
 * short-circuit lamps are held in latches_ until ResetOverCurrent, and the FET toggles start from
 * the state last shown.
 */
#include "panels/status_panel.h"

#include "core/state.h"
#include "link/firmware_line.h"
#include "panels/panel_messages.h"

namespace kelvaro::panels {

namespace {

// Ties a lamp to the bit that latches it. An entry's position in the table below is also its index
// in latches_.
struct LatchedLamp {
    ControlId lamp;
    uint8_t bit;  // of register 01H
};

// In the order the refresh evaluates them.
constexpr std::array<LatchedLamp, 3> kLatchedLamps = {{
    {ControlId::LampShortCircuit, chip::Status1_ShortCircuit},
    {ControlId::LampDischargeOverCurrent, chip::Status1_DischargeOverCurrent},
    {ControlId::LampChargeOverCurrent, chip::Status1_ChargeOverCurrent},
}};

constexpr std::array<ControlId, 9> kAllLamps = {
    ControlId::LampWakeUp,
    ControlId::LampExtOverTemp,
    ControlId::LampIntOverTemp,
    ControlId::LampLoadFail,
    ControlId::LampShortCircuit,
    ControlId::LampDischargeOverCurrent,
    ControlId::LampChargeOverCurrent,
    ControlId::CompanionLampWakeUp,
    ControlId::CompanionLampIntOverTemp,
};

}  // namespace

// 0 and 1 pass through as the index; a byte such as 7 gives 2, the start look.
uint32_t DirectionColorIndex(uint8_t direction) {
    return direction <= 1 ? direction : kUnknownColorIndex;
}

StatusPanel::StatusPanel(Services& services, MainWindowView& view, PanelState& panels, Owner owner)
    : s_(services), view_(view), panels_(panels), owner_(owner) {}

// These copies stand until a refresh reads register 00H again.
void StatusPanel::TakeDetectedStatus(const DetectedStatus& detected) {
    main0_ = detected.MainStatus0;
    companion0_ = detected.CompanionStatus0;
}

void StatusPanel::InitFetButtons() {
    if (!s_.State.LinkState.ChipPresent()) {
        view_.Enable(ControlId::Dfet, false);
        view_.Enable(ControlId::Cfet, false);
        return;
    }
    if (!s_.Board.ReadByte(Main, chip::FetControl, main4_)) {
        s_.Prompt.Tell(owner_, kRegisterReadFailedText);
        return;
    }
    // Index 0 (off) is red and index 1 (on) is green; the bools passed to SetColorIndex below
    // convert to just these two.
    view_.SetStateColors(ControlId::Dfet, kRed, kGreen);
    view_.SetStateColors(ControlId::Cfet, kRed, kGreen);
    dfetOn_ = (main4_ & chip::Fet_Discharge) != 0;
    cfetOn_ = (main4_ & chip::Fet_Charge) != 0;
    view_.SetColorIndex(ControlId::Cfet, cfetOn_);
    view_.SetColorIndex(ControlId::Dfet, dfetOn_);
}

// Lamps are configured before the refresh, because configuring turns them grey and would wipe the
// colours it sets. Without an open adapter and a chip they stay grey, and the controls listed
// below are disabled.
void StatusPanel::InitStatusLamps() {
    latches_ = {};
    for (ControlId lamp : kAllLamps) view_.ConfigureStatusLamp(lamp);
    const LinkState& link = s_.State.LinkState;
    if (link.AdapterOpen && link.ChipPresent()) {
        StatusRefresh();
        return;
    }
    for (ControlId id : {ControlId::ResetOverCurrent, ControlId::EnableLoadMonitor, ControlId::StatusRefresh,
                         ControlId::Discharging, ControlId::Charging})
        view_.Enable(id, false);
}

void StatusPanel::StatusRefresh() {
    // Hands what this refresh read to the sink on every way out.
    struct Report {
        ReadingsSink* sink;
        StatusReadings taken;
        // Runs at each return of StatusRefresh, so a sink gets one report per refresh; fields that
        // were not reached keep their defaults.
        ~Report() {
            if (sink) sink->OnStatusReadings(taken);
        }
    } report{sink_, {}};

    // The first failed read skips the others, and no lamp is redrawn from a partial set.
    if (!s_.Board.ReadByte(Main, chip::Status0, main0_) || !s_.Board.ReadByte(Main, chip::Status1, main1_) ||
        !s_.Board.ReadByte(Main, chip::FetControl, main4_)) {
        panels_.PollFault = true;
        return;
    }
    // Must come before the report is filled: it updates latches_, dfetOn_ and cfetOn_, which are
    // copied below.
    UpdateStatusLamps(main0_, main1_, main4_);
    auto& lamps = report.taken.Lamps;
    lamps[0] = (main0_ & chip::Status0_WakeUpActive) != 0;
    lamps[1] = (main1_ & chip::Status1_ExtOverTemp) != 0;
    lamps[2] = (main1_ & chip::Status1_IntOverTemp) != 0;
    lamps[3] = (main1_ & chip::Status1_LoadFail) != 0;
    // Entries 4 to 6 follow the latch order, so latches_[1], discharge over-current, lands in
    // lamps[5].
    for (size_t i = 0; i < latches_.size(); ++i) lamps[4 + i] = latches_[i];  // a latched lamp shows red
    report.taken.Dfet = dfetOn_;
    report.taken.Cfet = cfetOn_;

    if (s_.State.LinkState.CompanionPresent) {
        if (!s_.Board.ReadByte(Companion, chip::Status0, companion0_) ||
            !s_.Board.ReadByte(Companion, chip::Status1, companion1_)) {
            // The main chip's part of the report is already filled and still reaches the sink; the
            // controller is not read.
            panels_.PollFault = true;
            return;
        }
        ShowBit(ControlId::CompanionLampWakeUp, companion0_, chip::Status0_WakeUpActive);
        ShowBit(ControlId::CompanionLampIntOverTemp, companion1_, chip::Status1_IntOverTemp);
    }

    // Controller failures are reported but do not end automatic polling.
    std::array<uint8_t, 2> directions{};
    // Read into a local array, so directions_ changes only after a successful read.
    if (!s_.Board.ReadRegister(Controller, ctrl::CurrentDirections, 2, directions.data())) {
        s_.Prompt.Tell(owner_, kDirectionsReadFailedText);
        return;
    }
    directions_ = directions;
    report.taken.Discharging = directions_[0];
    report.taken.Charging = directions_[1];
    view_.SetStateColors(ControlId::Discharging, kWhite, kGreen);
    view_.SetStateColors(ControlId::Charging, kWhite, kGreen);
    view_.SetColorIndex(ControlId::Discharging, DirectionColorIndex(directions_[0]));
    view_.SetColorIndex(ControlId::Charging, DirectionColorIndex(directions_[1]));

    std::array<uint8_t, 2> version{};
    if (!s_.Board.ReadRegister(Controller, ctrl::FirmwareVersion, 2, version.data())) {
        s_.Prompt.Tell(owner_, kFirmwareReadFailedText);
        return;
    }
    view_.SetFirmwareLine(FormatFirmwareLine(version[0], version[1]));
}

void StatusPanel::UpdateStatusLamps(uint8_t r0, uint8_t r1, uint8_t r4) {
    ShowBit(ControlId::LampWakeUp, r0, chip::Status0_WakeUpActive);
    ShowBit(ControlId::LampExtOverTemp, r1, chip::Status1_ExtOverTemp);
    ShowBit(ControlId::LampIntOverTemp, r1, chip::Status1_IntOverTemp);
    ShowBit(ControlId::LampLoadFail, r1, chip::Status1_LoadFail);

    // With the load monitor on, a cleared load fail releases the latches, so
    // a fault still present turns red again below.
    if (!(r1 & chip::Status1_LoadFail) && panels_.LoadMonitor) ResetOverCurrent();

    // A short circuit seen in one refresh and gone in the next keeps its lamp red, because
    // latches_[0] skips the redraw. If the reset above has just run, the lamp follows the current
    // bit again.
    for (size_t i = 0; i < kLatchedLamps.size(); ++i) {
        if (latches_[i]) continue;  // stays red until reset
        ShowBit(kLatchedLamps[i].lamp, r1, kLatchedLamps[i].bit);
        if (r1 & kLatchedLamps[i].bit) latches_[i] = true;
    }
    // Set after the loop, since the reset above may have disabled the button while a fault still
    // present has latched again.
    view_.Enable(ControlId::ResetOverCurrent, AnyLatch());

    main4_ = r4;
    ShowFets();
}

// Changes only the window and the latches, not the chip. A bit still set in register 01H turns its
// lamp red again at the next update.
void StatusPanel::ResetOverCurrent() {
    for (const LatchedLamp& l : kLatchedLamps) view_.SetLampState(l.lamp, LampState::Green);
    latches_ = {};
    view_.Enable(ControlId::ResetOverCurrent, false);
}

// Reads the register afresh so the other bits survive the write. For a bit of 0x02 with `on` true,
// 0x83 read becomes 0x81 written. `on` refers to dfetOn_ or cfetOn_ and flips only after the write
// succeeded, so a failure leaves the button as shown.
void StatusPanel::ToggleFet(uint8_t bit, bool& on, ControlId button) {
    if (!s_.Board.ReadByte(Main, chip::FetControl, main4_)) {
        s_.Prompt.Tell(owner_, kRegisterReadFailedText);
        return;
    }
    // From the state shown, not the bit just read.
    main4_ = on ? static_cast<uint8_t>(main4_ & ~bit) : static_cast<uint8_t>(main4_ | bit);
    if (!s_.Board.WriteByte(Main, chip::FetControl, main4_)) {
        s_.Prompt.Tell(owner_, kRegisterWriteFailedText);
        return;
    }
    on = !on;
    view_.SetColorIndex(button, on);
}

// The shared flag, not the bit just read, picks the direction, and the fresh read keeps the FET
// bits. UpdateStatusLamps uses the same flag to decide whether a cleared load fail releases the
// latches.
void StatusPanel::ToggleLoadMonitor() {
    uint8_t value = 0;
    if (!s_.Board.ReadByte(Main, chip::FetControl, value)) {
        s_.Prompt.Tell(owner_, kRegisterReadFailedText);
        return;
    }
    value = panels_.LoadMonitor ? static_cast<uint8_t>(value & ~chip::Fet_LoadMonitor)
                                : static_cast<uint8_t>(value | chip::Fet_LoadMonitor);
    if (!s_.Board.WriteByte(Main, chip::FetControl, value)) {
        s_.Prompt.Tell(owner_, kRegisterWriteFailedText);
        return;
    }
    panels_.LoadMonitor = !panels_.LoadMonitor;
}

void StatusPanel::ShowBit(ControlId lamp, uint8_t value, uint8_t bit) {
    view_.SetLampState(lamp, (value & bit) ? LampState::Red : LampState::Green);
}

// Takes both states from the register copy, so if the chip has switched a FET off, the button
// shows it and the next click switches it on.
void StatusPanel::ShowFets() {
    cfetOn_ = (main4_ & chip::Fet_Charge) != 0;
    dfetOn_ = (main4_ & chip::Fet_Discharge) != 0;
    view_.SetColorIndex(ControlId::Cfet, cfetOn_);
    view_.SetColorIndex(ControlId::Dfet, dfetOn_);
}

}  // namespace kelvaro::panels
