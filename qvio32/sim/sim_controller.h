#pragma once
// The firmware controller: its 64 parameter and command registers, the cell
// offsets, the scan it runs, sleep, and the relay frames it carries out on
// the chips. It keeps one answer: a frame's answer waits until it is read,
// and a read with nothing pending hands out the last answer again (stale).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qvio32/sim/sim_chip.h"
#include "qvio32/sim/sim_options.h"
#include "qvio32/sim/sim_pack.h"
#include "qvio32/sim/sim_violations.h"

namespace qvio32::sim {

inline constexpr int kControllerRegisterCount = 64;
inline constexpr int kOffsetSlots = 14;  // 0-6 main channels 1-7, 7-13 companion channels 1-7
inline constexpr uint8_t kScanBusy = 1;
inline constexpr uint8_t kScanDone = 2;
inline constexpr uint8_t kBadRelayStatus = 2;
// A scan or calibration measurement started by a 21H or 22H write.
inline constexpr int64_t kScanMs = 150;
// The pause the calibration handshake keeps between its status reads.
inline constexpr int64_t kStatusPauseMs = 100;
// The least pause between status reads while a scan started by 21H runs: a
// host that asks as fast as the bus goes keeps the controller from its scan.
inline constexpr int64_t kScanPollPauseMs = 10;

// Bytes a register holds (1, 2 or 3).
uint8_t ControllerWidth(uint8_t reg);

class ControllerModel {
public:
    struct Wiring {
        bool Relay = true;  // the chips sit behind the controller
        // The chips the controller can reach; nullptr for one that does not answer.
        std::array<ChipModel*, 2> Chips{};
    };
    ControllerModel(const Wiring& wiring, PackModel& pack, Violations& violations, const int64_t& nowMs,
                    uint8_t packType, const SimConditions& conditions);

    // A frame from IOWrite_Noaddr; false when the controller does not acknowledge it.
    bool Frame(uint8_t count, const uint8_t* frame);
    // IORead_Noaddr. `passed`: the transfer got through the bus; the answer
    // is handed out (and lost) either way. `excused`: the host's previous
    // frame was lost on the bus, so a read with nothing pending is no fault.
    bool ReadAnswer(uint8_t count, uint8_t* dest, bool passed, bool excused);
    // An addressed IOWrite (direct wiring only).
    bool AddressedWrite(uint8_t reg, uint8_t count, const uint8_t* data);
    // Traffic to another device while an answer waits.
    void NoteOtherTraffic();
    bool AnswerPending() const { return answer_ != Answer::None; }
    bool PendingUncounted() const { return AnswerPending() && !pendingCounted_; }
    void CountPending() { pendingCounted_ = true; }

    // Sleep: entered once the command is answered; left by Wake() or wake-after.
    bool Asleep() const { return asleep_; }
    void Wake() { asleep_ = false; }
    int64_t WakeAtMs() const { return wakeAtMs_; }

    bool Discharging() const;
    bool Charging() const;
    int CellsInUse(int chip) const;
    // The cells in the pack's series string: every cell the partition puts in
    // use on each chip (twelve for the 75H split).
    int PackCells(int chip) const;
    uint16_t PackMillivolts() const;
    // The virtual pack's current (positive charges): 25H then shows where it flows.
    void SetPackAmps(double amps) { packAmps_ = amps; }

    // Register bytes as a read would give them (live 24H, 25H, 28H); 3 bytes.
    void Peek(uint8_t reg, uint8_t* out3) const;
    void Store(uint8_t reg, const std::vector<uint8_t>& bytes);
    int16_t Offset(int slot) const { return offsets_.at(static_cast<size_t>(slot)); }
    bool CalibrationMode() const { return calibrationMode_; }
    // A kept state's offsets and mode (state=FILE), before the session's first transfer.
    void SetOffset(int slot, int16_t offset) { offsets_.at(static_cast<size_t>(slot)) = offset; }
    void SetCalibrationMode(bool on) { calibrationMode_ = on; }
    void SetScanNeverDone(bool on) { scanNeverDone_ = on; }
    void SetBadRelayStatus(bool on) { badRelayStatus_ = on; }

private:
    enum class Answer { None, Data, Nack };

    bool Write(uint8_t reg, uint8_t length, const uint8_t* data);
    void Read(uint8_t reg, uint8_t length, uint8_t* out);
    void HandleFrame(uint8_t count, const uint8_t* frame);
    void SetAnswer(uint8_t length, const uint8_t* bytes);
    void SetStatusAnswer(uint8_t status) { SetAnswer(1, &status); }
    void Nack() { answer_ = Answer::Nack; }
    int16_t RelayedMillivolts(int chip, int channel);
    void EnterSleepIfAsked();
    // The referee's view of an accepted frame, before it runs.
    void RefereeFrame(uint8_t count, const uint8_t* frame);
    // Every chip the controller reaches sees the host's operation (NoteHostAccess).
    void NoteAccess(int chip, int writtenReg);
    // A relayed chip write answered with a failure status.
    void RefuseChipWrite(uint8_t command, uint8_t status);

    Wiring wiring_;
    PackModel& pack_;
    Violations& violations_;
    const int64_t& nowMs_;

    std::array<std::array<uint8_t, 3>, kControllerRegisterCount> regs_{};
    std::array<int16_t, kOffsetSlots> offsets_{};
    bool calibrationMode_ = false;
    int64_t scanDoneAtMs_ = 0;
    bool calibrationPoll_ = false;
    bool scanPoll_ = false;
    int64_t lastStatusReadMs_ = -1;
    // The last frame was a relayed write of 05H-08H that was refused: chip, register.
    int refusedChip_ = -1;
    uint8_t refusedReg_ = 0;
    bool scanNeverDone_ = false;
    bool badRelayStatus_ = false;
    bool twoChip_ = false;
    std::optional<double> packAmps_;

    bool sleepPending_ = false;
    bool asleep_ = false;
    int64_t wakeAfterMs_ = -1;
    int64_t wakeAtMs_ = -1;

    Answer answer_ = Answer::None;
    bool pendingCounted_ = false;
    std::array<uint8_t, 20> answerBytes_{};
    uint8_t answerLength_ = 0;
    bool answeredOnce_ = false;
};

}  // namespace qvio32::sim
