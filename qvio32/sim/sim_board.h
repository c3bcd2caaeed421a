#pragma once
// The simulated evaluation board: main chip at 0x50, companion at 0x52, the
// A/D converter at 0x94 and the firmware controller at 0xAA, reached only
// through the six adapter operations, with a small pack model behind them.
// This class is the bus gate (routing, fault injection, bus time); each
// device is its own model. Start values and behaviours are listed in
// qvio32/sim/README.md.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvio32/backend.h"
#include "qvio32/sim/sim_adc.h"
#include "qvio32/sim/sim_chip.h"
#include "qvio32/sim/sim_clock.h"
#include "qvio32/sim/sim_controller.h"
#include "qvio32/sim/sim_options.h"
#include "qvio32/sim/sim_pack.h"
#include "qvio32/sim/sim_state.h"
#include "qvio32/sim/sim_truth_log.h"
#include "qvio32/sim/sim_violations.h"
#include "qvio32/sim/sim_virtual_pack.h"

namespace qvio32::sim {

// options: the text after "sim" in --board sim[:ARRANGEMENT][,CONDITION...].
// nullptr and a one-line error for a bad arrangement or condition. The board
// runs on wall time; with "strict-report" it prints its violation counts to
// standard error when it is destroyed. With "state=FILE" it starts from the
// state kept in FILE (nullptr and the error for a file it cannot use) and
// saves its state there when it is destroyed; a save that fails is said on
// standard error and ends the process with status 1.
std::unique_ptr<Backend> MakeSimBackend(const std::string& options, std::string& error);

// Each transfer takes this long on the bus: transfers never come closer together.
inline constexpr int64_t kTransferMs = 1;

class SimBoard : public Backend {
public:
    // On a hand-advanced clock starting at 0 ms (tests): move it with AdvanceMs.
    explicit SimBoard(Arrangement arrangement = Arrangement::RelaySingle, const SimConditions& conditions = {});
    SimBoard(Arrangement arrangement, std::unique_ptr<Clock> clock, const SimConditions& conditions = {});
    ~SimBoard() override;
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    int OpenIODriver() override;
    int FetchDeviceID(int index, unsigned char* id16) override;
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override;
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override;
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override;
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override;

    // ---- Hooks for tests and soak runs (no bus traffic, not counted as transfers) ----
    Arrangement GetArrangement() const { return arrangement_; }

    // Model time in ms: the clock plus everything AdvanceMs and bus time added.
    int64_t NowMs() const;
    // Moves model time forward (on any clock) and runs the model up to it.
    void AdvanceMs(int64_t ms);

    // The host's protocol violations so far; an answer still waiting counts as never read.
    Violations GetViolations() const;
    void ClearViolations();

    // chip 0 = main, 1 = companion; cell 1 to 7. Volts without noise or drift.
    void SetCellVoltage(int chip, int cell, double volts);
    double CellVoltage(int chip, int cell) const { return pack_.Cell(chip, cell); }
    void SetExternalTemperature(double celsius);
    void SetInternalTemperature(double celsius);
    double ExternalTemperature() const { return pack_.ExternalC(); }
    double InternalTemperature() const { return pack_.InternalC(); }
    // Reading noise and the slow drift of the cells, both on unless "quiet".
    void SetNoise(bool on) { pack_.SetNoise(on); }
    // Makes an event happen now, as if its condition fell due.
    void Trigger(Event event);

    // Register contents as the bus would read them (01H with its live bits).
    uint8_t ChipRegister(int chip, uint8_t reg) const;
    // Stores a byte directly, past the write-enable bracket and the FET logic.
    void SetChipRegister(int chip, uint8_t reg, uint8_t value);
    // The register's bytes (its width: 1, 2 or 3), high byte first.
    std::vector<uint8_t> ControllerRegister(uint8_t reg) const;
    void SetControllerRegister(uint8_t reg, const std::vector<uint8_t>& bytes);
    int16_t ControllerOffset(int slot) const { return controller_.Offset(slot); }
    bool CalibrationMode() const { return controller_.CalibrationMode(); }
    bool AdcConfigured() const { return adc_.Configured(); }
    uint16_t PackMillivolts() const { return controller_.PackMillivolts(); }
    bool Asleep() const { return controller_.Asleep(); }
    void Wake() { controller_.Wake(); }

