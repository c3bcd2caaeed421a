#include "main/qt_application.h"

#include <clocale>

#include "controls/accessible_combo.h"
#include "controls/dialog_units.h"

namespace kelvaro::main {

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
    auto app = std::make_unique<QApplication>(argc, argv);
    // After the constructor: that is where Qt sets the C library's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setFont(DialogFont());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelvaro.Kelvaro"));  // the menu entry's name
    InstallAccessibleNames();
    return app;
}

}  // namespace kelvaro::main
