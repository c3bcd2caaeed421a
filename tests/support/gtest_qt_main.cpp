// GoogleTest main for tests that need a QApplication. gtest_discover_tests runs
// the binary at build time without the test environment, so the offscreen
// platform and a private runtime directory (one per process, removed at the
// end) are set here when missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <memory>

#include "controls/dialog_units.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // mkdtemp makes it 0700, as Qt wants a runtime directory.
    std::unique_ptr<kelvaro::testing::TempDir> runtime;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<kelvaro::testing::TempDir>("kelvaro-test-runtime");
        setenv("XDG_RUNTIME_DIR", runtime->Path().c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As in the program: Qt takes the desktop's locale, numbers keep a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setFont(kelvaro::DialogFont());
    return RUN_ALL_TESTS();
}
