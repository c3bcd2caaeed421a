#pragma once
// BalanceFlagsPanel, the lower right of the main window: cell balancing of
// the main chip (the companion's boxes are hidden but still filled), the
// "MAX #" limit, the four user flags, "Sleep" and "WRITE TO FLASH".
#include <array>
#include <cstdint>
#include <functional>

#include "link/services.h"
#include "panels/main_window_view.h"
#include "panels/panel_state.h"

namespace kelvaro::panels {

inline constexpr int kBalanceCells = 7;      // bits 1 to 7 of register 02H
inline constexpr int kMaxCellItems = 6;      // "MAX #": "1" to "6"
inline constexpr int kStartMaxCellItem = 3;  // "4"
inline constexpr int kUserFlags = 4;

class BalanceFlagsPanel {
public:
    // `patchImage` runs the firmware image patch; empty: "WRITE TO FLASH" only
    // takes the controls' state.
    BalanceFlagsPanel(Services& services, MainWindowView& view, PanelState& panels, Owner owner,
                      std::function<void()> patchImage = {});

    // Start-up steps: cell balance fourth, user flags sixth (last).
    void InitCellBalance();
    void InitUserFlags();

    // "Refresh", and every polling tick.
    void CellBalanceRefresh();
    // "CB1" to "CB6" (cell 1 to 6 of the main chip).
    void ToggleCell(int cell);
    // chip: Main or Companion.
    void EnforceMaxCells(DeviceIndex chip);
    // A new item selected in "MAX #".
    void MaxCellsChanged();
    // "User Flag 0" to "User Flag 3".
    void ToggleUserFlag(int flag);
    void Sleep();
    void WriteToFlash();

    // State, for the window and for tests.
    bool Balancing(DeviceIndex chip, int cell) const { return balance_[Row(chip)][static_cast<size_t>(cell - 1)]; }
    uint8_t BalanceCopy(DeviceIndex chip) const { return balanceCopy_[Row(chip)]; }
    bool UserFlag(int flag) const { return userFlags_[static_cast<size_t>(flag)]; }
    uint8_t ChargerConnect() const { return chargerConnect_; }

private:
    static size_t Row(DeviceIndex chip) { return chip == Main ? 0 : 1; }
    bool RefreshChip(DeviceIndex chip);
    uint8_t& UserFlagCopy(int flag);

    Services& s_;
    MainWindowView& view_;
    PanelState& panels_;
    Owner owner_;
    std::function<void()> patchImage_;

    std::array<uint8_t, 2> balanceCopy_{};
    std::array<std::array<bool, kBalanceCells>, 2> balance_{};
    uint8_t analogOut_ = 0;    // 03H as read at start-up, with the user flags' changes
    uint8_t writeEnable_ = 0;  // 08H likewise
    std::array<bool, kUserFlags> userFlags_{};
    uint8_t chargerConnect_ = 0;
};

}  // namespace kelvaro::panels
