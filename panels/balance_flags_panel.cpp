/*
 * Shows and changes the cell-balance bits, the user flags and the maximum number of balanced
 * cells, and sends the sleep command. The Init methods read the registers into byte copies and set
 * the boxes from them; the toggles later change one bit in a copy and write the whole byte, so
 * they depend on an earlier successful read. The cell maximum lives in the shared
 * FirmwareParameters, not in the panel. Failed reads and writes are reported through the prompt,
 * and each method then decides what state it keeps.
 */
#include "panels/balance_flags_panel.h"

#include <algorithm>

#include "board_writes/controller_writes.h"
#include "core/state.h"
#include "panels/panel_messages.h"

namespace kelvaro::panels {

namespace {

// Cell boxes by chip row and cell 1 to 7 (the companion's and the main CB7 are hidden).
constexpr std::array<std::array<ControlId, kBalanceCells>, 2> kCellBoxes = {{
    {ControlId::MainCb1, ControlId::MainCb2, ControlId::MainCb3, ControlId::MainCb4, ControlId::MainCb5,
     ControlId::MainCb6, ControlId::MainCb7},
    {ControlId::CompanionCb1, ControlId::CompanionCb2, ControlId::CompanionCb3, ControlId::CompanionCb4,
     ControlId::CompanionCb5, ControlId::CompanionCb6, ControlId::CompanionCb7},
}};

// Ties a box to its place in a chip register. `bit` is a mask, not a bit number, and two flags
// share each register.
struct UserFlagBit {
    ControlId box;
    uint16_t reg;
    uint8_t bit;
    const char* writeFailedText;
};

// The position in this array is the flag number that ToggleUserFlag and UserFlagCopy take, so the
// order must stay.
constexpr std::array<UserFlagBit, kUserFlags> kUserFlagBits = {{
    {ControlId::UserFlag0, chip::AnalogOut, chip::AnalogOut_UserFlag0, kWriteAnalogOutFailedText},
    {ControlId::UserFlag1, chip::AnalogOut, chip::AnalogOut_UserFlag1, kWriteAnalogOutFailedText},
    {ControlId::UserFlag2, chip::WriteEnable, chip::WriteEnable_UserFlag2, kWriteWriteEnableFailedText},
    {ControlId::UserFlag3, chip::WriteEnable, chip::WriteEnable_UserFlag3, kWriteWriteEnableFailedText},
}};

// Leaves the other bits alone: 05H with mask 04H cleared gives 01H. The casts are there because
// the bit operators work on int.
uint8_t WithBit(uint8_t value, uint8_t bit, bool set) {
    return set ? static_cast<uint8_t>(value | bit) : static_cast<uint8_t>(value & ~bit);
}

}  // namespace

BalanceFlagsPanel::BalanceFlagsPanel(Services& services, MainWindowView& view, PanelState& panels, Owner owner,
                                     std::function<void()> patchImage)
    : s_(services), view_(view), panels_(panels), owner_(owner), patchImage_(std::move(patchImage)) {}

// Boxes of a missing chip are disabled first, then the chips are read, and the controller's values
// come last and only in relay mode. A failed controller read ends the method, so the values after
// it are not fetched.
void BalanceFlagsPanel::InitCellBalance() {
    const LinkState& link = s_.State.LinkState;
    if (!link.ChipPresent())
        for (ControlId box : kCellBoxes[0]) view_.Enable(box, false);
    if (!link.CompanionPresent)
        for (ControlId box : kCellBoxes[1]) view_.Enable(box, false);
    if (!link.ChipPresent()) {
        view_.Enable(ControlId::CellRefresh, false);
    } else {
        // A starting choice; in relay mode the controller's own count replaces it at the end, if
        // it can be read.
        view_.Select(ControlId::MaxList, kStartMaxCellItem);
        CellBalanceRefresh();
    }

    if (!link.RelayMode) {
        for (ControlId box : {ControlId::EnableCbCharge, ControlId::EnableCbDischarge, ControlId::ChargerConnect})
            view_.Enable(box, false);
        return;
    }
    if (!s_.Board.ReadByte(Controller, ctrl::CHARGER_CONNECT, chargerConnect_)) {
        s_.Prompt.Tell(owner_, kChargerConnectReadFailedText);
        return;
    }
    view_.SetChecked(ControlId::ChargerConnect, chargerConnect_ != 0);

    // A reference into the shared state, so the read fills the kept parameter directly.
    uint8_t& maxCells = s_.State.FirmwareParameters.CB_MAXCELLNUM;
    if (!s_.Board.ReadByte(Controller, ctrl::CB_MAXCELLNUM, maxCells)) {
        s_.Prompt.Tell(owner_, kMaxCellNumReadFailedText);
        return;
    }
    // The list counts from 0 and the register from 1: a count of 3 selects item 2.
    view_.Select(ControlId::MaxList, static_cast<int>(maxCells) - 1);
}

void BalanceFlagsPanel::CellBalanceRefresh() {
    const LinkState& link = s_.State.LinkState;
    // After a failed main chip read the companion is not tried, so the user gets one message.
    // Without a main chip the companion is still read.
    if (link.ChipPresent() && !RefreshChip(Main)) return;
    if (link.CompanionPresent) RefreshChip(Companion);
}

// One register byte is split into the flags and boxes of that chip. On failure these stay as they
// were, and PollFault is set in the shared panel state.
bool BalanceFlagsPanel::RefreshChip(DeviceIndex chip) {
    const size_t row = Row(chip);
    if (!s_.Board.ReadByte(chip, chip::CellBalance, balanceCopy_[row])) {
        s_.Prompt.Tell(owner_, kRegisterReadFailedText);
        panels_.PollFault = true;
        return false;
    }
    for (int cell = 1; cell <= kBalanceCells; ++cell) {
        const bool on = (balanceCopy_[row] & chip::CellBalanceBit(cell)) != 0;
        balance_[row][static_cast<size_t>(cell - 1)] = on;
        view_.SetChecked(kCellBoxes[row][static_cast<size_t>(cell - 1)], on);
    }
    return true;
}

// Works on the main chip only, hence row 0. Cells are numbered from 1, the arrays from 0.
void BalanceFlagsPanel::ToggleCell(int cell) {
    if (!s_.State.LinkState.ChipPresent() || cell < 1 || cell > kBalanceCells) return;
    bool& on = balance_[0][static_cast<size_t>(cell - 1)];
    // Built from the copy, not a fresh read.
    const uint8_t value = WithBit(balanceCopy_[0], chip::CellBalanceBit(cell), !on);
    if (!s_.Board.WriteByte(Main, chip::CellBalance, value)) {
        s_.Prompt.Tell(owner_, kRegisterWriteFailedText);
        return;
    }
    // Flag and copy change only after the write succeeded, so after a failure both still match the
    // last value known to be in the chip.
    on = !on;
    balanceCopy_[0] = value;
    EnforceMaxCells(Main);
}

void BalanceFlagsPanel::EnforceMaxCells(DeviceIndex chip) {
    const int selection = view_.Selection(ControlId::MaxList);
    // Item 2 means a maximum of 3; no selection gives 0, which stands for no limit and is stored
    // as such.
    const int maximum = selection >= 0 ? selection + 1 : 0;
    s_.State.FirmwareParameters.CB_MAXCELLNUM = static_cast<uint8_t>(maximum);

    const size_t row = Row(chip);
    const auto& flags = balance_[row];
    const int count = static_cast<int>(std::count(flags.begin(), flags.end(), true));
    // Without a maximum there is no limit: holding the boxes to the set ones
    // would then disable every box once all cells are off, for good.
    const bool atLimit = maximum > 0 && count == maximum;
    // At the limit only clear boxes are disabled, so a set one can still be switched off. With a
    // maximum of 3 and three cells on, four boxes lock; switching one off makes the count 2 and
    // frees them all.
    for (size_t i = 0; i < flags.size(); ++i) view_.Enable(kCellBoxes[row][i], !atLimit || flags[i]);
}

void BalanceFlagsPanel::MaxCellsChanged() {
    const int selection = view_.Selection(ControlId::MaxList);
    if (selection < 0) return;  // typed text: only a selection counts
    uint8_t& maxCells = s_.State.FirmwareParameters.CB_MAXCELLNUM;
    // Kept in every mode and before the write, so the new maximum stays in FirmwareParameters even
    // when the controller write fails; outside relay mode nothing is sent.
    maxCells = static_cast<uint8_t>(selection + 1);
    if (s_.State.LinkState.RelayMode && !board_writes::WriteParameter(s_.Board, ctrl::CB_MAXCELLNUM, 1, maxCells))
        s_.Prompt.Tell(owner_, kMaxCellNumWriteFailedText);
}

void BalanceFlagsPanel::InitUserFlags() {
    if (!s_.State.LinkState.ChipPresent()) {
        for (const UserFlagBit& f : kUserFlagBits) view_.Enable(f.box, false);
        return;
    }
    if (!s_.Board.ReadByte(Main, chip::AnalogOut, analogOut_)) {
        s_.Prompt.Tell(owner_, kReadAnalogOutFailedText);
        return;
    }
    if (!s_.Board.ReadByte(Main, chip::WriteEnable, writeEnable_)) {
        s_.Prompt.Tell(owner_, kReadWriteEnableFailedText);
        return;
    }
    // The flags are taken only with the boxes: were flags 0 and 1 set from 03H
    // while 08H failed, their boxes would stay clear, and every later click
    // would leave box and chip bit inverted for the rest of the run.
    for (size_t k = 0; k < kUserFlagBits.size(); ++k) {
        userFlags_[k] = (UserFlagCopy(static_cast<int>(k)) & kUserFlagBits[k].bit) != 0;
        view_.SetChecked(kUserFlagBits[k].box, userFlags_[k]);
    }
}

// Returns a reference so that ToggleUserFlag changes the copy in place. The index is not checked
// here; callers pass 0 to kUserFlags - 1.
uint8_t& BalanceFlagsPanel::UserFlagCopy(int flag) {
    return kUserFlagBits[static_cast<size_t>(flag)].reg == chip::AnalogOut ? analogOut_ : writeEnable_;
}

void BalanceFlagsPanel::ToggleUserFlag(int flag) {
    if (flag < 0 || flag >= kUserFlags) return;
    const UserFlagBit& f = kUserFlagBits[static_cast<size_t>(flag)];
    // The flag follows the box's own check mark, whatever the write does.
    bool& on = userFlags_[static_cast<size_t>(flag)];
    on = !on;
    uint8_t& copy = UserFlagCopy(flag);
    // Unlike ToggleCell, the copy is changed before the write and not put back on failure, so the
    // next write to the same register carries this bit too.
    copy = WithBit(copy, f.bit, on);
    if (!s_.Board.WriteByte(Main, f.reg, copy)) s_.Prompt.Tell(owner_, f.writeFailedText);
}

void BalanceFlagsPanel::Sleep() {
    if (!s_.Board.WriteByte(Controller, ctrl::Sleep, ctrl::SleepCommand)) s_.Prompt.Tell(owner_, kSleepFailedText);
}

// The box state goes into the shared panel state before the callback runs, so it is current while
// the image is patched. With an empty callback only that state is updated.
void BalanceFlagsPanel::WriteToFlash() {
    // Not a panel operation: polling goes on while the patch's file dialogs are open.
    panels_.LoadMonitor = view_.IsChecked(ControlId::EnableLoadMonitor);
    if (patchImage_) patchImage_();
}

}  // namespace kelvaro::panels
