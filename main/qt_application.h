#pragma once
// The QApplication as kelvaro runs it: the dialog font, drop-down lists that
// a screen reader hears by their names (controls/accessible_combo.h), and numbers in the C
// library formatted with a decimal point whatever the desktop's locale. Qt
// takes the desktop's locale into the C library, and the pages format readings
// with snprintf("%4.3f") into fields and calibration files; a decimal comma
// there would show "3,300" and write it into files that expect "3.300".
#include <QApplication>
#include <memory>

namespace kelvaro::main {

// argc must outlive the application, as QApplication requires.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv);

}  // namespace kelvaro::main
