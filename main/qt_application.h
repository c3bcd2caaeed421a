#pragma once
// The QApplication as kelvaro runs it: the dialog font, drop-down lists that
// a screen reader hears by their names (controls/accessible_combo.h), and numbers in the C
// library formatted with a decimal point whatever the desktop's locale. Qt
// takes the desktop's locale into the C library, and the pages format readings
// with snprintf("%4.3f") into fields and calibration files; a decimal comma
// there would show "3,300" and write it into files that expect "3.300".
//
// Without a display Qt would print several lines about platform plugins and
// abort; instead the program says so in one line and ends with status 1.
#include <QApplication>
#include <memory>
#include <string>

namespace kelvaro::main {

// argc must outlive the application, as QApplication requires. Ends the
// process with status 1 and NoDisplayMessage on standard error when Qt
// cannot open the display.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, const std::string& program = "kelvaro");

// "PROGRAM: cannot open the display ...; kelvaro-cli needs none": what it was
// (the display variable of the Qt platform that was tried, or that it is not
// set) and that platform's name when Qt said it (empty: not known).
std::string NoDisplayMessage(const std::string& program, const std::string& platform, const char* x11Display,
                             const char* waylandDisplay);

}  // namespace kelvaro::main
