/*
 * Holds the main window's controls as one constant table and answers two questions about it. Find
 * uses an id as the index, so the rows must stand in the order of the Id values. AccessibleName
 * compares a caption with the whole table, hidden rows included, and goes back through Find for
 * the caption of the enclosing group. Coordinates share one origin even inside a group:
 * DeviceLabel at 311, 25 lies within RegisterAccessGroup, whose corner is at 305, 13.
 */
#include "app/main_window_layout.h"

#include <cstring>

#include "core/translatable.h"

namespace kelvaro::layout {

namespace {
// The table's ninth column says whether a control is hidden, so false is the shown state.
constexpr bool V = false;  // visible
// A hidden row keeps its index and its caption, so Find still returns it and AccessibleName still
// counts it. CompanionGroup and its check boxes stand at x = 466, just past CellBalanceGroup's
// right edge at 405 + 60 = 465. MainCb7 instead has a place inside MainCellGroup, ten above
// MainCb6 (y 117 against 127).
constexpr bool H = true;   // hidden
// Marks a control that lies in no group box. No row carries this id, so it must not be passed to
// Find; AccessibleName tests for it before it looks up a group.
constexpr Id N = Id::None;
}  // namespace

// clang-format off
const std::array<Control, static_cast<size_t>(Id::Count)> kMainWindow = {{
    {Id::Picture,        Kind::Picture,      "",  7,   7, 163,  37, N, V, "Kelvaro"},
    {Id::FirmwareLine,   Kind::ReadOnlyEdit, "", 199,  5,  93,  11, N, V, "Firmware Version"},
    {Id::Dfet,           Kind::ColorButton,  KELVARO_TR_NOOP("kelvaro::layout", "DFET"),        192, 16, 50, 19, N, V, nullptr},
    {Id::Cfet,           Kind::ColorButton,  KELVARO_TR_NOOP("kelvaro::layout", "CFET"),        248, 16, 50, 19, N, V, nullptr},
    {Id::Discharging,    Kind::ColorButton,  KELVARO_TR_NOOP("kelvaro::layout", "Discharging"), 192, 35, 50, 15, N, V, nullptr},
    {Id::Charging,       Kind::ColorButton,  KELVARO_TR_NOOP("kelvaro::layout", "Charging"),    248, 35, 50, 15, N, V, nullptr},
    {Id::Tabs,           Kind::TabHost,      "",   0, 49, 296, 314, N, V, "Pages"},

    {Id::RegisterAccessGroup, Kind::GroupBox, KELVARO_TR_NOOP("kelvaro::layout", "Register Access"), 305, 13, 97, 76, N, V, nullptr},
    {Id::DeviceLabel,    Kind::Label,    KELVARO_TR_NOOP("kelvaro::layout", "Device"),   311, 25, 32,  8, Id::RegisterAccessGroup, V, nullptr},
    {Id::DeviceList,     Kind::DropList, "",         345, 23, 50, 12, Id::RegisterAccessGroup, V, "Device"},
    {Id::AddressLabel,   Kind::Label,    KELVARO_TR_NOOP("kelvaro::layout", "Address"),  311, 40, 32,  8, Id::RegisterAccessGroup, V, nullptr},
    {Id::AddressList,    Kind::DropList, "",         345, 38, 50, 12, Id::RegisterAccessGroup, V, "Address"},
    {Id::ContentsLabel,  Kind::Label,    KELVARO_TR_NOOP("kelvaro::layout", "Contents"), 311, 55, 32,  8, Id::RegisterAccessGroup, V, nullptr},
    {Id::Contents,       Kind::Edit,     "",         345, 53, 50, 12, Id::RegisterAccessGroup, V, "Contents"},
    {Id::ReadButton,     Kind::Button,   KELVARO_TR_NOOP("kelvaro::layout", "Read"),     311, 70, 40, 14, Id::RegisterAccessGroup, V, nullptr},
    {Id::WriteButton,    Kind::Button,   KELVARO_TR_NOOP("kelvaro::layout", "Write"),    355, 70, 40, 14, Id::RegisterAccessGroup, V, nullptr},

    {Id::SleepButton,    Kind::Button,   KELVARO_TR_NOOP("kelvaro::layout", "Sleep"),    305, 91, 98, 11, N, V, nullptr},

    {Id::StatusGroup,    Kind::GroupBox, KELVARO_TR_NOOP("kelvaro::layout", "QV7731 Status"), 305, 106, 97, 195, N, V, nullptr},
    {Id::LampFrame,      Kind::Frame,    "",              312, 114, 18, 137, Id::StatusGroup, V, nullptr},
    {Id::LampWakeUp,                Kind::Lamp,  "", 315, 118, 12, 12, Id::StatusGroup, V, "WKUP Pin Active"},
    {Id::LabelWakeUp,               Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "WKUP Pin Active"),        333, 118, 66, 16, Id::StatusGroup, V, nullptr},
    {Id::LampExtOverTemp,           Kind::Lamp,  "", 315, 137, 12, 12, Id::StatusGroup, V, "Ext OverTemperature"},
    {Id::LabelExtOverTemp,          Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "Ext OverTemperature"),    333, 137, 66, 16, Id::StatusGroup, V, nullptr},
    {Id::LampIntOverTemp,           Kind::Lamp,  "", 315, 156, 12, 12, Id::StatusGroup, V, "Int OverTemperature"},
    {Id::LabelIntOverTemp,          Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "Int OverTemperature"),    333, 156, 66, 16, Id::StatusGroup, V, nullptr},
    {Id::LampLoadFail,              Kind::Lamp,  "", 315, 175, 12, 12, Id::StatusGroup, V, "Load Fail"},
    {Id::LabelLoadFail,             Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "Load Fail"),              333, 175, 66, 16, Id::StatusGroup, V, nullptr},
    {Id::LampShortCircuit,          Kind::Lamp,  "", 315, 194, 12, 12, Id::StatusGroup, V, "Short Circuit"},
    {Id::LabelShortCircuit,         Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "Short Circuit"),          333, 194, 66, 16, Id::StatusGroup, V, nullptr},
    {Id::LampDischargeOverCurrent,  Kind::Lamp,  "", 315, 213, 12, 12, Id::StatusGroup, V, "Discharge Over Current"},
    {Id::LabelDischargeOverCurrent, Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "Discharge Over Current"), 333, 213, 66, 16, Id::StatusGroup, V, nullptr},
    {Id::LampChargeOverCurrent,     Kind::Lamp,  "", 315, 232, 12, 12, Id::StatusGroup, V, "Charge Over Current"},
    {Id::LabelChargeOverCurrent,    Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "Charge Over Current"),    333, 232, 66, 16, Id::StatusGroup, V, nullptr},
    {Id::ResetOverCurrent,  Kind::Button,   KELVARO_TR_NOOP("kelvaro::layout", "Reset Over Current"),  312, 255, 84, 13, Id::StatusGroup, V, nullptr},
    {Id::EnableLoadMonitor, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "Enable Load Monitor"), 312, 271, 84, 10, Id::StatusGroup, V, nullptr},
    {Id::StatusRefresh,     Kind::Button,   KELVARO_TR_NOOP("kelvaro::layout", "Status Refresh"),      312, 284, 84, 13, Id::StatusGroup, V, nullptr},

    {Id::CellBalanceGroup, Kind::GroupBox, KELVARO_TR_NOOP("kelvaro::layout", "Cell Balance"), 405, 106, 60, 144, N, V, nullptr},
    {Id::MainCellGroup,    Kind::GroupBox, KELVARO_TR_NOOP("kelvaro::layout", "QV7731"),       410, 116, 50,  84, Id::CellBalanceGroup, V, nullptr},
    {Id::MainCb6, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB6"), 417, 127, 36, 10, Id::MainCellGroup, V, nullptr},
    {Id::MainCb5, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB5"), 417, 139, 36, 10, Id::MainCellGroup, V, nullptr},
    {Id::MainCb4, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB4"), 417, 151, 36, 10, Id::MainCellGroup, V, nullptr},
    {Id::MainCb3, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB3"), 417, 163, 36, 10, Id::MainCellGroup, V, nullptr},
    {Id::MainCb2, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB2"), 417, 175, 36, 10, Id::MainCellGroup, V, nullptr},
    {Id::MainCb1, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB1"), 417, 187, 36, 10, Id::MainCellGroup, V, nullptr},
    {Id::CellRefresh, Kind::Button,    KELVARO_TR_NOOP("kelvaro::layout", "Refresh"), 410, 204, 50, 13, Id::CellBalanceGroup, V, nullptr},
    {Id::MaxLabel,    Kind::Label,     KELVARO_TR_NOOP("kelvaro::layout", "MAX #"),   410, 221, 48,  8, Id::CellBalanceGroup, V, nullptr},
    {Id::MaxList,     Kind::DropCombo, "",        410, 231, 50, 12, Id::CellBalanceGroup, V, "MAX #"},

    {Id::UserFlag3, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "User Flag 3"), 411, 254, 60, 10, N, V, nullptr},
    {Id::UserFlag2, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "User Flag 2"), 411, 265, 60, 10, N, V, nullptr},
    {Id::UserFlag1, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "User Flag 1"), 411, 277, 60, 10, N, V, nullptr},
    {Id::UserFlag0, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "User Flag 0"), 411, 288, 60, 10, N, V, nullptr},

    {Id::AutoPollingGroup, Kind::GroupBox, KELVARO_TR_NOOP("kelvaro::layout", "Auto Polling"), 305, 304, 97, 28, N, V, nullptr},
    {Id::RateLabel,        Kind::Label,    KELVARO_TR_NOOP("kelvaro::layout", "Rate"),         313, 317, 22,  8, Id::AutoPollingGroup, V, nullptr},
    {Id::RateList,         Kind::DropList, "",             340, 314, 55, 12, Id::AutoPollingGroup, V, "Rate"},

    {Id::PollingGroup, Kind::GroupBox, KELVARO_TR_NOOP("kelvaro::layout", "Polling (Screen Refresh)"), 306, 333, 97, 27, N, V, nullptr},
    {Id::Manual,       Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "Manual"), 313, 345, 38, 10, Id::PollingGroup, V, nullptr},
    {Id::Auto,         Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "Auto"),   358, 345, 38, 10, Id::PollingGroup, V, nullptr},

    {Id::WriteToFlash, Kind::Button, KELVARO_TR_NOOP("kelvaro::layout", "WRITE TO FLASH"), 407, 337, 64, 23, N, V, nullptr},

    {Id::CompanionGroup, Kind::GroupBox, KELVARO_TR_NOOP("kelvaro::layout", "QV5533"), 466, 116, 10, 84, Id::CellBalanceGroup, H, nullptr},
    {Id::CompanionCb7, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB7"), 466, 120, 10, 10, Id::CompanionGroup, H, nullptr},
    {Id::CompanionCb6, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB6"), 466, 131, 10, 10, Id::CompanionGroup, H, nullptr},
    {Id::CompanionCb5, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB5"), 466, 142, 10, 10, Id::CompanionGroup, H, nullptr},
    {Id::CompanionCb4, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB4"), 466, 153, 10, 10, Id::CompanionGroup, H, nullptr},
    {Id::CompanionCb3, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB3"), 466, 164, 10, 10, Id::CompanionGroup, H, nullptr},
    {Id::CompanionCb2, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB2"), 466, 175, 10, 10, Id::CompanionGroup, H, nullptr},
    {Id::CompanionCb1, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB1"), 466, 186, 10, 10, Id::CompanionGroup, H, nullptr},
    {Id::CompanionLabel, Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "QV5533"), 466, 108, 10, 8, Id::CellBalanceGroup, H, nullptr},
    {Id::MainCb7, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "CB7"), 417, 117, 36, 10, Id::MainCellGroup, H, nullptr},
    {Id::CompanionLampWakeUp,      Kind::Lamp, "", 300, 118, 8, 12, Id::StatusGroup, H, "QV5533 WKUP Pin Active"},
    {Id::CompanionLampIntOverTemp, Kind::Lamp, "", 300, 156, 8, 12, Id::StatusGroup, H, "QV5533 Int OverTemperature"},
    {Id::ChargerConnect,      Kind::CheckBox, "", 466, 204, 10, 10, N, H, "Charger Connect"},
    {Id::ChargerConnectLabel, Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "Charger Connect"), 466, 214, 10, 8, N, H, nullptr},
    {Id::EnableCbGroup,     Kind::GroupBox, KELVARO_TR_NOOP("kelvaro::layout", "Enable CB"), 466, 224, 10, 30, N, H, nullptr},
    {Id::EnableCbCharge,    Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "Charge"),    466, 232, 10, 10, Id::EnableCbGroup, H, nullptr},
    {Id::EnableCbDischarge, Kind::CheckBox, KELVARO_TR_NOOP("kelvaro::layout", "Discharge"), 466, 242, 10, 10, Id::EnableCbGroup, H, nullptr},
    {Id::HiddenQv7731Label, Kind::Label, KELVARO_TR_NOOP("kelvaro::layout", "QV7731"), 466, 256, 10, 8, N, H, nullptr},
    {Id::EmptyGroup,        Kind::GroupBox, "", 466, 266, 10, 20, N, H, nullptr},
}};
// clang-format on

const Control& Find(Id id) {
    // Indexes directly, without a search or a check that the row's id is the one asked for: a row
    // inserted out of the Id order would make this return a neighbouring control with no error.
    // The array has Id::Count elements, so a surplus row does not compile, but a missing one does
    // and leaves an element without its data at the end. Id::Count itself is past the last row.
    // The reference is to constant data of static lifetime, so callers may keep it.
    return kMainWindow[static_cast<size_t>(id)];
}

// Tries three texts in turn: the control's own name, its caption if no other control has the same
// one, and last the caption with the group's in front. MainCb6 has no name and shares "CB6" with
// CompanionCb6, so it gives "QV7731 CB6" and the other gives "QV5533 CB6". This holds even while
// the companion's boxes are hidden. The texts come straight from the table; nothing is translated
// here.
std::string AccessibleName(const Control& control) {
    // A null name, not an empty one, sends a row on to its caption. The lamps and lists need their
    // names because their captions are empty: LampWakeUp gives "WKUP Pin Active" here.
    if (control.name) return control.name;
    // A control from the table also matches itself below, so a caption used once ends at 1, not 0.
    int same = 0;
    // Compares the text, as equal captions need not share an address. Names do not count:
    // DeviceList is named "Device" but its caption is empty, so DeviceLabel is the one match for
    // "Device" in this table. strcmp needs a string in every row, which is why a control without a
    // caption has "" and not null.
    for (const Control& other : kMainWindow)
        if (std::strcmp(other.caption, control.caption) == 0) ++same;
    // The pages' captions count too, so a caption that is unique in the table still gets its group
    // in front if a page uses it as well.
    for (const char* caption : kPageCaptions)
        if (std::strcmp(caption, control.caption) == 0) ++same;
    // A repeated caption outside any group comes back bare, as there is nothing to put in front.
    // HiddenQv7731Label and MainCellGroup both have the caption "QV7731": the first stays
    // "QV7731", the second goes on and becomes "Cell Balance QV7731". The test also keeps Id::None
    // from reaching Find in the next step.
    if (same <= 1 || control.group == Id::None) return control.caption;
    // Only the direct group goes in front, not the groups around it: MainCb1 lies in
    // MainCellGroup, which lies in CellBalanceGroup, and gives "QV7731 CB1" without "Cell
    // Balance". The group's caption is used, not its name, so two groups that hold controls of the
    // same caption need different captions to keep them apart.
    return std::string(Find(control.group).caption) + " " + control.caption;
}

}  // namespace kelvaro::layout
