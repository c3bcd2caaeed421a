#pragma once
// The arrangement detection found: apart from the rest of the program state,
// so what needs only this (the link, most views) is not rebuilt when the rest
// changes.

namespace kelvaro {

// Flags filled once by DetectChips; all 0 before detection.
struct LinkState {
    int AdapterOpen = 0;
    int RelayMode = 0;
    int SingleChipPack = 0;
    int TwoChipPack = 0;
    int CompanionPresent = 0;

    bool ChipPresent() const { return SingleChipPack != 0 || TwoChipPack != 0; }
};

}  // namespace kelvaro
