#pragma once
// A feature-set page without its window: one chip's FEATURESET (07H) as eight
// bits, read, written inside the write-enable bracket, and reset to 0x00.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/prompts.h"
#include "link/services.h"

namespace kelvaro::configure {

struct FeatureInfo {
    int bit;
    std::string_view caption;
};

// Bit 7 down to bit 0.
inline constexpr std::array<FeatureInfo, 8> kFeatures = {{
    {7, "AutomaticTempScan OFF"},
    {6, "3.3V Regulator OFF (CAUTION)"},
    {5, "TEMP3V always ON"},
    {4, "External Temp shutdown OFF"},
    {3, "Internal Temp shutdown OFF"},
    {2, "Force POR"},
    {1, "WKUP Pin disabled (CAUTION)"},
    {0, "WKUP Pin Active HIGH"},
}};

inline constexpr uint8_t kFeatureDefault = 0x00;
inline constexpr const char* kFeatureSetReadFailed = "Register FEATURESET read failed!";

class FeatureSetView {
public:
    virtual ~FeatureSetView() = default;
    virtual void SetFeatureChecked(int bit, bool checked) = 0;
    // "Reset Default", "Refresh" and "Write".
    virtual void EnableButtons(bool enabled) = 0;
};

class FeatureSetLogic {
public:
    // device: Main or Companion.
    FeatureSetLogic(Services& services, FeatureSetView& view, Owner owner, DeviceIndex device);

    // Page initialisation: refresh when the page's chip was found, else disable the buttons.
    void StartUp();
    bool Enabled() const;

    void RefreshFeatures();
    void WriteFeatures();
    void ResetFeatures();
    void ShowFeatures(uint8_t value);
    // A box changed its own tick mark: flip the page's record of that bit.
    void CheckClicked(int bit);
    int WriteFeatureSetRegister(uint8_t value);

    DeviceIndex Device() const { return device_; }
    uint8_t Current() const { return current_; }
    bool BitState(int bit) const { return bits_[static_cast<size_t>(bit)] != 0; }

private:
    Services& services_;
    FeatureSetView& view_;
    Owner owner_;
    DeviceIndex device_;
    // Kept as it was when a read fails.
    uint8_t current_ = kFeatureDefault;
    std::array<int, 8> bits_{};  // by bit number, equal to the boxes
};

}  // namespace kelvaro::configure
