// SPDX-License-Identifier: Apache-2.0
// The window names its menu entry, so a dock or a Wayland compositor shows the
// entry's name and icon for it instead of an unknown program.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QString>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(DesktopIdentity, TheApplicationNamesTheInstalledMenuEntry) {
    const std::string name = QGuiApplication::desktopFileName().toStdString();
    ASSERT_FALSE(name.empty());
    const std::filesystem::path entry = std::filesystem::path(KELVARO_PACKAGING_DIR) / (name + ".desktop");
    ASSERT_TRUE(std::filesystem::exists(entry)) << entry << " is not the menu entry the package installs";
    // On X11 the window's class is the executable's name, which the entry names too.
    std::ifstream in(entry);
    std::string line;
    bool wmClass = false;
    while (std::getline(in, line)) wmClass = wmClass || line == "StartupWMClass=" KELVARO_EXECUTABLE_NAME;
    EXPECT_TRUE(wmClass) << entry << " lacks StartupWMClass=" KELVARO_EXECUTABLE_NAME;
}

}  // namespace
