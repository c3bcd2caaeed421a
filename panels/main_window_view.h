#pragma once
// What the panels' logic needs from the main window. The Qt window implements
// it over the controls of its layout table; tests use a recording fake.
#include <cstdint>
#include <string>

#include "app/main_window_layout.h"
#include "core/lamp_state.h"

namespace kelvaro::panels {

using ControlId = layout::Id;

struct Rgb {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kWhite{255, 255, 255};

// A colour button's third entry: its start look (black face, dark outline),
// also shown for a value that has no colour of its own.
inline constexpr uint32_t kUnknownColorIndex = 2;

class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    // Gives a lamp the three-state status-lamp configuration (it shows grey).
    virtual void ConfigureStatusLamp(ControlId lamp) = 0;
    virtual void SetLampState(ControlId lamp, LampState state) = 0;

    // Colour buttons; the index is always 0, 1 or kUnknownColorIndex.
    virtual void SetStateColors(ControlId button, Rgb color0, Rgb color1) = 0;
    virtual void SetColorIndex(ControlId button, uint32_t index) = 0;

    // The read-only text box at the top of the window.
    virtual void SetFirmwareLine(const std::string& text) = 0;

    virtual void Enable(ControlId control, bool enabled) = 0;

    // Check boxes.
    virtual void SetChecked(ControlId box, bool checked) = 0;
    virtual bool IsChecked(ControlId box) const = 0;

    // Drop-down lists ("Rate", "MAX #"): the selected position, -1 for none.
    virtual int Selection(ControlId list) const = 0;
    // A position outside the list leaves it without a selection.
    virtual void Select(ControlId list, int index) = 0;
};

}  // namespace kelvaro::panels