    // Fault injection. Every transfer (IOWrite, IORead and the _Noaddr forms)
    // counts; a failed transfer returns 0 and has no effect on the board.
    uint64_t TransferCount() const { return transfers_; }
    void FailNthTransfer(uint64_t n);  // 1 = the next transfer
    void FailDevice(uint8_t address, bool fail = true) { failDevice_[address] = fail; }
    void SetRandomFailures(double rate, uint64_t seed);
    void SetScanNeverDone(bool on) { controller_.SetScanNeverDone(on); }
    void SetBadRelayStatus(bool on) { controller_.SetBadRelayStatus(on); }

    // The virtual pack, when a profile runs it (nullptr for the fixed pack).
    const PackRunner* VirtualPackRunner() const { return runner_.get(); }

    // ---- State kept between sessions (state=FILE, sim_state.h) ----
    BoardState CaptureState() const;
    // Before the first transfer: the kept registers, offsets and modes.
    void RestoreState(const BoardState& state);
    // Saves the state to `file` at Finish (the program's end of session, which
    // fails the run when the save does), or when the board is destroyed
    // without it (then a failure is only said on standard error).
    void KeepStateIn(std::unique_ptr<StateFile> file);
    // The virtual pack's truth log (needs a virtual pack); Finish closes it.
    void WriteTruthTo(std::unique_ptr<TruthLog> log);
    bool Finish(std::string& error) override;
    // The board's time since it started (its clock's zero, which the profile and the
    // conditions count from) as of its last transfer or hook; any thread.
    int64_t BoardClockMs() const override { return publishedMs_.load(std::memory_order_relaxed); }
    // Saves now (the destructor does it too); false and `error` when it fails.
    bool SaveState(std::string& error);

    static double ThermistorVolts(double celsius) { return PackModel::ThermistorVolts(celsius); }
    static double CelsiusFromThermistorVolts(double volts) { return PackModel::CelsiusFromThermistorVolts(volts); }
    static double InternalSensorVolts(double celsius) { return PackModel::InternalSensorVolts(celsius); }

private:
    struct PendingEvent {
        Event What;
        int64_t AtMs;
        bool Fired;
    };

    bool Gate(uint8_t address);
    bool Relay() const;
    bool ChipAnswers(int chip) const;
    ChipModel* AnsweringChip(uint8_t address);
    // The host's operation, as the chips' bracket referee sees it (ChipModel::NoteHostAccess).
    void NoteAccess(int chip, int writtenReg);
    void Update();
    void Integrate(int64_t toMs);
    void Fire(Event event);

    Arrangement arrangement_;
    std::unique_ptr<Clock> clock_;
    int64_t skewMs_ = 0;
    int64_t modelMs_ = 0;
    std::atomic<int64_t> publishedMs_{0};
    bool strictReport_ = false;

    Violations violations_;
    PackModel pack_;
    std::array<ChipModel, 2> chips_;
    AdcModel adc_;
    ControllerModel controller_;
    std::vector<PendingEvent> events_;
    std::unique_ptr<PackRunner> runner_;
    std::unique_ptr<StateFile> stateFile_;
    bool finished_ = false;

    uint64_t transfers_ = 0;
    int64_t lastTransferMs_ = -1;
    bool lostFrame_ = false;  // the last frame to the controller failed on the bus
    std::vector<uint64_t> failAt_;
    std::array<bool, 256> failDevice_{};
    double failRate_ = 0.0;
    uint64_t failState_ = 1;
};

}  // namespace qvio32::sim
