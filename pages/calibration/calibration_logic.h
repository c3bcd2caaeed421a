#pragma once
// The Calibration page's logic: measures the main chip's cells against the
// applied voltages, keeps each offset in CellOffsetTable and sends it to the
// firmware controller. Talks to its widgets only through CalibrationView.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/translatable.h"
#include "link/services.h"
#include "pages/calibration/applied_input.h"
#include "pages/monitor/measurement.h"

namespace kelvaro::calibration {

// Items of the page's drop-down list, by index.
enum ListItem : int {
    kItemCell1 = 0,
    kItemCell6 = 5,
    kItemExternalTemp = 6,
    kItemInternalTemp = 7,
    kItemAll = 8,
};

inline constexpr const char* kWriteCalibrationFailedText = KELVARO_TR_NOOP("kelvaro", "write calibration failed!");
inline constexpr const char* kReadCalibrationFailedText = KELVARO_TR_NOOP("kelvaro", "Read calibration failed!");
inline constexpr const char* kWriteOffsetFailedText = KELVARO_TR_NOOP("kelvaro", "write offset voltage failed!");

// What became of a cell's offset at its last Update.
enum class OffsetOutcome {
    NotUpdated,   // not reached (nothing asked for it, or a reading failed first)
    NoCell,       // the partition puts no cell at this input: nothing measured or computed
    NoVoltage,    // the applied input holds no number: nothing computed
    Refused,      // beyond the plausible bound: neither stored nor sent
    Unfit,        // beyond the offset register's 16 bits: neither stored nor sent
    NoSlot,       // stored and shown, but the partition gives it no offset slot, so not sent
    WriteFailed,  // sent, and the controller's write failed
    Sent,
};

// What the logic needs from the page's widgets.
class CalibrationView {
public:
    virtual ~CalibrationView() = default;
    // A "Cell Readout" field of chip 0 or 1 at position 0..6; the empty text clears it.
    virtual void SetReadoutText(int chip, int position, const std::string& text) = 0;
    // The main chip's "Offset" field at position 0..6.
    virtual void SetOffsetText(int position, const std::string& text) = 0;
    // An "Applied Inputs" field, when the logic changes its text (start, recall).
    virtual void SetAppliedInputText(int chip, int position, const std::string& text) = 0;
    // The list's index, -1 when nothing is selected.
    virtual int SelectedItem() const = 0;
    virtual void SelectItem(int index) = 0;
    virtual void EnableUpdate(bool enabled) = 0;
    virtual void EnableChipButtons(bool enabled) = 0;
    // The measurement under way is at reading `reading` of `readings` (0: not
    // known yet, before the first one has ended).
    virtual void ShowProgress(int /*reading*/, int /*readings*/) {}
};

class CalibrationLogic {
public:
    // `owner` is the page window that owns the messages.
    CalibrationLogic(Services& services, CalibrationView& view, Owner owner);

    // The page initialisation: enabling, list selection, the applied inputs' start texts.
    void Initialise();

    // Show (true) and hide (false) notifications of the page.
    void OnPageShown(bool shown);
    // -1 failure, 0 page hidden, 1 done.
    int RefreshReadouts();
    // The "Update" button, on the list's item.
    void UpdateSelected();
    // -1 failure, 0 page hidden, 1 done.
    int MeasureAll();
    void UpdateCellOffset(int position);
    // The largest offset sent, in millivolts (kDefaultMaxOffsetMv unless changed).
    void SetMaxOffsetMv(int millivolts) { maxOffsetMv_ = millivolts; }
    int MaxOffsetMv() const { return maxOffsetMv_; }
    // The main chip's cells, by position.
    const std::array<OffsetOutcome, kPositionCount>& Outcomes() const { return outcomes_; }
    // Write 00H to the calibration control register and wait for scan status 2.
    // False: abandon the calling operation.
    bool CalibrationHandshake();

    void SaveInputDefault();
    void RecallInputDefault();
    // Whether the file of the last recall had lines beyond the layout's (they are not used).
    bool RecalledMoreLines() const { return recalledMoreLines_; }
    // The user edited an "Applied Inputs" field.
    void SetAppliedInputText(int chip, int position, const std::string& text);

    using Readings = std::array<std::array<float, 10>, kChipCount>;
    const Readings& ReadingTable() const { return readings_; }
    const AppliedInputs& AppliedInputText() const { return applied_; }
    uint8_t PartitionByte() const { return measurement_.PartitionByte(); }
    bool MeasureFailed() const { return measurement_.Failed(); }

private:
    int RefreshWalk();
    int MeasureWalk();
    // Runs a walk, counting its readings for the progress.
    int Counted(int (CalibrationLogic::*walk)());
    // Where the cell walks put their readings.
    monitor::Measurement::CellSink StoreCells();
    // The main chip's channel read for a single-cell "Update" of `position`; none when no cell sits there.
    std::optional<uint8_t> SingleCellChannel(int position) const;
    void ShowReading(int chip, int position);
    void ClearReading(int chip, int position);
    void ShowAllAppliedInputs();

    Services& services_;
    CalibrationView& view_;
    Owner owner_;
    Readings readings_{};
    AppliedInputs applied_{};
    monitor::Measurement measurement_;
    bool pageShown_ = false;
    int maxOffsetMv_ = kDefaultMaxOffsetMv;
    bool recalledMoreLines_ = false;
    std::array<OffsetOutcome, kPositionCount> outcomes_{};
};

}  // namespace kelvaro::calibration
