#pragma once
// The panels' message texts.
namespace kelvaro::panels {

inline constexpr const char* kRegisterReadFailedText = "Register value read failed!";
inline constexpr const char* kRegisterWriteFailedText = "Register value write failed!";
inline constexpr const char* kDirectionsReadFailedText = "Current directions read failed!";
inline constexpr const char* kFirmwareReadFailedText = "Firmware version read failed!";
inline constexpr const char* kSelectRateText = "Please select refresh rate!";
inline constexpr const char* kBadRateText = "Bad refresh rate!";
inline constexpr const char* kStopScanFailedText = "write stop scan failed!";
inline constexpr const char* kChargerConnectReadFailedText = "CHARGER_CONNECT value read failed!";
inline constexpr const char* kMaxCellNumReadFailedText = "CB_MAXCELLNUM value read failed!";
inline constexpr const char* kMaxCellNumWriteFailedText = "CB_MAXCELLNUM value write failed!";
inline constexpr const char* kReadAnalogOutFailedText = "Read analog out register fail!";
inline constexpr const char* kReadWriteEnableFailedText = "Read write enable register fail!";
inline constexpr const char* kWriteAnalogOutFailedText = "Write analog out register fail!";
inline constexpr const char* kWriteWriteEnableFailedText = "Write write enable register fail!";
inline constexpr const char* kSleepFailedText = "write sleep failed!";

}  // namespace kelvaro::panels
