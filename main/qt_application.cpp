#include "main/qt_application.h"

#include <QByteArray>
#include <QString>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "controls/accessible_combo.h"
#include "controls/dialog_units.h"

namespace kelvaro::main {

std::string NoDisplayMessage(const std::string& program, const std::string& platform, const char* x11Display,
                             const char* waylandDisplay) {
    const bool wayland = platform.rfind("wayland", 0) == 0;
    const char* variable = wayland ? "WAYLAND_DISPLAY" : "DISPLAY";
    const char* display = wayland ? waylandDisplay : x11Display;
    std::string what;
    if (display && *display)
        what = "'" + std::string(display) + "'";
    else
        what = "(" + std::string(variable) + " is not set)";
    if (!platform.empty()) what += " with Qt's " + platform + " platform";
    return program + ": cannot open the display " + what + "; kelvaro-cli needs none";
}

namespace {

// What Qt says while the application is made: held back, and either passed
// on once it stands or, when Qt gives up on the display, replaced by one line.
// Only one application is made at a time, before any other thread logs.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
struct StartLog {
    std::string program;
    std::string platform;  // the plugin Qt last said it could not load
    std::vector<HeldMessage> held;
};
StartLog* gStartLog = nullptr;

// Qt's words for a plugin it tried: 'Could not load the Qt platform plugin "xcb" in ...'.
std::string PluginNamed(const QString& text) {
    const qsizetype at = text.indexOf(QStringLiteral("platform plugin \""));
    if (at < 0) return {};
    const qsizetype from = at + qsizetype(sizeof("platform plugin \"") - 1);
    const qsizetype to = text.indexOf(QLatin1Char('"'), from);
    return to < 0 ? std::string() : text.mid(from, to - from).toStdString();
}

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    StartLog& log = *gStartLog;
    if (type == QtFatalMsg) {
        // The only fatal message Qt has while it starts: no platform plugin
        // could open a display. Qt would abort after it.
        const std::string line =
            NoDisplayMessage(log.program, log.platform, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (const std::string plugin = PluginNamed(text); !plugin.empty()) log.platform = plugin;
    log.held.push_back({type, context.file, context.function, context.category, context.line, text});
}

}  // namespace

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, const std::string& program) {
    StartLog log{program, {}, {}};
    gStartLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    gStartLog = nullptr;
    for (const HeldMessage& m : log.held) {
        const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
                                         m.function.isEmpty() ? nullptr : m.function.constData(),
                                         m.category.isEmpty() ? nullptr : m.category.constData());
        qt_message_output(m.type, context, m.text);
    }

    // After the constructor: that is where Qt sets the C library's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setFont(DialogFont());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelvaro.Kelvaro"));  // the menu entry's name
    InstallAccessibleNames();
    return app;
}

}  // namespace kelvaro::main
