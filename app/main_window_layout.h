#pragma once
// The main window's fixed layout, written once as data: every control with
// its kind, caption and position (left, top, width, height) in dialog units.
// Standard C++ so it can be checked without a display.
#include <array>
#include <cstddef>
#include <string>

#include "core/translatable.h"
#include "core/version.h"

namespace kelvaro::layout {

inline constexpr int kWindowWidth = 478;  // dialog units
inline constexpr int kWindowHeight = 370;
// The window title is this text and then KELVARO_PRODUCT_VERSION.
inline constexpr const char* kWindowTitle =
    KELVARO_TR_NOOP("kelvaro::layout", "QV7731 Battery Pack Application Utility ");
inline constexpr const char* kSimulatedTitleSuffix = KELVARO_TR_NOOP("kelvaro::layout", " - simulated board");

enum class Kind {
    Picture,
    ReadOnlyEdit,
    Edit,
    ColorButton,
    Button,
    TabHost,
    GroupBox,
    Frame,
    Label,
    DropList,   // drop-down list, no typing
    DropCombo,  // drop-down combo box, editable
    CheckBox,
    Lamp,
};

enum class Id {
    None = -1,
    Picture,
    FirmwareLine,
    Dfet,
    Cfet,
    Discharging,
    Charging,
    Tabs,
    RegisterAccessGroup,
    DeviceLabel,
    DeviceList,
    AddressLabel,
    AddressList,
    ContentsLabel,
    Contents,
    ReadButton,
    WriteButton,
    SleepButton,
    StatusGroup,
    LampFrame,
    LampWakeUp,
    LabelWakeUp,
    LampExtOverTemp,
    LabelExtOverTemp,
    LampIntOverTemp,
    LabelIntOverTemp,
    LampLoadFail,
    LabelLoadFail,
    LampShortCircuit,
    LabelShortCircuit,
    LampDischargeOverCurrent,
    LabelDischargeOverCurrent,
    LampChargeOverCurrent,
    LabelChargeOverCurrent,
    ResetOverCurrent,
    EnableLoadMonitor,
    StatusRefresh,
    CellBalanceGroup,
    MainCellGroup,
    MainCb6,
    MainCb5,
    MainCb4,
    MainCb3,
    MainCb2,
    MainCb1,
    CellRefresh,
    MaxLabel,
    MaxList,
    UserFlag3,
    UserFlag2,
    UserFlag1,
    UserFlag0,
    AutoPollingGroup,
    RateLabel,
    RateList,
    PollingGroup,
    Manual,
    Auto,
    WriteToFlash,
    // Created hidden and never shown.
    CompanionGroup,
    CompanionCb7,
    CompanionCb6,
    CompanionCb5,
    CompanionCb4,
    CompanionCb3,
    CompanionCb2,
    CompanionCb1,
    CompanionLabel,
    MainCb7,
    CompanionLampWakeUp,
    CompanionLampIntOverTemp,
    ChargerConnect,
    ChargerConnectLabel,
    EnableCbGroup,
    EnableCbCharge,
    EnableCbDischarge,
    HiddenQv7731Label,
    EmptyGroup,
    Count
};

struct Control {
    Id id;
    Kind kind;
    const char* caption;  // "" for none
    int x, y, w, h;       // dialog units
    Id group;             // enclosing group box, for accessible names
    bool hidden;
    const char* name;  // accessible name when it is not derived from the caption
};

extern const std::array<Control, static_cast<size_t>(Id::Count)> kMainWindow;

const Control& Find(Id id);

// Button captions the pages in the tab host also carry ("READ" sounds like
// "Read" to a listener), so they are not unique in the window either.
inline constexpr const char* kPageCaptions[] = {"Read", "Write", "Refresh"};

// The caption, or the enclosing group's caption and a space before it when
// the caption is not unique in the window; an explicit name wins.
std::string AccessibleName(const Control& control);

}  // namespace kelvaro::layout

namespace kelvaro::layout {

// Fixed list contents.
inline constexpr const char* kRateItems[] = {
    KELVARO_TR_NOOP("kelvaro::layout", "1s"), KELVARO_TR_NOOP("kelvaro::layout", "2s"),
    KELVARO_TR_NOOP("kelvaro::layout", "5s"), KELVARO_TR_NOOP("kelvaro::layout", "10s")};
inline constexpr const char* kMaxCellItems[] = {"1", "2", "3", "4", "5", "6"};

}  // namespace kelvaro::layout
