/*
 * Keeps the state of both views in plain arrays, so that a test can run the page logic without
 * widgets. The logic sets values through the overridden methods, and a test can read or change the
 * public fields directly. Choose and Ticked convert between those fields and a whole settings
 * record or register byte.
 */
#pragma once
// Window stand-ins for the Configure and feature-set logic: hold what a real
// page would show and record the cell paints.
#include <array>
#include <optional>
#include <vector>

#include "pages/configure/configure_logic.h"
#include "pages/configure/feature_set_logic.h"

namespace kelvaro::testing {

class FakeConfigureView final : public configure::ConfigureView {
public:
    std::optional<int> Selection(configure::ProtectionList list) const override { return lists[Index(list)]; }
    void Select(configure::ProtectionList list, int index) override { lists[Index(list)] = index; }
    bool Checked(configure::ProtectionFlag flag) const override { return checks[Index(flag)]; }
    void SetChecked(configure::ProtectionFlag flag, bool checked) override { checks[Index(flag)] = checked; }
    void SetCellColor(int cell, uint32_t color) override {
        cells[static_cast<size_t>(cell)] = color;
        ++paints;
    }
    void EnableButtons(bool enabled) override { buttonsEnabled = enabled; }

    // Goes through the same setters as the logic and takes each value with SettingOf, so a test
    // can state a whole ProtectionSettings instead of single indexes.
    void Choose(const configure::ProtectionSettings& s) {
        for (const configure::ProtectionListInfo& info : configure::kProtectionLists)
            Select(info.list, SettingOf(s, info.list));
        for (int f = 0; f < configure::kProtectionFlagCount; ++f)
            SetChecked(static_cast<configure::ProtectionFlag>(f),
                       SettingOf(s, static_cast<configure::ProtectionFlag>(f)) != 0);
    }

    // nullopt means that nothing is selected, which differs from entry 0.
    std::array<std::optional<int>, configure::kProtectionListCount> lists{};
    std::array<bool, configure::kProtectionFlagCount> checks{};
    std::array<std::optional<uint32_t>, configure::kBitCellCount> cells{};  // nullopt: never painted
    int paints = 0;
    bool buttonsEnabled = true;

private:
    template <typename E>
    static size_t Index(E e) {
        // Needs enumerators that start at 0 and stay below the array size, because operator[] does
        // not check.
        return static_cast<size_t>(e);
    }
};

class FakeFeatureView final : public configure::FeatureSetView {
public:
    void SetFeatureChecked(int bit, bool checked) override { boxes[static_cast<size_t>(bit)] = checked; }
    void EnableButtons(bool enabled) override { buttonsEnabled = enabled; }

    // Packs the boxes into a byte by bit number: boxes 0 and 7 give 0x01 | 0x80 = 0x81.
    uint8_t Ticked() const {
        uint8_t v = 0;
        for (int b = 0; b < 8; ++b)
            if (boxes[static_cast<size_t>(b)]) v = static_cast<uint8_t>(v | (1u << b));
        return v;
    }

    std::array<bool, 8> boxes{};  // by bit number
    bool buttonsEnabled = true;
};

}  // namespace kelvaro::testing
