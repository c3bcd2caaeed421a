// GoogleTest main for tests that need a QApplication. gtest_discover_tests runs
// the binary at build time without the test environment, so the offscreen
// platform and a private runtime directory are set here when missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <clocale>
#include <cstdlib>
#include <string>

#include "controls/dialog_units.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir = QDir::tempPath().toStdString() + "/kelvaro-test-runtime";
        QDir().mkpath(QString::fromStdString(dir));
        QFile::setPermissions(QString::fromStdString(dir),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As in the program: Qt takes the desktop's locale, numbers keep a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setFont(kelvaro::DialogFont());
    return RUN_ALL_TESTS();
}
