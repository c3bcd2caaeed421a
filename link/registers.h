#pragma once
// Device indexes, their bus addresses, and every register and bit Kelvaro
// uses. Pages take their numbers from here, never as bare literals.
#include <array>
#include <cstdint>

namespace kelvaro {

using DeviceIndex = uint8_t;
inline constexpr DeviceIndex Main = 0;        // QV7731
inline constexpr DeviceIndex Companion = 1;   // QV5533
inline constexpr DeviceIndex Adc = 2;         // external A/D converter, no register address
inline constexpr DeviceIndex Controller = 3;  // firmware controller

// 8-bit I2C addresses (7-bit address shifted left by one), by DeviceIndex.
inline constexpr std::array<uint8_t, 4> kDeviceAddress = {0x50, 0x52, 0x94, 0xAA};

namespace chip {  // QV7731 and QV5533, one byte each

inline constexpr uint16_t Status0 = 0x00;
inline constexpr uint16_t Status1 = 0x01;
inline constexpr uint16_t CellBalance = 0x02;
inline constexpr uint16_t AnalogOut = 0x03;
inline constexpr uint16_t FetControl = 0x04;
inline constexpr uint16_t DischargeSet = 0x05;  // "DISCHARGESET_REG"
inline constexpr uint16_t ChargeSet = 0x06;     // "CHARGESET_REG"
inline constexpr uint16_t FeatureSet = 0x07;    // "FEATURESET"
inline constexpr uint16_t WriteEnable = 0x08;   // "WriteEnable"
inline constexpr uint16_t Test1 = 0x09;
inline constexpr uint16_t Test2 = 0x0A;
inline constexpr uint16_t LastRegister = Test2;

// 00H status register 0
inline constexpr uint8_t Status0_TwoChipPack = 0x40;
inline constexpr uint8_t Status0_SingleChipPack = 0x20;
inline constexpr uint8_t Status0_WakeUpActive = 0x10;

// 01H status register 1
inline constexpr uint8_t Status1_ExtOverTemp = 0x20;
inline constexpr uint8_t Status1_IntOverTemp = 0x10;
inline constexpr uint8_t Status1_LoadFail = 0x08;
inline constexpr uint8_t Status1_ShortCircuit = 0x04;
inline constexpr uint8_t Status1_DischargeOverCurrent = 0x02;
inline constexpr uint8_t Status1_ChargeOverCurrent = 0x01;

// 02H: bit n balances cell n (1 to 7).
constexpr uint8_t CellBalanceBit(int cell) {
    return static_cast<uint8_t>(1u << cell);
}

// 03H analog out register
inline constexpr uint8_t AnalogOut_ChannelMask = 0x0F;
inline constexpr uint8_t AnalogOut_UserFlag0 = 0x40;
inline constexpr uint8_t AnalogOut_UserFlag1 = 0x80;
inline constexpr uint8_t Channel_Thermistor = 8;
inline constexpr uint8_t Channel_InternalTemp = 9;
inline constexpr uint8_t Channel_CompanionRoute = 6;  // main chip's channel carrying the companion's output

// 04H FET control register
inline constexpr uint8_t Fet_Discharge = 0x01;    // "DFET"
inline constexpr uint8_t Fet_Charge = 0x02;       // "CFET"
inline constexpr uint8_t Fet_LoadMonitor = 0x40;  // "Enable Load Monitor"

// 05H DISCHARGESET
inline constexpr uint8_t Discharge_OcNoAuto = 0x80;
inline constexpr uint8_t Discharge_OcThresholdMask = 0x60;
inline constexpr int Discharge_OcThresholdShift = 5;
inline constexpr uint8_t Discharge_ScNoAuto = 0x10;
inline constexpr uint8_t Discharge_ScThresholdMask = 0x0C;
inline constexpr int Discharge_ScThresholdShift = 2;
inline constexpr uint8_t Discharge_OcTimeoutMask = 0x03;

// 06H CHARGESET
inline constexpr uint8_t Charge_OcNoAuto = 0x80;
inline constexpr uint8_t Charge_OcThresholdMask = 0x60;
inline constexpr int Charge_OcThresholdShift = 5;
inline constexpr uint8_t Charge_ScTimeout = 0x10;       // discharge short-circuit time-out
inline constexpr uint8_t Charge_ChargeOcDiv = 0x08;     // charge over-current short time-out range
inline constexpr uint8_t Charge_DischargeOcDiv = 0x04;  // discharge over-current short time-out range
inline constexpr uint8_t Charge_OcTimeoutMask = 0x03;

// 07H FEATURESET
inline constexpr uint8_t Feature_AutoTempScanOff = 0x80;
inline constexpr uint8_t Feature_Regulator33Off = 0x40;
inline constexpr uint8_t Feature_Temp3VAlwaysOn = 0x20;
inline constexpr uint8_t Feature_ExtTempShutdownOff = 0x10;
inline constexpr uint8_t Feature_IntTempShutdownOff = 0x08;
inline constexpr uint8_t Feature_ForcePowerOnReset = 0x04;
inline constexpr uint8_t Feature_WakeUpDisabled = 0x02;
inline constexpr uint8_t Feature_WakeUpActiveHigh = 0x01;

// 08H WriteEnable: the write-enable bracket's masks and the user flags kept there.
inline constexpr uint8_t WriteEnable_FeatureSet = 0x80;
inline constexpr uint8_t WriteEnable_ProtectionSets = 0x60;  // DISCHARGESET and CHARGESET together
inline constexpr uint8_t WriteEnable_UserFlag2 = 0x08;
inline constexpr uint8_t WriteEnable_UserFlag3 = 0x10;

}  // namespace chip

namespace adc {
inline constexpr uint8_t ConfigurationByte = 0x84;
inline constexpr uint8_t ConversionLength = 3;  // bytes 0,1 = signed result, high byte first
}  // namespace adc

namespace ctrl {  // firmware controller registers

inline constexpr uint16_t Register0 = 0x00;
inline constexpr uint8_t Register0_CompanionPresent = 0x80;
inline constexpr uint8_t Register0_TwoChipPack = 0x40;
inline constexpr uint8_t Register0_SingleChipPack = 0x20;

inline constexpr uint16_t CellScanDelay = 0x01;
inline constexpr uint16_t CellPartition = 0x02;
inline constexpr uint8_t CellPartition_MainMask = 0x0F;  // low nibble: main chip; high nibble: companion
inline constexpr int CellPartition_CompanionShift = 4;
constexpr int MainPartitionOf(uint8_t byte) {
    return byte & CellPartition_MainMask;
}
constexpr int CompanionPartitionOf(uint8_t byte) {
    return byte >> CellPartition_CompanionShift;
}
constexpr uint8_t CellPartitionByte(int main, int companion) {
    return static_cast<uint8_t>(((companion & CellPartition_MainMask) << CellPartition_CompanionShift) |
                                (main & CellPartition_MainMask));
}
inline constexpr uint16_t OVTripLevel = 0x03;  // 2 bytes
inline constexpr uint16_t OVTripTime = 0x04;
inline constexpr uint16_t OVRecoveryLevel = 0x05;
inline constexpr uint16_t OVRecoveryTime = 0x06;
inline constexpr uint16_t UVTripLevel = 0x09;
inline constexpr uint16_t UVTripTime = 0x0A;
inline constexpr uint16_t UVRecoveryLevel = 0x0B;
inline constexpr uint16_t UVRecoveryTime = 0x0C;
inline constexpr uint16_t LoadMonitorOnTime = 0x0F;
inline constexpr uint16_t LoadMonitorOffTime = 0x10;  // 2 bytes
inline constexpr uint16_t ChargeWaitTime = 0x11;
inline constexpr uint16_t ChargeRetestTime = 0x12;
inline constexpr uint16_t xTempLowerLimit = 0x14;  // 2 bytes, signed
inline constexpr uint16_t CBOnTime = 0x16;         // 2 bytes
inline constexpr uint16_t CBOffTime = 0x17;        // 2 bytes
inline constexpr uint16_t CBCellMinDeltaV = 0x18;  // 2 bytes
inline constexpr uint16_t CBCellMaxDeltaV = 0x19;  // 2 bytes
inline constexpr uint16_t CB_ENABLE_CHARGE = 0x1A;
inline constexpr uint16_t CB_ENABLE_DISCHARGE = 0x1B;
inline constexpr uint16_t CHARGER_CONNECT = 0x1C;
inline constexpr uint16_t CB_MAXCELLNUM = 0x1D;
inline constexpr uint16_t CBOverTemp = 0x1E;       // 2 bytes, signed
inline constexpr uint16_t CBUnderTemp = 0x1F;      // 2 bytes, signed
inline constexpr uint16_t FirmwareVersion = 0x20;  // 2 bytes
inline constexpr uint16_t ScanControl = 0x21;      // 1 or 2 bytes
inline constexpr uint16_t CalibrationControl = 0x22;
inline constexpr uint16_t OffsetVoltage = 0x23;  // 3 bytes: slot, offset high, offset low
inline constexpr uint16_t ScanStatus = 0x24;
inline constexpr uint16_t CurrentDirections = 0x25;  // 2 bytes
inline constexpr uint16_t PowerManagementOnTime = 0x26;
inline constexpr uint16_t Sleep = 0x27;
inline constexpr uint16_t PackVoltage = 0x28;  // 2 bytes, millivolts

inline constexpr uint8_t ScanStatus_Done = 2;
inline constexpr uint8_t ScanControl_SelectOne = 1;
inline constexpr uint8_t ScanControl_SelectAll = 0;
inline constexpr uint8_t ScanControl_AllChannelsCode = 100;
inline constexpr uint8_t SleepCommand = 0x00;

// 21H first byte as the status panel's polling writes it.
inline constexpr uint8_t ScanControl_Stop = 0x00;
inline constexpr uint8_t ScanControl_Run = 0x01;

// 20H first byte: the firmware family in bits 7 and 6, the major number below.
inline constexpr uint8_t FirmwareVersion_QV5532 = 0x80;
inline constexpr uint8_t FirmwareVersion_QV7725 = 0x40;
inline constexpr uint8_t FirmwareVersion_MajorMask = 0x3F;

}  // namespace ctrl

// Relay frame command bytes (sent to the controller with IOWrite_Noaddr).
namespace relay {
inline constexpr uint8_t ChipWrite = 0x80;
inline constexpr uint8_t ChipAnalog = 0x20;
inline constexpr uint8_t ControllerWrite = 0xC0;
inline constexpr uint8_t ControllerRead = 0x40;
inline constexpr int DeviceShift = 4;
inline constexpr unsigned MaxFrame = 20;
inline constexpr unsigned MaxWriteData = MaxFrame - 2;
inline constexpr unsigned MaxReadData = MaxFrame;
inline constexpr uint8_t AnalogLength = 2;
}  // namespace relay

}  // namespace kelvaro
