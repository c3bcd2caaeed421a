#pragma once
// The simulated evaluation board: main chip at 0x50, companion at 0x52, the
// A/D converter at 0x94 and the firmware controller at 0xAA, reached only
// through the six adapter operations, with a small pack model behind them.
// Start values and behaviours are listed in qvio32/sim/README.md.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvio32/backend.h"
#include "qvio32/sim/sim_clock.h"
#include "qvio32/sim/sim_options.h"

namespace qvio32::sim {

// options: the text after "sim" in --board sim[:ARRANGEMENT][,CONDITION...].
// nullptr and a one-line error for a bad arrangement or condition. The board
// runs on wall time.
std::unique_ptr<Backend> MakeSimBackend(const std::string& options, std::string& error);

inline constexpr int kChipRegisterCount = 16;
inline constexpr int kControllerRegisterCount = 64;
inline constexpr int kOffsetSlots = 14;   // 0-6 main channels 1-7, 7-13 companion channels 1-7
inline constexpr int kScanBusyPolls = 2;  // status reads that answer "busy" after a handshake
inline constexpr uint8_t kScanBusy = 1;
inline constexpr uint8_t kScanDone = 2;
inline constexpr uint8_t kBadRelayStatus = 2;

class SimBoard final : public Backend {
public:
    // On a hand-advanced clock starting at 0 ms (tests): move it with AdvanceMs.
    explicit SimBoard(Arrangement arrangement = Arrangement::RelaySingle, const SimConditions& conditions = {});
    SimBoard(Arrangement arrangement, std::unique_ptr<Clock> clock, const SimConditions& conditions = {});

    int OpenIODriver() override;
    int FetchDeviceID(int index, unsigned char* id16) override;
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override;
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override;
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override;
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override;

    // ---- Hooks for tests and soak runs (no bus traffic, not counted as transfers) ----
    Arrangement GetArrangement() const { return arrangement_; }

    // Model time in ms: the clock plus everything AdvanceMs added.
    int64_t NowMs() const;
    // Moves model time forward (on any clock) and runs the model up to it.
    void AdvanceMs(int64_t ms);

    // chip 0 = main, 1 = companion; cell 1 to 7. Volts without noise or drift.
    void SetCellVoltage(int chip, int cell, double volts);
    double CellVoltage(int chip, int cell) const;
    void SetExternalTemperature(double celsius);
    void SetInternalTemperature(double celsius);
    double ExternalTemperature() const { return extTempC_; }
    double InternalTemperature() const { return intTempC_; }
    // Reading noise and the slow drift of the cells, both on unless "quiet".
    void SetNoise(bool on) { noise_ = on; }
    void SetWakeUpPin(bool active);
    // Makes an event happen now, as if its condition fell due.
    void Trigger(Event event);

    // Register contents as the bus would read them (01H with its live bits).
    uint8_t ChipRegister(int chip, uint8_t reg) const;
    // Stores a byte directly, past the write-enable bracket and the FET logic.
    void SetChipRegister(int chip, uint8_t reg, uint8_t value);
    // The register's bytes (its width: 1, 2 or 3), high byte first.
    std::vector<uint8_t> ControllerRegister(uint8_t reg) const;
    void SetControllerRegister(uint8_t reg, const std::vector<uint8_t>& bytes);
    int16_t ControllerOffset(int slot) const { return offsets_.at(static_cast<size_t>(slot)); }
    bool CalibrationMode() const { return calibrationMode_; }
    bool AdcConfigured() const { return adcConfigured_; }
    uint16_t PackMillivolts() const;
    bool Asleep() const { return asleep_; }
    void Wake() { asleep_ = false; }

    // Fault injection. Every transfer (IOWrite, IORead and the _Noaddr forms)
    // counts; a failed transfer returns 0 and has no effect on the board.
    uint64_t TransferCount() const { return transfers_; }
    void FailNthTransfer(uint64_t n);  // 1 = the next transfer
    void FailDevice(uint8_t address, bool fail = true) { failDevice_[address] = fail; }
    void SetRandomFailures(double rate, uint64_t seed);
    void SetScanNeverDone(bool on) { scanNeverDone_ = on; }
    void SetBadRelayStatus(bool on) { badRelayStatus_ = on; }

    // The thermistor voltage whose conversion on the Monitor page (with its
    // +4 degrees) shows the given temperature, and back.
    static double ThermistorVolts(double celsius);
    static double CelsiusFromThermistorVolts(double volts);
    static double InternalSensorVolts(double celsius) { return 1.1 + (85.0 - celsius) * 0.0035; }

private:
    enum class Answer { None, Data, Nack };
    struct PendingEvent {
        Event What;
        int64_t AtMs;
        bool Fired;
    };

    bool Gate(uint8_t address);
    void Update();
    void Integrate(int64_t toMs);
    void Fire(Event event);
    void ApplyProtections();

    bool ChipAnswers(int chip) const;
    bool ChipWrite(int chip, uint8_t reg, uint8_t value);
    uint8_t ChipRead(int chip, uint8_t reg) const;
    bool ControllerWrite(uint8_t reg, uint8_t length, const uint8_t* data);
    void ControllerRead(uint8_t reg, uint8_t length, uint8_t* out);
    void ControllerPeek(uint8_t reg, uint8_t* out3) const;
    void HandleFrame(uint8_t count, const uint8_t* frame);
    void SetAnswer(uint8_t length, const uint8_t* bytes);
    void SetStatusAnswer(uint8_t status) { SetAnswer(1, &status); }

    bool Discharging() const;
    bool Charging() const;
    bool ExtOverTemp() const { return extTempC_ >= 60.0; }
    bool IntOverTemp() const { return intTempC_ >= 90.0; }
    bool LoadFailActive() const { return loadFailUntilMs_ > modelMs_; }
    int CellsInUse(int chip) const;
    double NoiseVolts(double amplitude);
    double CellReading(int chip, int cell);
    double AnalogOutVolts(int chip);
    int16_t RelayedMillivolts(int chip, int channel);

    Arrangement arrangement_;
    std::unique_ptr<Clock> clock_;
    ManualClock* manual_ = nullptr;
    int64_t skewMs_ = 0;
    int64_t modelMs_ = 0;

    std::array<std::array<uint8_t, kChipRegisterCount>, 2> chip_{};
    std::array<std::array<uint8_t, 3>, kControllerRegisterCount> ctrl_{};
    std::array<int16_t, kOffsetSlots> offsets_{};
    bool adcConfigured_ = false;
    bool calibrationMode_ = false;
    int busyPolls_ = 0;
    bool asleep_ = false;
    bool sleepPending_ = false;
    int64_t wakeAfterMs_ = -1;
    int64_t wakeAtMs_ = -1;

    Answer answer_ = Answer::None;
    std::array<uint8_t, 20> answerBytes_{};
    uint8_t answerLength_ = 0;

    std::array<std::array<double, 7>, 2> cells_{};
    std::array<double, 14> driftPhase_{};
    double extTempC_ = 25.5;
    double intTempC_ = 26.0;
    int64_t loadFailUntilMs_ = -1;
    std::vector<PendingEvent> events_;
    bool noise_ = true;
    uint64_t noiseState_ = 1;

    uint64_t transfers_ = 0;
    std::vector<uint64_t> failAt_;
    std::array<bool, 256> failDevice_{};
    double failRate_ = 0.0;
    uint64_t failState_ = 1;
    bool scanNeverDone_ = false;
    bool badRelayStatus_ = false;
};

}  // namespace qvio32::sim
