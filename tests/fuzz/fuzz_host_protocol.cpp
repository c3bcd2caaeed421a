// The host's side of the protocol: start-up (detection, the panels), a status
// refresh, a Monitor scan, the Pack page's READ buttons and a Calibration
// update, over a back end whose every answer and result the fuzzer chooses.
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/cli_views.h"
#include "link/link.h"
#include "pages/calibration/calibration_logic.h"
#include "pages/monitor/monitor_logic.h"
#include "pages/pack/pack_logic.h"
#include "panels/main_window_panels.h"
#include "tests/panels/panel_rig.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"
#include "tests/support/silent_monitor_view.h"

namespace {

// Each operation takes one byte for its result (odd: success); a read then
// takes its bytes, whatever the result (a failed transfer may still have
// touched the buffer). Once the input is used up, everything fails.
class FuzzedBoard final : public qvio32::Backend {
public:
    FuzzedBoard(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    int OpenIODriver() override { return Result(); }
    int FetchDeviceID(int, unsigned char* id16) override {
        Fill(id16, 16);
        return Result();
    }
    int IOWrite(uint8_t, uint16_t, uint8_t, const unsigned char*) override { return Result(); }
    int IORead(uint8_t, uint16_t, uint8_t count, unsigned char* dest) override { return Read(count, dest); }
    int IOWrite_Noaddr(uint8_t, uint8_t, const unsigned char*) override { return Result(); }
    int IORead_Noaddr(uint8_t, uint8_t count, unsigned char* dest) override { return Read(count, dest); }

private:
    int Result() {
        if (pos_ >= size_) return 0;
        return data_[pos_++] & 1;
    }
    int Read(uint8_t count, unsigned char* dest) {
        const int result = Result();
        Fill(dest, count);
        return result;
    }
    void Fill(unsigned char* dest, size_t count) {
        const size_t n = std::min(count, size_ - pos_);
        if (n) std::memcpy(dest, data_ + pos_, n);
        pos_ += n;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvaro;
    FuzzedBoard board(data, size);
    ProgramState state;
    testing::FakePrompts prompts;
    testing::FakeSleeper sleeper;
    testing::FakeTimer timer;
    Link link(board, state.LinkState, prompts);
    Services services{state, link, prompts, sleeper};
    int owner = 0;

    const DetectedStatus detected = link.DetectChips(Owner(&owner));
    testing::SilentMonitorView monitorView;
    monitor::MonitorLogic monitor(services, monitorView, Owner(&owner));
    panels::testing::FakeView window;
    panels::MainWindowPanels panels(services, window, monitor, timer, Owner(&owner));
    panels.Start(detected, {});
    panels.Status.StatusRefresh();

    monitor.SetPollInterval(1);
    monitor.OnPageShown(true);
    monitor.FullScan();
    monitor.OnPageShown(false);

    cli::PackFields packView;
    pack::PackLogic pack(services, packView, Owner(&owner));
    for (pack::ButtonPair pair :
         {pack::ButtonPair::VoltageAndTemperature, pack::ButtonPair::OverCurrent, pack::ButtonPair::VoltageControl,
          pack::ButtonPair::CellBalance, pack::ButtonPair::PowerManagement})
        pack.Read(pair);

    cli::CalibrationFields calibrationView;
    calibration::CalibrationLogic calibration(services, calibrationView, Owner(&owner));
    calibration.Initialise();
    calibration.OnPageShown(true);
    for (int item : {2, int{calibration::kItemCell6}, int{calibration::kItemAll}}) {  // CELL3, CELL6, ALL
        calibrationView.Item = item;
        calibration.UpdateSelected();
    }
    return 0;
}
