/*
 * Stores what page logic writes to a view in plain members, so the logic runs unchanged and a
 * command reads the results back afterwards. Data passes both ways: a command puts selections and
 * texts in before it calls the logic, and the logic leaves readouts, lamps and offsets behind.
 * Setters that matter only on a screen, such as enabling buttons on most pages, do nothing.
 * Nothing here calls the board or the logic, and the objects take no locks.
 */
#pragma once
// The windows' views without a window: each keeps what the logic shows, so a
// command can print it, and holds the selections a user would have made.
#include <array>
#include <map>
#include <optional>
#include <string>

#include "app/register_access.h"
#include "pages/calibration/calibration_logic.h"
#include "pages/configure/configure_logic.h"
#include "pages/configure/feature_set_logic.h"
#include "pages/monitor/monitor_logic.h"
#include "pages/pack/pack_logic.h"
#include "panels/main_window_view.h"

namespace kelvaro::cli {

// The logic reads its input from these members, so a command fills them before it runs an action.
// Contents serves both ways: a text written through SetContentsText replaces the one the command
// put there.
class RegisterAccessFields final : public RegisterAccessView {
public:
    int Device = -1;
    int Address = -1;
    std::string Contents;

    int DeviceSelection() const override { return Device; }
    int AddressSelection() const override { return Address; }
    std::string ContentsText() const override { return Contents; }
    void SetContentsText(const std::string& text) override { Contents = text; }
    // The command line names device and register itself.
    void SelectFirstItems() override {}
    void EnableButtons(bool) override {}
};

// Each array has one slot for every ControlId, whatever the kind of control, so a lamp also has an
// unused selection slot. This relies on the enumerators running from 0 with Count as the last one.
class PanelControls final : public panels::MainWindowView {
public:
    PanelControls() {
        // Without these two fills a control would start disabled and a list would start on index
        // 0, its first item, although nobody had chosen it.
        enabled_.fill(true);
        selection_.fill(-1);
    }

    // Configuring a lamp also resets it: a state set earlier is overwritten with Grey.
    void ConfigureStatusLamp(panels::ControlId lamp) override { lamps_[Index(lamp)] = LampState::Grey; }
    void SetLampState(panels::ControlId lamp, LampState state) override { lamps_[Index(lamp)] = state; }
    void SetStateColors(panels::ControlId, panels::Rgb, panels::Rgb) override {}
    void SetColorIndex(panels::ControlId button, uint32_t index) override { colors_[Index(button)] = index; }
    void SetFirmwareLine(const std::string& text) override { firmwareLine_ = text; }
    void Enable(panels::ControlId control, bool enabled) override { enabled_[Index(control)] = enabled; }
    void SetChecked(panels::ControlId box, bool checked) override { checked_[Index(box)] = checked; }
    bool IsChecked(panels::ControlId box) const override { return checked_[Index(box)]; }
    int Selection(panels::ControlId list) const override { return selection_[Index(list)]; }
    void Select(panels::ControlId list, int index) override { selection_[Index(list)] = index; }

    LampState Lamp(panels::ControlId lamp) const { return lamps_[Index(lamp)]; }
    uint32_t ColorIndex(panels::ControlId button) const { return colors_[Index(button)]; }
    bool Enabled(panels::ControlId control) const { return enabled_[Index(control)]; }
    const std::string& FirmwareLine() const { return firmwareLine_; }

private:
    static constexpr size_t kCount = static_cast<size_t>(panels::ControlId::Count);
    // There is no range check, so Count itself must not be passed: it would index one past the end
    // of the arrays.
    static size_t Index(panels::ControlId id) { return static_cast<size_t>(id); }

    std::array<LampState, kCount> lamps_{};
    std::array<uint32_t, kCount> colors_{};
    std::array<bool, kCount> enabled_{};
    std::array<bool, kCount> checked_{};
    std::array<int, kCount> selection_{};
    std::string firmwareLine_;
};

class PackFields final : public pack::PackView {
public:
    std::string FieldText(pack::PackField field) const override {
        // A lookup through find keeps this method const and adds no entry; a field that was never
        // set reads as empty text.
        const auto it = fields_.find(field);
        return it == fields_.end() ? std::string() : it->second;
    }
    void SetFieldText(pack::PackField field, const std::string& text) override { fields_[field] = text; }
    int SelectedItem(pack::PartitionList list) const override { return selection_[Index(list)]; }
    void SelectItem(pack::PartitionList list, int index) override {
        const int items =
            list == pack::PartitionList::Main ? pack::kMainPartitionItems : pack::kCompanionPartitionItems;
        // An index outside the list clears the selection instead of keeping the old one. With 4
        // items, 3 is kept, while 4 and -2 both become -1. The item count differs between the two
        // lists, so the same index can be valid in one and not in the other.
        selection_[Index(list)] = index >= 0 && index < items ? index : -1;
    }
    void SetBoxChecked(pack::EnableBox box, bool checked) override {
        boxes_[box == pack::EnableBox::Charge ? 0 : 1] = checked;
    }
    void EnableButtons(pack::ButtonPair, bool) override {}

