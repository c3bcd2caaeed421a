/*
 * Moves the Pack page's parameters between the page's controls, the values kept in services_.State
 * and the controller's registers. Read and Write turn a button pair into one or two parameter
 * groups, and ReadGroup and WriteGroup pick the path a group needs. Most groups are read from
 * register to kept block to field text, and written by checking the text, storing the count and
 * sending what was stored. The cell scan delay and the power management on-time go directly
 * between field and register. Failed writes and values out of range reach the user through Tell.
 */
#include "pages/pack/pack_logic.h"

#include <cstdint>
#include <span>

#include "board_writes/controller_writes.h"
#include "link/registers.h"
#include "pages/pack/field_number.h"
#include "pages/pack/pack_messages.h"

namespace kelvaro::pack {
namespace {

using Block = FirmwareParameterBlock;

// The group's parameters in page order; the partition and the Enable CB flags have no group.
template <typename F>
void ForEachOf(ParameterGroup group, F&& f) {
    // Filters the whole table, so a group's parameters need not stand next to each other.
    for (const ParameterDescriptor& p : ParameterTable())
        if (p.group == group) f(p);
}

}  // namespace

PackLogic::PackLogic(Services& services, PackView& view, Owner owner)
    : services_(services), view_(view), owner_(owner) {}

void PackLogic::Tell(const char* text) {
    services_.Prompt.Tell(owner_, text);
}

void PackLogic::ReadGroup(ParameterGroup group) {
    // These two groups have paths of their own: the loop below keeps each count in the block,
    // which their fields do not use.
    if (group == ParameterGroup::VoltageMonitor) return ReadVoltageMonitor();
    if (group == ParameterGroup::PowerManagement) return ReadPowerManagement();
    Block& block = services_.State.FirmwareParameters;
    ForEachOf(group, [&](const ParameterDescriptor& p) {
        // Starts as the kept value, so a failed read keeps and shows it.
        uint8_t bytes[2] = {};
        CountToBytes(KeptCount(block, p), p, bytes);
        // bytes holds two, so p.width must be 1 or 2 for a group that takes this path.
        if (services_.Board.ReadRegister(Controller, p.reg, p.width, bytes))
            StoreCount(block, p, CountFromBytes(p, bytes));
        // Shows the block's count, so page and block agree afterwards; text typed but not written
        // is replaced.
        view_.SetFieldText(static_cast<PackField>(p.field), FormatCount(p, KeptCount(block, p)));
    });
}

void PackLogic::ReadVoltageMonitor() {
    const ParameterDescriptor& scanDelay = ParameterOf(PackField::CellScanDelay);
    uint8_t delay = 0;
    // The delay goes to the field alone; a failed read leaves the text as it was.
    if (services_.Board.ReadByte(Controller, scanDelay.reg, delay))
        view_.SetFieldText(PackField::CellScanDelay, FormatCount(scanDelay, delay));
    ProgramState& state = services_.State;
    uint8_t& partition = state.FirmwareParameters.CellPartition;
    // One register byte holds both partitions, so a single read serves both lists.
    services_.Board.ReadByte(Controller, ctrl::CellPartition, partition);
    state.MainCellPartition = ctrl::MainPartitionOf(partition);
    view_.SelectItem(PartitionList::Main, state.MainCellPartition);
    state.CompanionCellPartition = ctrl::CompanionPartitionOf(partition);
    view_.SelectItem(PartitionList::Companion, state.CompanionCellPartition);
}

void PackLogic::ReadPowerManagement() {
    const ParameterDescriptor& onTimeParameter = ParameterOf(PackField::PowerManagementOnTime);
    uint8_t onTime = 0;
    if (services_.Board.ReadByte(Controller, onTimeParameter.reg, onTime))
        view_.SetFieldText(PackField::PowerManagementOnTime, FormatCount(onTimeParameter, onTime));
}

void PackLogic::WriteGroup(ParameterGroup group) {
    switch (group) {
        case ParameterGroup::VoltageMonitor:
            return WriteVoltageMonitor();
        case ParameterGroup::OverVoltage:
        case ParameterGroup::UnderVoltage:
            return WriteVoltageGroup(group);
        case ParameterGroup::PowerManagement:
            return WritePowerManagement();
        default:
            return WriteImmediateGroup(group);
    }
}

void PackLogic::WriteVoltageMonitor() {
    const ParameterDescriptor& scanDelay = ParameterOf(PackField::CellScanDelay);
    const TakenCount delay = TakeFieldText(scanDelay, view_.FieldText(PackField::CellScanDelay));
    // A delay out of range ends the call before the partition is touched. A skipped delay, or one
    // whose write failed, does not: the partition is still handled.
    if (delay.outcome == Outcome::OutOfRange) {
        Tell(scanDelay.rangeMessage);
        return;
    }
    if (delay.outcome == Outcome::Accepted &&
        !board_writes::WriteParameter(services_.Board, scanDelay.reg, scanDelay.width, delay.count))
        Tell(scanDelay.failMessage);
    ProgramState& state = services_.State;
    state.MainCellPartition = view_.SelectedItem(PartitionList::Main);
    // A negative item stands for no choice. The delay may already be on the board at this point.
    if (state.MainCellPartition < 0) {
        Tell(msg::PickMainPartition);
        return;
    }
    state.CompanionCellPartition = view_.SelectedItem(PartitionList::Companion);
    if (state.CompanionCellPartition < 0) {
        Tell(msg::PickCompanionPartition);
        return;
    }
    // 0 and 0 is left as the lists show it, without a word.
    if (board_writes::WritePartition(services_.Board, state, state.MainCellPartition, state.CompanionCellPartition) ==
        board_writes::PartitionWrite::Failed)
        Tell(msg::WriteCellPartitionFailed);
}

// Stores and writes one parameter before looking at the next, so an out-of-range third field
// leaves the first two already sent. A failed write is told and the loop goes on.
void PackLogic::WriteImmediateGroup(ParameterGroup group) {
    Block& block = services_.State.FirmwareParameters;
    for (const ParameterDescriptor& p : ParameterTable()) {
        if (p.group != group) continue;
        const TakenCount taken = TakeFieldText(p, view_.FieldText(static_cast<PackField>(p.field)));
        if (taken.outcome == Outcome::Skipped) continue;
        if (taken.outcome == Outcome::OutOfRange) {
            Tell(p.rangeMessage);
            return;
        }
        StoreCount(block, p, taken.count);
        // Sends the count as read back from the block, so the board gets what was stored.
        if (!board_writes::WriteParameter(services_.Board, p.reg, p.width, KeptCount(block, p))) Tell(p.failMessage);
    }
}

void PackLogic::WriteVoltageGroup(ParameterGroup group) {
    Block& block = services_.State.FirmwareParameters;
    // All fields first: one bad value writes nothing, though the ones before it stay stored.
    for (const ParameterDescriptor& p : ParameterTable()) {
        if (p.group != group) continue;
        const TakenCount taken = TakeFieldText(p, view_.FieldText(static_cast<PackField>(p.field)));
        if (taken.outcome == Outcome::OutOfRange) {
            Tell(p.rangeMessage);
            return;
        }
        if (taken.outcome == Outcome::Accepted) StoreCount(block, p, taken.count);
    }
    // Writes the whole group, including skipped fields, which go out with their kept counts. A
    // failed write does not hold back the ones after it.
    ForEachOf(group, [&](const ParameterDescriptor& p) {
        if (!board_writes::WriteParameter(services_.Board, p.reg, p.width, KeptCount(block, p))) Tell(p.failMessage);
    });
}

// Sends the count taken from the text without keeping it in the block.
void PackLogic::WritePowerManagement() {
    const ParameterDescriptor& p = ParameterOf(PackField::PowerManagementOnTime);
    const TakenCount onTime = TakeFieldText(p, view_.FieldText(PackField::PowerManagementOnTime));
    if (onTime.outcome == Outcome::Skipped) return;
    if (onTime.outcome == Outcome::OutOfRange) {
        Tell(p.rangeMessage);
        return;
    }
    if (!board_writes::WriteParameter(services_.Board, p.reg, p.width, onTime.count)) Tell(p.failMessage);
}

void PackLogic::Read(ButtonPair pair) {
    switch (pair) {
        case ButtonPair::VoltageAndTemperature:
            ReadGroup(ParameterGroup::VoltageMonitor);
            ReadGroup(ParameterGroup::TemperatureControl);
            break;
        case ButtonPair::OverCurrent:
            ReadGroup(ParameterGroup::LoadMonitor);
            ReadGroup(ParameterGroup::Charge);
            break;
        case ButtonPair::VoltageControl:
            ReadGroup(ParameterGroup::OverVoltage);
            ReadGroup(ParameterGroup::UnderVoltage);
            break;
        case ButtonPair::CellBalance:
            ReadGroup(ParameterGroup::CellBalance);
            break;
        case ButtonPair::PowerManagement:
            ReadGroup(ParameterGroup::PowerManagement);
            break;
    }
}

// The groups of a pair do not depend on each other: WriteGroup returns nothing, so after a bad
// over-voltage value, which keeps its whole group from being written, the under-voltage group
// still gets its turn.
void PackLogic::Write(ButtonPair pair) {
    switch (pair) {
        case ButtonPair::VoltageAndTemperature:
            WriteGroup(ParameterGroup::VoltageMonitor);
            WriteGroup(ParameterGroup::TemperatureControl);
            break;
        case ButtonPair::OverCurrent:
            WriteGroup(ParameterGroup::LoadMonitor);
            WriteGroup(ParameterGroup::Charge);
            break;
        case ButtonPair::VoltageControl:
            WriteGroup(ParameterGroup::OverVoltage);
            WriteGroup(ParameterGroup::UnderVoltage);
            break;
        case ButtonPair::CellBalance:
            WriteGroup(ParameterGroup::CellBalance);
            break;
        case ButtonPair::PowerManagement:
            WriteGroup(ParameterGroup::PowerManagement);
            break;
    }
}

// Keeps the choice without sending it; WriteVoltageMonitor reads the lists again when it writes.
void PackLogic::SelectPartition(PartitionList list, int index) {
    (list == PartitionList::Main ? services_.State.MainCellPartition : services_.State.CompanionCellPartition) = index;
}

void PackLogic::ToggleEnable(EnableBox box) {
    const bool charge = box == EnableBox::Charge;
    Block& block = services_.State.FirmwareParameters;
    uint8_t& kept = charge ? block.CB_ENABLE_CHARGE : block.CB_ENABLE_DISCHARGE;
    // Flips the kept flag without asking the check box. Any nonzero value counts as on: 0 becomes
    // 1, while 1 or 5 becomes 0.
    kept = kept == 0 ? 1 : 0;
    if (!board_writes::WriteParameter(services_.Board, charge ? ctrl::CB_ENABLE_CHARGE : ctrl::CB_ENABLE_DISCHARGE, 1,
                                      kept))
        Tell(charge ? msg::WriteEnableChargeFailed : msg::WriteEnableDischargeFailed);
}

void PackLogic::UpdateForArrangement() {
    // Without relay mode these four pairs are switched off and no register is read. Power
    // Management is not in the list, so its buttons are left as they are.
    if (!services_.State.LinkState.RelayMode) {
        for (ButtonPair pair : {ButtonPair::VoltageAndTemperature, ButtonPair::VoltageControl, ButtonPair::OverCurrent,
                                ButtonPair::CellBalance})
            view_.EnableButtons(pair, false);
        return;
    }
    RefreshEnableBoxes();
}

// Reads straight into the block. A failed charge read ends the call before the discharge flag is
// read, so at most one message appears.
void PackLogic::RefreshEnableBoxes() {
    Block& block = services_.State.FirmwareParameters;
    if (!services_.Board.ReadByte(Controller, ctrl::CB_ENABLE_CHARGE, block.CB_ENABLE_CHARGE)) {
        Tell(msg::ReadEnableChargeFailed);
        return;
    }
    // Only 0 and 1 map to a box state; after reading a byte such as 255 the box is left as it was.
    if (block.CB_ENABLE_CHARGE <= 1) view_.SetBoxChecked(EnableBox::Charge, block.CB_ENABLE_CHARGE == 1);
    if (!services_.Board.ReadByte(Controller, ctrl::CB_ENABLE_DISCHARGE, block.CB_ENABLE_DISCHARGE)) {
        Tell(msg::ReadEnableDischargeFailed);
        return;
    }
    if (block.CB_ENABLE_DISCHARGE <= 1) view_.SetBoxChecked(EnableBox::Discharge, block.CB_ENABLE_DISCHARGE == 1);
}

}  // namespace kelvaro::pack
