#pragma once
// The Pack page's fixed layout, written once as data: every control with its
// kind, caption, position (left, top, width, height) in dialog units and what
// it stands for. Standard C++ so it can be checked without a display.
#include <span>

namespace kelvaro::pack {

inline constexpr int kPageWidth = 290;  // dialog units; fits the tab host's page area
inline constexpr int kPageHeight = 294;

enum class Kind { Group, Label, FixedText, Field, PartitionList, EnableBox, ReadButton, WriteButton };

struct DluBox {
    int x, y, w, h;
};

struct LayoutItem {
    Kind kind;
    const char* caption;  // visible text; nullptr for fields and lists
    DluBox box;
    bool hidden;       // part of the layout, never shown
    const char* name;  // accessible name of what a user reads or edits; nullptr otherwise
    // Field: PackField; PartitionList: PartitionList; EnableBox: EnableBox; buttons: ButtonPair.
    // -1: a control without a role (the hidden, unused edit fields).
    int ref;
};

// In tab order.
std::span<const LayoutItem> PackLayout();

}  // namespace kelvaro::pack
