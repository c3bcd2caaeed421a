/*
 * Simulates a whole board: the address picks the chip, converter or controller a transfer is meant
 * for, and the arrangement decides whether the host can reach it. A transfer first passes Gate,
 * which brings the model up to the present through Update and decides whether the transfer fails.
 * Update fires due events and integrates the pack up to modelMs_, the time the models have
 * reached. Chips, converter and controller work on one shared pack_ and count faults in one shared
 * violations_. With a state file, MakeSimBackend restores what was saved, and Finish or else the
 * destructor saves it again.
 */
#include "qvio32/sim/sim_board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvio32::sim {

namespace {

// Bus addresses (8-bit form) of the four devices.
constexpr uint8_t kMainAddress = 0x50;
constexpr uint8_t kCompanionAddress = 0x52;
constexpr uint8_t kAdcAddress = 0x94;
constexpr uint8_t kControllerAddress = 0xAA;

constexpr uint8_t kStatus0 = 0x00;
constexpr uint8_t kCellBalance = 0x02;
constexpr uint8_t kFetControl = 0x04;
constexpr uint8_t kTwoChipBit = 0x40;
constexpr uint8_t kSingleChipBit = 0x20;
constexpr uint8_t kWakeUpBit = 0x10;
constexpr uint8_t kDfetAndCfet = 0x03;

// DirectTwoSilent counts as a two-chip board here, although CompanionAnswers leaves it out. Its
// chips thus report the two-chip pack type and its converter has a companion wired, but nothing
// answers there.
bool TwoChip(Arrangement a) {
    return a == Arrangement::RelayTwo || a == Arrangement::DirectTwo || a == Arrangement::DirectTwoSilent;
}

bool CompanionAnswers(Arrangement a) {
    return a == Arrangement::RelayTwo || a == Arrangement::DirectTwo;
}

uint8_t PackType(Arrangement a) {
    return TwoChip(a) ? kTwoChipBit : kSingleChipBit;
}

}  // namespace

// Options, state file and truth log are dealt with before the board is built, so a failure in one
// of them returns nullptr with error filled and no board to take down.
std::unique_ptr<Backend> MakeSimBackend(const std::string& options, std::string& error) {
    Arrangement arrangement{};
    SimConditions conditions;
    if (!ParseSimOptions(options, arrangement, conditions, error)) return nullptr;
    std::unique_ptr<StateFile> stateFile;
    if (!conditions.StatePath.empty()) {
        stateFile = StateFile::Open(conditions.StatePath, arrangement, error);
        if (!stateFile) return nullptr;
    }
    std::unique_ptr<TruthLog> truth;
    if (!conditions.TruthPath.empty()) {
        truth = TruthLog::Open(conditions.TruthPath, TwoChip(arrangement) ? 2 : 1, error);
        if (!truth) return nullptr;
    }
    std::unique_ptr<Clock> clock;
    if (conditions.Speed != 1.0)
        clock = std::make_unique<ScaledClock>(conditions.Speed);
    else
        clock = std::make_unique<SteadyClock>();
    auto board = std::make_unique<SimBoard>(arrangement, std::move(clock), conditions);
    if (stateFile) {
        // A state file with nothing loaded leaves the board with the values its constructor set.
        if (stateFile->Loaded()) board->RestoreState(stateFile->State());
        board->KeepStateIn(std::move(stateFile));
    }
    if (truth) board->WriteTruthTo(std::move(truth));
    return board;
}

SimBoard::SimBoard(Arrangement arrangement, const SimConditions& conditions)
    : SimBoard(arrangement, std::make_unique<ManualClock>(), conditions) {}

