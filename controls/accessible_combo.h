#pragma once
// On Linux Qt gives a drop-down list its current item as the accessible name
// (leaving the label relation to say what the list is), so a screen reader
// hears "0.10V" for the discharge threshold. Kelvaro names every list itself;
// this makes screen readers speak that name, with the current item as the
// list's value. Install once, right after the QApplication is made.
namespace kelvaro {

void InstallAccessibleNames();

}  // namespace kelvaro
