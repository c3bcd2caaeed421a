#pragma once
// The status panel: seven lamps of the main chip (two hidden ones of the
// companion), the DFET/CFET buttons, the current directions, the firmware
// line and the load monitor switch.
#include <array>
#include <cstdint>
#include <string>

#include "core/readings.h"
#include "link/services.h"
#include "panels/main_window_view.h"
#include "panels/panel_state.h"

namespace kelvaro::panels {

// The colour index a current-direction byte selects: 0 or 1, anything else unknown.
uint32_t DirectionColorIndex(uint8_t direction);

class StatusPanel {
public:
    StatusPanel(Services& services, MainWindowView& view, PanelState& panels, Owner owner);

    // Start-up steps, in the window's order: FET buttons first, the lamps third.
    void InitFetButtons();
    void InitStatusLamps();
    // Takes the two 00H bytes that chip detection read as the first copies.
    void TakeDetectedStatus(const DetectedStatus& detected);

    // "Status Refresh", every polling tick, "Auto".
    void StatusRefresh();
    void UpdateStatusLamps(uint8_t r0, uint8_t r1, uint8_t r4);
    void ResetOverCurrent();

    void ToggleDfet() { ToggleFet(chip::Fet_Discharge, dfetOn_, ControlId::Dfet); }
    void ToggleCfet() { ToggleFet(chip::Fet_Charge, cfetOn_, ControlId::Cfet); }
    void ToggleLoadMonitor();

    // Receives what each StatusRefresh read, once it ends (also a failed one,
    // with empty fields); null: nobody.
    void SetReadingsSink(ReadingsSink* sink) { sink_ = sink; }

    // State, for the window and for tests.
    bool DfetOn() const { return dfetOn_; }
    bool CfetOn() const { return cfetOn_; }
    bool AnyLatch() const { return latches_[0] || latches_[1] || latches_[2]; }

private:
    void ToggleFet(uint8_t bit, bool& on, ControlId button);
    void ShowBit(ControlId lamp, uint8_t value, uint8_t bit);
    void ShowFets();

    Services& s_;
    MainWindowView& view_;
    PanelState& panels_;
    Owner owner_;

    uint8_t main0_ = 0, main1_ = 0, main4_ = 0;
    uint8_t companion0_ = 0, companion1_ = 0;
    std::array<uint8_t, 2> directions_{};
    bool dfetOn_ = false;
    bool cfetOn_ = false;
    // Short circuit, discharge over-current, charge over-current.
    std::array<bool, 3> latches_{};
    ReadingsSink* sink_ = nullptr;
};

}  // namespace kelvaro::panels