SimBoard::SimBoard(Arrangement arrangement, std::unique_ptr<Clock> clock, const SimConditions& conditions)
    : arrangement_(arrangement),
      clock_(std::move(clock)),
      modelMs_(clock_->NowMs()),
      publishedMs_(modelMs_),
      strictReport_(conditions.StrictReport),
      pack_(conditions),
      chips_{ChipModel(0, pack_, violations_), ChipModel(1, pack_, violations_)},
      adc_(chips_[0], TwoChip(arrangement) ? &chips_[1] : nullptr, CompanionAnswers(arrangement), pack_, violations_),
      controller_({.Relay = arrangement == Arrangement::RelaySingle || arrangement == Arrangement::RelayTwo,
                   .Chips = {&chips_[0], CompanionAnswers(arrangement) ? &chips_[1] : nullptr}},
                  pack_, violations_, modelMs_, PackType(arrangement), conditions) {
    for (auto& chip : chips_)
        chip.Store(kStatus0, static_cast<uint8_t>(PackType(arrangement) | (conditions.WakeUpPin ? kWakeUpBit : 0)));
    chips_[0].Store(kFetControl, kDfetAndCfet);
    if (conditions.Profile)
        runner_ = std::make_unique<PackRunner>(conditions, pack_, chips_[0], chips_[1], controller_);

    // Event times come in seconds and are kept in rounded milliseconds, the unit Update compares:
    // 2.5 becomes 2500.
    for (const auto& event : conditions.Events)
        events_.push_back({event.What, std::llround(event.AtSeconds * 1000.0), false});
    // Update goes through the list in order and integrates up to each due event, and Integrate
    // cannot go back in time, so the events must be sorted. The stable sort keeps events of the
    // same moment in the order they were given.
    std::stable_sort(events_.begin(), events_.end(), [](auto& a, auto& b) { return a.AtMs < b.AtMs; });
    SetRandomFailures(conditions.FailRate, conditions.Seed);
}

SimBoard::~SimBoard() {
    if (strictReport_) {
        const Violations v = GetViolations();
        std::fprintf(stderr, "simulated board: %llu protocol violations\n%s",
                     static_cast<unsigned long long>(v.Total()), ViolationReport(v).c_str());
    }
    // A program that ended its session has saved already and said how it went;
    // a board dropped without it (a test, an early return) still keeps its state and its truth log.
    if (!finished_ && runner_) {
        std::string error;
        if (!runner_->FinishTruth(error)) std::fprintf(stderr, "simulated board: %s\n", error.c_str());
    }
    // After Finish the state has had its one attempt at saving, successful or not, and it is not
    // repeated here. A destructor has no caller to return an error to, so a failure is printed.
    if (!stateFile_ || finished_) return;
    std::string error;
    if (!SaveState(error)) std::fprintf(stderr, "simulated board: %s\n", error.c_str());
}

bool SimBoard::Finish(std::string& error) {
    if (finished_) return true;
    // Set before the work is done, so a later call returns true at once whatever this one returns,
    // and the destructor neither closes the truth log nor saves again.
    finished_ = true;
    Update();
    std::string truthError;
    const bool truthKept = !runner_ || runner_->FinishTruth(truthError);
    // The state is saved even when the truth log failed. As error holds one message, a failed save
    // is reported in preference to the log's error.
    if (!SaveState(error)) {
        error = "simulated board: " + error;
        return false;
    }
    if (truthKept) return true;
    error = "simulated board: " + truthError;
    return false;
}

void SimBoard::WriteTruthTo(std::unique_ptr<TruthLog> log) {
    if (runner_) runner_->WriteTruthTo(std::move(log));
}

// ---- time and the pack model ----

int64_t SimBoard::NowMs() const {
    // skewMs_ is board time added on top of the clock, by AdvanceMs and by Gate when the clock
    // cannot wait.
    return clock_->NowMs() + skewMs_;
}

void SimBoard::AdvanceMs(int64_t ms) {
    // Zero and negative steps are ignored, so this hook cannot move the board's time backwards.
    if (ms > 0) skewMs_ += ms;
    Update();
}

// Moves the model to the present in pieces, cut at due events and at the controller's own wake-up,
// so that a change acts from its own time on and not from the next transfer. With modelMs_ at
// 1000, an event at 1500 and now 2000, it integrates to 1500, fires the event and integrates on to
// 2000.
void SimBoard::Update() {
    const int64_t now = NowMs();
    if (now <= modelMs_) return;
    for (auto& event : events_) {
        if (event.Fired || event.AtMs > now) continue;
        Integrate(event.AtMs);
        event.Fired = true;
        Fire(event.What);
    }
    const int64_t wakeAt = controller_.WakeAtMs();
    if (controller_.Asleep() && wakeAt >= 0 && wakeAt <= now) {
        // The time up to the wake-up is integrated first, while the controller still sleeps,
        // because the pack's current depends on the controller's state. A negative wake time means
        // that none is set.
        Integrate(wakeAt);
        controller_.Wake();
    }
    Integrate(now);
    chips_[0].ApplyProtections(modelMs_);
    if (runner_) runner_->Observe(static_cast<double>(modelMs_) / 1000.0, "load fail");
    // Relaxed order is enough for publishing this one number; it promises a reader on another
    // thread nothing about the rest of the board.
    publishedMs_.store(modelMs_, std::memory_order_relaxed);
}

