#pragma once
// On Linux Qt gives a drop-down list its current item as the accessible name
// and no text, so a screen reader hears either the caption or the value,
// never both. Kelvaro names every list itself (and gives a list shown beside
// a single label that label as its buddy); this makes screen readers speak
// the caption (the buddy as the list's label, or else the name) and the
// current item (as the list's value and its text). Install once, right after
// the QApplication is made.
namespace kelvaro {

void InstallAccessibleNames();

}  // namespace kelvaro
