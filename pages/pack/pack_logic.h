#pragma once
// The Pack page's logic: the firmware controller's parameter groups, their
// conversions, ranges and messages, the cell partition and the Enable CB boxes.
// Standard C++ only; the Qt page implements PackView and forwards its events.
#include <string>

#include "core/prompts.h"
#include "link/services.h"
#include "pages/pack/parameter_table.h"

namespace kelvaro::pack {

enum class PartitionList { Main, Companion };
inline constexpr int kMainPartitionItems = 7;       // "0" to "6"
inline constexpr int kCompanionPartitionItems = 8;  // "0" to "7"

enum class EnableBox { Charge, Discharge };

// The READ/WRITE pairs; each serves one or two groups.
enum class ButtonPair { VoltageAndTemperature, OverCurrent, VoltageControl, CellBalance, PowerManagement };

class PackView {
public:
    virtual ~PackView() = default;
    virtual std::string FieldText(PackField field) const = 0;
    virtual void SetFieldText(PackField field, const std::string& text) = 0;
    // -1: no selection.
    virtual int SelectedItem(PartitionList list) const = 0;
    // An index outside the list leaves it without a selection.
    virtual void SelectItem(PartitionList list, int index) = 0;
    virtual void SetBoxChecked(EnableBox box, bool checked) = 0;
    virtual void EnableButtons(ButtonPair pair, bool enabled) = 0;
};

class PackLogic {
public:
    // `owner` is the page window, the owner of every message the page shows.
    PackLogic(Services& services, PackView& view, Owner owner);

    void ReadGroup(ParameterGroup group);
    void WriteGroup(ParameterGroup group);

    // A READ or WRITE button: its groups in order, the second even when the first ended early.
    void Read(ButtonPair pair);
    void Write(ButtonPair pair);

    // A selection in a partition list; nothing is written.
    void SelectPartition(PartitionList list, int index);
    // A click on an Enable CB box: inverts the kept flag and writes it.
    void ToggleEnable(EnableBox box);
    // On every show and hide of the page. Direct: the four button pairs that
    // need the controller's relay are disabled. Relay: the Enable CB boxes are
    // read again.
    void UpdateForArrangement();

private:
    void ReadVoltageMonitor();
    void ReadPowerManagement();
    void WriteVoltageMonitor();
    void WriteVoltageGroup(ParameterGroup group);
    void WritePowerManagement();
    void WriteImmediateGroup(ParameterGroup group);
    void RefreshEnableBoxes();
    void Tell(const char* text);

    Services& services_;
    PackView& view_;
    Owner owner_;
};

}  // namespace kelvaro::pack