void SimBoard::Integrate(int64_t toMs) {
    // Inputs only change at transfers and events, so one linear step with the
    // charge limits is exact between them.
    if (toMs <= modelMs_) return;
    // With a runner, the pack's progress is left to it, and the step with fixed currents below is
    // skipped.
    if (runner_) {
        runner_->Advance(modelMs_, toMs);
        modelMs_ = toMs;
        return;
    }
    const double seconds = static_cast<double>(toMs - modelMs_) / 1000.0;
    modelMs_ = toMs;
    // Positive current charges the pack. Charging alone gives kChargeAmps, discharging alone gives
    // -kLoadAmps, and both together give their difference.
    const double amps = (controller_.Charging() ? PackModel::kChargeAmps : 0.0) -
                        (controller_.Discharging() ? PackModel::kLoadAmps : 0.0);
    pack_.Integrate(seconds, amps, {chips_[0].Stored(kCellBalance), chips_[1].Stored(kCellBalance)});
}

void SimBoard::Fire(Event event) {
    switch (event) {
        case Event::ShortCircuit:
        case Event::DischargeOverCurrent:
        case Event::ChargeOverCurrent:
            chips_[0].Fire(event);
            break;
        case Event::ExtOverTemp:
            if (runner_) runner_->SetPackC(65.0);
            pack_.SetExternalC(65.0);
            break;
        case Event::IntOverTemp:
            if (runner_) runner_->SetDieC(95.0);
            pack_.SetInternalC(95.0);
            break;
        case Event::LoadFail:
            pack_.StartLoadFail(modelMs_);
            break;
        case Event::OverVoltage:
            if (runner_) runner_->SetCellVolts(0, 1, 4.35);
            pack_.SetCell(0, 1, 4.35);
            break;
    }
    // Applied at once, so the protections have reacted to the event before the runner observes it
    // and before the next transfer reads a register.
    chips_[0].ApplyProtections(modelMs_);
    // Indexed by the Event value, so the texts must stand in the order of the enum's members.
    static constexpr const char* kCauses[] = {"short circuit",        "chip over-current",    "charge over-current",
                                              "over-temperature",     "die over-temperature", "load fail",
                                              "scripted over-voltage"};
    if (runner_)
        runner_->Observe(static_cast<double>(modelMs_) / 1000.0, kCauses[static_cast<int>(event)],
                         event != Event::OverVoltage);
}

// ---- hooks ----

Violations SimBoard::GetViolations() const {
    // Works on a copy: an unread answer and open brackets are added to the returned counts but not
    // to violations_, so asking twice does not count them twice.
    Violations v = violations_;
    if (controller_.PendingUncounted()) ++v.AnswerNeverRead;
    for (const auto& chip : chips_)
        if (chip.BracketPending()) ++v.BracketLeftOpen;
    return v;
}

void SimBoard::ClearViolations() {
    violations_ = {};
    // Clearing the counts is not enough, since GetViolations would add pending faults again. The
    // controller's pending answer and the open brackets are therefore settled too.
    controller_.CountPending();
    for (auto& chip : chips_)
        if (chip.BracketPending()) chip.ExcuseBracket();
}

void SimBoard::SetCellVoltage(int chip, int cell, double volts) {
    // The time that has passed is integrated with the old voltage before the new one is set. The
    // temperature hooks and Trigger call Update first for the same reason.
    Update();
    if (runner_) runner_->SetCellVolts(chip, cell, volts);
    pack_.SetCell(chip, cell, volts);
}

void SimBoard::SetExternalTemperature(double celsius) {
    Update();
    if (runner_) runner_->SetPackC(celsius);
    pack_.SetExternalC(celsius);
    chips_[0].ApplyProtections(modelMs_);
}