    bool BoxChecked(pack::EnableBox box) const { return boxes_[box == pack::EnableBox::Charge ? 0 : 1]; }

private:
    static size_t Index(pack::PartitionList list) { return list == pack::PartitionList::Main ? 0 : 1; }
    std::map<pack::PackField, std::string> fields_;
    std::array<int, 2> selection_{-1, -1};
    std::array<bool, 2> boxes_{};
};

// Item has to be set before each update, since the logic asks for it through SelectedItem. Chip
// and position index the arrays unchecked.
class CalibrationFields final : public calibration::CalibrationView {
public:
    int Item = -1;
    std::array<std::array<std::string, calibration::kPositionCount>, calibration::kChipCount> Readouts;
    // An empty optional means that no offset text was ever set for the position, which differs
    // from a text that was set to be empty. Test it before dereferencing.
    std::array<std::optional<std::string>, calibration::kPositionCount> Offsets;

    void SetReadoutText(int chip, int position, const std::string& text) override { Readouts[chip][position] = text; }
    void SetOffsetText(int position, const std::string& text) override { Offsets[position] = text; }
    void SetAppliedInputText(int, int, const std::string&) override {}
    int SelectedItem() const override { return Item; }
    void SelectItem(int index) override { Item = index; }
    void EnableUpdate(bool) override {}
    void EnableChipButtons(bool) override {}
};

// The item choices are constants, so a scan run through this view is asked for all items with the
// default voltage limits; only Units can be changed by a command. Texts stay empty until the logic
// sets them.
class MonitorFields final : public monitor::MonitorView {
public:
    // Columns 0 main, 1 companion; positions 0..6 cells, 7 external, 8 internal temperature.
    std::array<std::array<std::string, 9>, 2> Readings;
    // The enumerator value is the index, so a MonitorField added beyond the third needs a larger
    // array here.
    std::array<std::string, 3> Fields;  // by MonitorField
    std::array<LampState, 2> Lamps{LampState::Grey, LampState::Grey};
    monitor::MonitorRadios Units;

    void SetReadingText(int column, int position, const std::string& text) override {
        Readings[column][position] = text;
    }
    void SetFieldText(monitor::MonitorField field, const std::string& text) override {
        Fields[static_cast<size_t>(field)] = text;
    }
    void SetLampState(monitor::MonitorLamp lamp, LampState state) override { Lamps[static_cast<size_t>(lamp)] = state; }
    int MonitorItem() const override { return monitor::kMonitorItemAll; }
    int OverVoltageItem() const override { return monitor::kDefaultOverVoltageItem; }
    int UnderVoltageItem() const override { return monitor::kDefaultUnderVoltageItem; }
    monitor::MonitorRadios Radios() const override { return Units; }
    void SetBusy(bool) override {}
};

// The Configure page and its feature-set pages are only read for the image patch.
class ConfigureFields final : public configure::ConfigureView {
public:
    std::optional<int> Selection(configure::ProtectionList list) const override {
        const auto it = selection_.find(list);
        // A list nobody selected in is reported as nullopt and not as index 0, so a caller can
        // tell a missing choice from the first item.
        if (it == selection_.end()) return std::nullopt;
        return it->second;
    }
    void Select(configure::ProtectionList list, int index) override { selection_[list] = index; }
    bool Checked(configure::ProtectionFlag flag) const override {
        const auto it = checked_.find(flag);
        // A flag that was never set reads as unchecked.
        return it != checked_.end() && it->second;
    }
    void SetChecked(configure::ProtectionFlag flag, bool checked) override { checked_[flag] = checked; }
    void SetCellColor(int, uint32_t) override {}
    void EnableButtons(bool) override {}

private:
    std::map<configure::ProtectionList, int> selection_;
    std::map<configure::ProtectionFlag, bool> checked_;
};

// Nothing is kept: a feature shown through this view cannot be read back from it.
class FeatureFields final : public configure::FeatureSetView {
public:
    void SetFeatureChecked(int, bool) override {}
    void EnableButtons(bool) override {}
};

}  // namespace kelvaro::cli
