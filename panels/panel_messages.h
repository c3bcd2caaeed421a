/*
 * Holds the fixed texts that the panels pass to Prompt.Tell when a register access fails or the
 * "Rate" list has no usable selection. Each is a constant pointer to a literal wrapped in
 * KELVARO_TR_NOOP under the same "kelvaro" context. One text can serve several operations, so a
 * new wording has to fit each place that shows it.
 */
#pragma once
// The panels' message texts.
#include "core/translatable.h"

namespace kelvaro::panels {

// Shared by the FET buttons, the load monitor switch and a polling tick that keeps going after a
// fault.
inline constexpr const char* kRegisterReadFailedText = KELVARO_TR_NOOP("kelvaro", "Register value read failed!");
inline constexpr const char* kRegisterWriteFailedText = KELVARO_TR_NOOP("kelvaro", "Register value write failed!");
inline constexpr const char* kDirectionsReadFailedText = KELVARO_TR_NOOP("kelvaro", "Current directions read failed!");
inline constexpr const char* kFirmwareReadFailedText = KELVARO_TR_NOOP("kelvaro", "Firmware version read failed!");
inline constexpr const char* kSelectRateText = KELVARO_TR_NOOP("kelvaro", "Please select refresh rate!");
inline constexpr const char* kBadRateText = KELVARO_TR_NOOP("kelvaro", "Bad refresh rate!");
// Polling also shows this when the write that failed on the way back to "Manual" carried
// ScanControl_Run.
inline constexpr const char* kStopScanFailedText = KELVARO_TR_NOOP("kelvaro", "write stop scan failed!");
inline constexpr const char* kChargerConnectReadFailedText =
    KELVARO_TR_NOOP("kelvaro", "CHARGER_CONNECT value read failed!");
inline constexpr const char* kMaxCellNumReadFailedText = KELVARO_TR_NOOP("kelvaro", "CB_MAXCELLNUM value read failed!");
inline constexpr const char* kMaxCellNumWriteFailedText =
    KELVARO_TR_NOOP("kelvaro", "CB_MAXCELLNUM value write failed!");
inline constexpr const char* kReadAnalogOutFailedText = KELVARO_TR_NOOP("kelvaro", "Read analog out register fail!");
inline constexpr const char* kReadWriteEnableFailedText =
    KELVARO_TR_NOOP("kelvaro", "Read write enable register fail!");
inline constexpr const char* kWriteAnalogOutFailedText = KELVARO_TR_NOOP("kelvaro", "Write analog out register fail!");
inline constexpr const char* kWriteWriteEnableFailedText =
    KELVARO_TR_NOOP("kelvaro", "Write write enable register fail!");
inline constexpr const char* kSleepFailedText = KELVARO_TR_NOOP("kelvaro", "write sleep failed!");

}  // namespace kelvaro::panels