void SimBoard::SetInternalTemperature(double celsius) {
    Update();
    if (runner_) runner_->SetDieC(celsius);
    pack_.SetInternalC(celsius);
    chips_[0].ApplyProtections(modelMs_);
}

void SimBoard::Trigger(Event event) {
    Update();
    Fire(event);
}

uint8_t SimBoard::ChipRegister(int chip, uint8_t reg) const {
    // at() throws std::out_of_range for a chip index other than 0 or 1. The value is the one at
    // modelMs_; this hook does not move the model on.
    return chips_.at(static_cast<size_t>(chip)).Read(reg, modelMs_);
}

void SimBoard::SetChipRegister(int chip, uint8_t reg, uint8_t value) {
    // Goes through Store and not through the Write that a host transfer uses, and notes no host
    // access.
    chips_.at(static_cast<size_t>(chip)).Store(reg, value);
}

std::vector<uint8_t> SimBoard::ControllerRegister(uint8_t reg) const {
    if (reg >= kControllerRegisterCount) return {};
    uint8_t bytes[3] = {};
    controller_.Peek(reg, bytes);
    // Peek gets a buffer of three bytes, and the result is cut to the register's own width.
    return std::vector<uint8_t>(bytes, bytes + ControllerWidth(reg));
}

void SimBoard::SetControllerRegister(uint8_t reg, const std::vector<uint8_t>& bytes) {
    if (reg >= kControllerRegisterCount) return;
    controller_.Store(reg, bytes);
}

// ---- state kept between sessions ----

BoardState SimBoard::CaptureState() const {
    BoardState state;
    state.Board = arrangement_;
    // Registers that StateKeepsChipRegister rejects keep the defaults of BoardState, and
    // RestoreState skips the same ones.
    for (size_t chip = 0; chip < chips_.size(); ++chip)
        for (uint8_t reg = 0; reg < kChipRegisterCount; ++reg)
            if (StateKeepsChipRegister(reg)) state.Chips[chip][reg] = chips_[chip].Stored(reg);
    // The firmware's balancing is its decision of the moment, not a setting the host left.
    if (runner_)
        for (size_t chip = 0; chip < chips_.size(); ++chip)
            state.Chips[chip][kCellBalance] &=
                static_cast<uint8_t>(~runner_->FirmwareBalanceBits(static_cast<int>(chip)));
    for (uint8_t reg = 0; reg < kControllerRegisterCount; ++reg)
        if (StateKeepsControllerRegister(reg)) controller_.Peek(reg, state.Controller[reg].data());
    for (int slot = 0; slot < kOffsetSlots; ++slot) state.Offsets[static_cast<size_t>(slot)] = controller_.Offset(slot);
    state.CalibrationMode = controller_.CalibrationMode();
    state.AdcConfigured = adc_.Configured();
    return state;
}

void SimBoard::RestoreState(const BoardState& state) {
    constexpr uint8_t kWriteEnable = 0x08;
    constexpr uint8_t kWriteEnableBits = 0xE0;
    for (size_t chip = 0; chip < chips_.size(); ++chip) {
        for (uint8_t reg = 0; reg < kChipRegisterCount; ++reg) {
            if (!StateKeepsChipRegister(reg)) continue;
            // For the write-enable register the top three bits are dropped: a saved E3H comes back
            // as 03H.
            uint8_t value = state.Chips[chip][reg];
            // A session never inherits an open bracket: the one that left it open is the one at fault.
            if (reg == kWriteEnable) value &= static_cast<uint8_t>(~kWriteEnableBits);
            chips_[chip].Store(reg, value);
        }
    }
    for (uint8_t reg = 0; reg < kControllerRegisterCount; ++reg) {
        if (!StateKeepsControllerRegister(reg)) continue;
        const auto& bytes = state.Controller[reg];
        // The saved array can be longer than the register, so Store is given just the register's
        // width.
        controller_.Store(reg, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ControllerWidth(reg)));
    }
    for (int slot = 0; slot < kOffsetSlots; ++slot)
        controller_.SetOffset(slot, state.Offsets[static_cast<size_t>(slot)]);
    controller_.SetCalibrationMode(state.CalibrationMode);
    adc_.SetConfigured(state.AdcConfigured);
    // Comes last, so that the protections are judged on the complete restored state and not on
    // half of it.
    chips_[0].ApplyProtections(modelMs_);
}

