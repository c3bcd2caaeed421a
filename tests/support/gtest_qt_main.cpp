// GoogleTest main for tests that need a QApplication. gtest_discover_tests runs
// the binary at build time without the test environment, so the offscreen
// platform and a private runtime directory (one per process, removed at the
// end) are set here when missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "main/qt_application.h"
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
    // The application exactly as the program makes it: font, number format, accessible names.
    const std::unique_ptr<QApplication> app = kelvaro::main::MakeApplication(argc, argv);
    return RUN_ALL_TESTS();
}
