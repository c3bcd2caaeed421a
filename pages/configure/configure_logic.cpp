/*
 * Moves the two protection registers between the chip, one pair of bytes in memory and the window.
 * A refresh reads both bytes into current_ and paints them; Write goes the other way, encoding the
 * window's choices into current_ before the bus write. Save Default and Recall Default copy
 * between current_ and default_, so StartUp has to run first to fill both.
 */
#include "pages/configure/configure_logic.h"

#include <string>

#include "board_writes/chip_writes.h"
#include "core/state.h"

namespace kelvaro::configure {

ConfigureLogic::ConfigureLogic(Services& services, ConfigureView& view, Owner owner, DefaultStore* store)
    : services_(services), view_(view), owner_(owner), store_(store) {}

std::string DefaultUnreadableText(const std::string& error) {
    return "The saved default cannot be read (" + error + "); the chip's settings are the default.";
}

std::string DefaultNotKeptText(const std::string& error) {
    return "Save Default: the default is kept for this run only (" + error + ").";
}

void ConfigureLogic::StartUp() {
    if (!services_.State.LinkState.ChipPresent()) {
        view_.EnableButtons(false);
        return;
    }
    RefreshSettings();
    // Also after a failed refresh: the defaults then take whatever the copies hold.
    default_ = current_;
    if (store_) {
        std::string error;
        // Load has three outcomes: a pair replaces the default, nullopt with an error is reported,
        // and nullopt with an empty error leaves the chip's values as the default without a
        // message.
        if (const std::optional<ProtectionBytes> saved = store_->Load(error))
            default_ = *saved;
        else if (!error.empty())
            Tell(DefaultUnreadableText(error).c_str());
    }
}

void ConfigureLogic::RefreshSettings() {
    uint8_t d = 0;
    // Each byte is read into a local first, so a failed read leaves its field of current_ alone.
    // Either failure returns before the shared registers and the window are updated.
    if (!services_.Board.ReadByte(Main, chip::DischargeSet, d)) {
        Tell(kDischargeSetReadFailed);
        return;
    }
    current_.DischargeSet = d;
    uint8_t c = 0;
    if (!services_.Board.ReadByte(Main, chip::ChargeSet, c)) {
        Tell(kChargeSetReadFailed);
        return;
    }
    current_.ChargeSet = c;
    board_writes::KeepProtections(services_.State, current_.DischargeSet, current_.ChargeSet);
    ShowRegisterBits(current_.DischargeSet, current_.ChargeSet);
    ShowSettings();
}

std::string PickSettingText(ProtectionList list) {
    return "Please select a " + std::string(InfoOf(list).name) + " before writing!";
}

std::optional<ProtectionSettings> ConfigureLogic::SettingsFromView() {
    ProtectionSettings s;
    for (const ProtectionListInfo& info : kProtectionLists) {
        std::optional<int> index = view_.Selection(info.list);
        // The first list without a valid index ends the whole collection, so the user gets one
        // message and no partial settings reach the encoder.
        if (!index || *index < 0 || *index >= info.count) {
            services_.Prompt.Tell(owner_, PickSettingText(info.list));
            return std::nullopt;
        }
        SettingOf(s, info.list) = *index;
    }
    for (int f = 0; f < kProtectionFlagCount; ++f) {
        auto flag = static_cast<ProtectionFlag>(f);
        SettingOf(s, flag) = view_.Checked(flag) ? 1 : 0;
    }
    return s;
}

void ConfigureLogic::WriteSettings() {
    std::optional<ProtectionSettings> settings = SettingsFromView();
    if (!settings) return;
    // current_ keeps the composed pair even when the write fails, so a later Save Default stores
    // that pair.
    current_ = EncodeProtectionSettings(*settings);
    WriteProtectionRegisters(current_.DischargeSet, current_.ChargeSet);
    // Repainted whatever the write gave: the cells show what was composed.
    ShowRegisterBits(current_.DischargeSet, current_.ChargeSet);
}

void ConfigureLogic::RecallDefault() {
    current_ = default_;
    WriteProtectionRegisters(current_.DischargeSet, current_.ChargeSet);
    // The cells keep the last values read or written.
    ShowSettings();
}

void ConfigureLogic::SaveDefault() {
    // The default changes in memory before the store is tried, so Recall Default uses the new pair
    // even when Save fails.
    default_ = current_;
    std::string error;
    if (store_ && !store_->Save(default_, error)) Tell(DefaultNotKeptText(error).c_str());
}

int ConfigureLogic::WriteProtectionRegisters(uint8_t d, uint8_t c) {
    return board_writes::TellFailure(services_.Prompt, owner_,
                                     board_writes::WriteProtections(services_.Board, services_.State, d, c));
}

void ConfigureLogic::ShowRegisterBits(uint8_t d, uint8_t c) {
    for (int i = 0; i < kBitCellCount; ++i) {
        const BitCellInfo& cell = kBitCells[static_cast<size_t>(i)];
        uint8_t byte = cell.reg == chip::DischargeSet ? d : c;
        // With byte 0x05, bit 2 gives (0x05 >> 2) & 1 = 1 and the set color; bit 1 gives 0 and the
        // clear color.
        view_.SetCellColor(i, (byte >> cell.bit) & 1 ? kBitSetColor : kBitClearColor);
    }
}

void ConfigureLogic::ShowSettings() {
    // Decodes current_, not arguments, so callers must update it first.
    ProtectionSettings s = DecodeProtectionSettings(current_.DischargeSet, current_.ChargeSet);
    for (const ProtectionListInfo& info : kProtectionLists) view_.Select(info.list, SettingOf(s, info.list));
    for (int f = 0; f < kProtectionFlagCount; ++f) {
        auto flag = static_cast<ProtectionFlag>(f);
        view_.SetChecked(flag, SettingOf(s, flag) != 0);
    }
}

}  // namespace kelvaro::configure