void SimBoard::KeepStateIn(std::unique_ptr<StateFile> file) {
    stateFile_ = std::move(file);
}

bool SimBoard::SaveState(std::string& error) {
    // Having no state file counts as success, so Finish needs no case of its own for it.
    if (!stateFile_) return true;
    Update();
    return stateFile_->Save(CaptureState(), error);
}

void SimBoard::FailNthTransfer(uint64_t n) {
    // n counts from the next transfer. With 5 transfers done, n = 2 makes transfer 7 fail, because
    // Gate raises transfers_ before it looks for a match. An n of 0 is ignored.
    if (n > 0) failAt_.push_back(transfers_ + n);
}

void SimBoard::SetRandomFailures(double rate, uint64_t seed) {
    failRate_ = rate;
    failState_ = seed ^ 0x5851F42D4C957F2Dull;
}

// ---- the bus ----

bool SimBoard::Relay() const {
    return arrangement_ == Arrangement::RelaySingle || arrangement_ == Arrangement::RelayTwo;
}

// Tells which chips are alive, not which ones the host can reach. Behind the relay the main chip
// still counts as answering, and IOWrite and IORead turn the host away before they ask.
bool SimBoard::ChipAnswers(int chip) const {
    if (arrangement_ == Arrangement::Silent) return false;
    return chip == 0 || CompanionAnswers(arrangement_);
}

ChipModel* SimBoard::AnsweringChip(uint8_t address) {
    // Any address other than the companion's is taken for the main chip, so callers must have
    // checked the address already.
    const int chip = address == kCompanionAddress ? 1 : 0;
    return ChipAnswers(chip) ? &chips_[static_cast<size_t>(chip)] : nullptr;
}

void SimBoard::NoteAccess(int chip, int writtenReg) {
    // Both chips hear of the access: the written one gets the register number and the other gets
    // -1. Reads and converter transfers pass -1 for the chip, so both get -1.
    for (size_t i = 0; i < chips_.size(); ++i) chips_[i].NoteHostAccess(static_cast<int>(i) == chip ? writtenReg : -1);
}

// Must run exactly once per transfer, since it raises the count that FailNthTransfer relies on and
// charges the bus time. False means the transfer fails.
bool SimBoard::Gate(uint8_t address) {
    Update();
    // A transfer takes bus time: one that follows the last at once starts later.
    // On the wall's clock the host waits for the bus as it would on a real one,
    // so the bus time is in the wall's time once and the board keeps the wall's
    // pace; a hand clock is moved on instead.
    if (lastTransferMs_ >= 0 && NowMs() < lastTransferMs_ + kTransferMs) {
        // The target is in board time, so skewMs_ is taken off to get the clock's own time. If the
        // clock cannot wait, the missing part goes into skewMs_: with a target of 105 and NowMs at
        // 103 it grows by 2.
        if (!clock_->WaitUntilMs(lastTransferMs_ + kTransferMs - skewMs_))
            skewMs_ += lastTransferMs_ + kTransferMs - NowMs();
        Update();
    }
    lastTransferMs_ = NowMs();
    ++transfers_;
    if (address != kControllerAddress) controller_.NoteOtherTraffic();
    bool fail = false;
    const auto due = std::find(failAt_.begin(), failAt_.end(), transfers_);
    if (due != failAt_.end()) {
        failAt_.erase(due);
        fail = true;
    }
    // The random number is drawn even when the transfer fails already, so a scheduled failure does
    // not shift the random ones that follow.
    if (failRate_ > 0.0 && Uniform01(failState_) < failRate_) fail = true;
    if (failDevice_[address]) fail = true;
    // While the controller sleeps every transfer fails, those to the chips and the converter
    // included.
    if (controller_.Asleep()) fail = true;
    // A host whose transfer failed stops its sequence, a bracket under way included.
    if (fail)
        for (auto& chip : chips_) chip.ExcuseBracket();
    return !fail;
}

int SimBoard::OpenIODriver() {
    return 1;
}

