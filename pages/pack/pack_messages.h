/*
 * Fixed texts that the page's logic hands to Tell. In the table-driven groups each write row
 * carries two of them, one for a refused value and one for a failed register write; the remaining
 * texts are chosen in the methods for the scan delay, the partition, power management and the
 * Enable CB flags.
 */
#pragma once
// The page's message texts, word for word as the user sees them.
namespace kelvaro::pack::msg {

// Covers text that does not convert as well as a delay outside 0 to 12.75. It ends the voltage
// monitor write before the partition lists are looked at.
inline constexpr const char* WrongCellScanDelay = "wrong cell scan delay value!";
// Does not end the write: the partition is still handled after it.
inline constexpr const char* WriteCellScanDelayFailed = "write cell scan delay failed!";
inline constexpr const char* PickMainPartition = "Please pick cellpartion configuration for 7731";
// By the time this appears the main selection has already been stored in the program state.
inline constexpr const char* PickCompanionPartition = "Please pick cellpartion configuration for 5533";
inline constexpr const char* WriteCellPartitionFailed = "write cell partition failed!";

inline constexpr const char* TemperatureRange = "allowed temperature range is (-300, 300)";
inline constexpr const char* WriteTempLowerFailed = "write external temperature lower failed!";

// Ends the load monitor group only; the charge group of the same button still runs.
inline constexpr const char* OnTimeRange = "on time out of range (0-255)s";
inline constexpr const char* OffTimeRange = "off time out of range (0-255)s";
inline constexpr const char* WriteDocsocOnTimeFailed = "write docsoc ontime failed!";
inline constexpr const char* WriteDocsocOffTimeFailed = "write docsoc offtime failed!";
inline constexpr const char* WaitTimeRange = "wait time out of range (0-255)s";
inline constexpr const char* RetestTimeRange = "retest time out of range (0-255)s";
inline constexpr const char* WriteCocWaitTimeFailed = "write coc waittime failed!";
inline constexpr const char* WriteCocRetestTimeFailed = "write coc retesttime failed!";

// The "wrong" texts appear before any register of their voltage group has been written.
inline constexpr const char* WrongOVTripLevel = "wrong overvoltage trip level value!";
inline constexpr const char* WrongOVTripTime = "wrong overvoltage trip time value!";
inline constexpr const char* WrongOVRecoveryLevel = "wrong overvoltage recovery level value!";
inline constexpr const char* WrongOVRecoveryTime = "wrong overvoltage recovery time value!";
// One failed register does not stop the others, so several of the "failed" texts can follow one
// another in a single write.
inline constexpr const char* WriteOVTripLevelFailed = "write overvoltage triplevel failed!";
inline constexpr const char* WriteOVTripTimeFailed = "write overvoltage triptime failed!";
inline constexpr const char* WriteOVRecoveryLevelFailed = "write overvoltage recoverylevel failed!";
inline constexpr const char* WriteOVRecoveryTimeFailed = "write overvoltage recoverytime failed!";
inline constexpr const char* WrongUVTripLevel = "wrong undervoltage trip level value!";
inline constexpr const char* WrongUVTripTime = "wrong undervoltage trip time value!";
inline constexpr const char* WrongUVRecoveryLevel = "wrong undervoltage recovery level value!";
inline constexpr const char* WrongUVRecoveryTime = "wrong undervoltage recovery time value!";
inline constexpr const char* WriteUVTripLevelFailed = "write undervoltage triplevel failed!";
inline constexpr const char* WriteUVTripTimeFailed = "write undervoltage triptime failed!";
inline constexpr const char* WriteUVRecoveryLevelFailed = "write undervoltage recoverylevel failed!";
inline constexpr const char* WriteUVRecoveryTimeFailed = "write undervoltage recoverytime failed!";

// Shared by the on time and the off time, whose rows refuse 0 and accept up to 65535.
inline constexpr const char* CBTimeRange = "allowed value range is (0, 65536)";
// For whole numbers the open range is the same as 1 to 65535, the limits in the table row.
inline constexpr const char* CBMinDeltaRange = "allowed value range is (0,65536)";
inline constexpr const char* CBMaxDeltaRange = "allowed value range is (0, 65536)";
// Shared by both temperatures; the whole numbers strictly between the two ends are -32767 to
// 32767.
inline constexpr const char* CBTemperatureRange = "allowed temperature range is (-32768, 32768)";
inline constexpr const char* WriteCBOnTimeFailed = "write cell balance ontime failed!";
inline constexpr const char* WriteCBOffTimeFailed = "write cell balance offtime failed!";
inline constexpr const char* WriteCBMinDeltaFailed = "write cell balance cellmindeltav failed!";
inline constexpr const char* WriteCBMaxDeltaFailed = "write cell balance cellmaxdeltav failed!";
inline constexpr const char* WriteCBOverTempFailed = "write cell balance overtemp failed!";
inline constexpr const char* WriteCBUnderTempFailed = "write cell balance undertemp failed!";

inline constexpr const char* WritePowerManagementFailed = "write power management onTime failed!";
inline constexpr const char* PowerManagementRange = "Power management onTime out of range (0-15)M";

// Ends the refresh before the discharge flag is read, so one refresh shows at most one of the two
// read failures.
inline constexpr const char* ReadEnableChargeFailed = "CB_ENABLE_CHARGE value read failed!";
inline constexpr const char* ReadEnableDischargeFailed = "CB_ENABLE_DISCHARGE value read failed!";
// The kept flag has already been inverted when this is shown.
inline constexpr const char* WriteEnableChargeFailed = "write cb_enable_charge failed!";
inline constexpr const char* WriteEnableDischargeFailed = "write cb_enable_discharge failed!";

}  // namespace kelvaro::pack::msg
