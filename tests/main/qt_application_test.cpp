// The application object keeps the C library's numbers in the C format on a
// desktop whose locale writes a decimal comma.
#include "main/qt_application.h"

#include <gtest/gtest.h>

#include <QFont>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

std::string Format(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%4.3f", value);
    return text;
}

TEST(QtApplication, DecimalCommaDesktopStillFormatsNumbersWithAPoint) {
    // A German locale compiled into a private directory, so the test needs no
    // installed locales.
    const kelvaro::testing::TempDir locales("kelvaro-test-locale");
    const std::filesystem::path& dir = locales.Path();
    const std::string compile = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(compile.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8"))
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path runtime = dir / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // The fixture really is a decimal-comma desktop.
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    ASSERT_EQ(Format(3.3), "3,300");
    std::setlocale(LC_ALL, "C");

    int argc = 1;
    char name[] = "kelvaro";
    char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> app = kelvaro::main::MakeApplication(argc, argv);

    // Qt took the desktop's locale into the C library; only numbers are kept C.
    EXPECT_NE(std::string(std::setlocale(LC_CTYPE, nullptr)).find("de_DE"), std::string::npos);
    EXPECT_EQ(Format(3.3), "3.300");
    EXPECT_EQ(Format(-0.0125), "-0.013");
    EXPECT_EQ(QApplication::font().family(), "DejaVu Sans");
}

TEST(QtApplication, NoDisplayMessageNamesWhatWasTried) {
    using kelvaro::main::NoDisplayMessage;
    struct Case {
        const char *platform, *display, *wayland, *expected;
    } cases[] = {
        {"xcb", nullptr, "wayland-0", "kelvaro: cannot open the display (DISPLAY is not set) with Qt's xcb platform"},
        {"xcb", "", nullptr, "kelvaro: cannot open the display (DISPLAY is not set) with Qt's xcb platform"},
        {"xcb", ":0", nullptr, "kelvaro: cannot open the display ':0' with Qt's xcb platform"},
        {"wayland", ":0", nullptr,
         "kelvaro: cannot open the display (WAYLAND_DISPLAY is not set) with Qt's wayland platform"},
        {"wayland-egl", nullptr, "wayland-1",
         "kelvaro: cannot open the display 'wayland-1' with Qt's wayland-egl platform"},
        {"", ":1", nullptr, "kelvaro: cannot open the display ':1'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoDisplayMessage("kelvaro", c.platform, c.display, c.wayland),
                  std::string(c.expected) + "; kelvaro-cli needs none");
}

}  // namespace