int SimBoard::FetchDeviceID(int, unsigned char* id16) {
    // The 11 characters leave the remaining five elements zero, so the id is zero-padded to its 16
    // bytes.
    static constexpr char kId[16] = "KELVARO-SIM";
    if (id16) std::memcpy(id16, kId, sizeof kId);
    return 1;
}

int SimBoard::IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
    // Gate runs first even on a silent board, so time and the transfer count go on there as well.
    if (!Gate(address) || arrangement_ == Arrangement::Silent) return 0;
    if (address == kMainAddress || address == kCompanionAddress) {
        // Behind the relay the chips are not wired to the host.
        if (Relay()) {
            ++violations_.UnreachableDevice;
            return 0;
        }
        ChipModel* chip = AnsweringChip(address);
        // The sum is computed as an int, so a high reg does not wrap back into range. A write that
        // would pass the last register is refused whole, before a byte is stored.
        if (!chip || reg + count > kChipRegisterCount) return 0;
        // A block write reaches the chip as single register writes in rising order, with both
        // chips told of each one before it takes effect.
        for (uint8_t i = 0; i < count; ++i) {
            NoteAccess(chip == &chips_[1] ? 1 : 0, reg + i);
            chip->Write(static_cast<uint8_t>(reg + i), data[i], modelMs_);
        }
        return 1;
    }
    // Addressed controller writes belong to the direct wiring; behind the relay
    // the controller listens for frames only.
    if (address == kControllerAddress && !Relay())
        return controller_.AddressedWrite(static_cast<uint8_t>(reg), count, data) ? 1 : 0;
    // The converter's address ends up here too, since it takes transfers without a register
    // number.
    ++violations_.UnreachableDevice;
    return 0;
}

int SimBoard::IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) {
    if (!Gate(address) || arrangement_ == Arrangement::Silent) return 0;
    if (address == kMainAddress || address == kCompanionAddress) {
        if (Relay()) {
            // Detection's first probe (the main chip's 00H) is how the host finds out; anything else is a fault.
            if (!(address == kMainAddress && reg == kStatus0 && count == 1)) ++violations_.UnreachableDevice;
            return 0;
        }
        ChipModel* chip = AnsweringChip(address);
        // An absent or silent companion fails the read without a violation being counted, so a
        // host may probe for it.
        if (!chip || reg + count > kChipRegisterCount) return 0;
        NoteAccess(-1, -1);
        for (uint8_t i = 0; i < count; ++i) dest[i] = chip->Read(static_cast<uint8_t>(reg + i), modelMs_);
        return 1;
    }
    // The controller answers only relay frames, never an addressed read.
    ++violations_.UnreachableDevice;
    return 0;
}

int SimBoard::IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) {
    // The result is kept and not acted on at once, because the controller branch must record a
    // lost frame before it returns.
    const bool passed = Gate(address);
    if (address == kControllerAddress) {
        // A lost frame leaves the controller as it was, its last answer included.
        lostFrame_ = !passed;
        if (!passed || arrangement_ == Arrangement::Silent) return 0;
        return controller_.Frame(count, data) ? 1 : 0;
    }
    if (!passed || arrangement_ == Arrangement::Silent) return 0;
    if (address == kAdcAddress && !Relay()) {
        NoteAccess(-1, -1);
        adc_.Write(count, data);
        return 1;
    }
    ++violations_.UnreachableDevice;
    return 0;
}

int SimBoard::IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) {
    const bool passed = Gate(address);
    if (address == kControllerAddress) {
        // The read after a lost frame uses the excuse up, so one lost frame excuses one read.
        const bool excused = lostFrame_;
        lostFrame_ = false;
        if (arrangement_ == Arrangement::Silent) return 0;
        // The controller is called even when Gate failed the transfer; passed tells it so, and
        // excused tells it that the frame before was lost.
        return controller_.ReadAnswer(count, dest, passed, excused) ? 1 : 0;
    }
    if (!passed || arrangement_ == Arrangement::Silent) return 0;
    if (address == kAdcAddress && !Relay()) {
        NoteAccess(-1, -1);
        adc_.Read(count, dest, modelMs_);
        return 1;
    }
    ++violations_.UnreachableDevice;
    return 0;
}

}  // namespace qvio32::sim
