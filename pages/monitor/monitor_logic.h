#pragma once
// The Monitor page's logic: cells, pack voltage, sum of cells, rate of change,
// both temperatures and the two voltage lamps, in both arrangements. It reaches
// the board through the link and its window through MonitorView.
#include <array>
#include <cstdint>
#include <string>

#include "core/lamp_state.h"
#include "core/monitor_scan.h"
#include "core/readings.h"
#include "core/translatable.h"
#include "link/services.h"
#include "pages/monitor/measurement.h"

namespace kelvaro::monitor {

enum class MonitorField { PackVoltage, CellSum, Rate };
enum class MonitorLamp { OverVoltage, UnderVoltage };

// The radio buttons' state: chip 0 main / 1 companion; units 0 volts / 1 degrees C.
struct MonitorRadios {
    int Chip = 0;
    int ExternalUnit = 0;
    int InternalUnit = 0;
};

// Items of the "Monitor" list.
inline constexpr int kMonitorItemExternalTemp = 6;
inline constexpr int kMonitorItemInternalTemp = 7;
inline constexpr int kMonitorItemAll = 8;

// Thresholds of the two "Detect" lists, in the order of their items.
inline constexpr std::array<float, 4> kOverVoltageThresholds = {4.30f, 4.25f, 4.20f, 4.15f};
inline constexpr std::array<float, 8> kUnderVoltageThresholds = {3.1f, 3.0f, 2.9f, 2.8f, 2.7f, 2.6f, 2.5f, 2.4f};
inline constexpr int kDefaultOverVoltageItem = 2;   // "4.20V"
inline constexpr int kDefaultUnderVoltageItem = 5;  // "2.6V"

// What the logic needs from its window.
class MonitorView {
public:
    virtual ~MonitorView() = default;
    // A reading field by column (0 main, 1 companion) and position (0..6 cells,
    // 7 external, 8 internal temperature); empty text clears it.
    virtual void SetReadingText(int column, int position, const std::string& text) = 0;
    virtual void SetFieldText(MonitorField field, const std::string& text) = 0;
    virtual void SetLampState(MonitorLamp lamp, LampState state) = 0;
    // Index of the "Monitor" list's item, -1 for none.
    virtual int MonitorItem() const = 0;
    virtual int OverVoltageItem() const = 0;
    virtual int UnderVoltageItem() const = 0;
    virtual MonitorRadios Radios() const = 0;
    // Set while an operation blocks the window (the direct arrangement waits 64 ms per reading).
    virtual void SetBusy(bool busy) = 0;
    // The scan under way is at reading `reading` of `readings` (0: not known
    // yet, before the first scan has ended).
    virtual void ShowProgress(int /*reading*/, int /*readings*/) {}
    // "Refresh" works only with a chip to scan.
    virtual void EnableRefresh(bool /*enabled*/) {}
};

class MonitorLogic final : public MonitorScan {
public:
    MonitorLogic(Services& services, MonitorView& view, Owner owner);

    // MonitorScan, for the status panel's polling.
    void SetPollInterval(unsigned seconds) override { pollInterval_ = seconds; }
    ScanResult FullScan() override;
    bool HasMonitorSelection() const override { return view_.MonitorItem() >= 0; }
    void ClearScanFailed() override { measurement_.ClearFailed(); }

    // Handlers of the page.
    // Start-up, after detection: what the page offers on this board.
    void StartUp();
    void RefreshSelected();
    void OnPageShown(bool shown);
    void OnInternalTempUnit();
    void OnExternalTempUnit();
    void OnThresholdChanged() { FullScan(); }

    // Receives what each operation that read the board measured, once it ends;
    // null: nobody. It only sees readings the operation took anyway.
    void SetReadingsSink(ReadingsSink* sink) { sink_ = sink; }

    // State, for the view and for tests.
    float Reading(int chip, int position) const { return readings_[chip][position]; }
    uint8_t PartitionByte() const { return measurement_.PartitionByte(); }
    bool ScanFailed() const { return measurement_.Failed(); }
    int ChipSelection() const { return chipSelection_; }

private:
    struct PackReading {
        float pack = 0.0f;
        float sum = 0.0f;
    };

    // Re-entry guard: a poll tick delivered while one of this page's message
    // boxes is open must not start a second scan in the middle of the first.
    class Operation {
    public:
        explicit Operation(MonitorLogic& m);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        MonitorLogic& m_;
        bool entered_;
    };

    ScanResult Scan();
    // Internal, then external temperature of the main chip, each shown; false once a reading failed.
    bool ReadMainTemperatures();
    bool ScanSingleChip(int row);
    bool ScanTwoChip(int row);
    bool StopScan(uint8_t byte0, uint8_t byte1, bool pause);
    float Read(DeviceIndex chip, uint8_t channel);
    // Stores a cell reading just taken; StoreCells() does it for a cell walk.
    void StoreCell(int chip, int position, float volts);
    Measurement::CellSink StoreCells();
    void ReadExternalTemp(int chip);
    void ReadInternalTemp(int chip);
    void UpdateVoltageLamps();
    PackReading ShowPackAndSum();
    // Shows chip `fromChip`'s reading at `position` in column `column`'s field.
    // Outside the two-chip scan the page shows the selected chip's readings
    // (chipSelection_) in whichever column it fills; the callers say so.
    void ShowReading(int column, int position, int fromChip);
    void ClearReading(int column, int position);
    void TakeRadios();

    Services& s_;
    MonitorView& view_;
    Owner owner_;

    std::array<std::array<float, 10>, 2> readings_{};
    // Positions whose field shows a cell (the last full scan's, plus a refreshed
    // cell); cleared ones hold 0 V and must not light the under-voltage lamp.
    std::array<std::array<bool, 7>, 2> cellShown_{};
    int chipSelection_ = 0;
    int externalUnit_ = 0;
    int internalUnit_ = 0;
    Measurement measurement_;
    PartitionNotice partitionNotice_;
    bool pageShown_ = false;
    unsigned pollInterval_ = 0;  // 0 until the status panel gives its period
    float prevPackVoltage_ = -1.0f;
    float prevCellSum_ = 0.0f;
    bool overVoltageSeen_ = false;
    bool underVoltageSeen_ = false;
    bool running_ = false;

    // What the operation under way measured, for the sink.
    ReadingsSink* sink_ = nullptr;
    MonitorReadings taken_;
    bool measured_ = false;
};

inline constexpr const char* kWriteStopScanFailedText = KELVARO_TR_NOOP("kelvaro", "write stop scan failed!");
inline constexpr const char* kReadScanDoneFailedText = KELVARO_TR_NOOP("kelvaro", "Read scan done failed!");
inline constexpr const char* kReadPackVoltageFailedText = KELVARO_TR_NOOP("kelvaro", "Read pack voltage failed!");

}  // namespace kelvaro::monitor
