#include "app/qt_prompts.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>
#include <QStringList>

#include "controls/ui_thread.h"
#include "controls/window_owner.h"

namespace kelvaro {

namespace {

QWidget* Window(Owner owner) {
    return WindowOf(owner);
}
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
// A caption or message of the standard C++ layers: their fixed texts are in
// the catalogue under "kelvaro" (KELVARO_TR_NOOP); composed ones stay as they are.
QString Said(const std::string& s) {
    return QCoreApplication::translate("kelvaro", s.c_str());
}

// The boxes show their message icon only; some desktop styles add one to every button.
void PlainButtons(QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
}

std::optional<std::string> Choose(Owner owner, const std::string& filter, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(Window(owner));
    dialog.setAcceptMode(mode);
    // Both dialogs accept a new name, after offering to create it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QtFileFilter(filter));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the callers ask their own overwrite question
    while (dialog.exec() == QDialog::Accepted) {
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty()) return std::nullopt;
        const QString& file = files.front();
        if (!QFileInfo::exists(file)) {
            const auto create = QMessageBox::question(
                &dialog, dialog.windowTitle(),
                QCoreApplication::translate("QtPrompts", "%1\nThis file does not exist.\nCreate the file?")
                    .arg(QFileInfo(file).fileName()),
                QMessageBox::Yes | QMessageBox::No);
            if (create != QMessageBox::Yes) continue;
        }
        return file.toStdString();
    }
    return std::nullopt;
}

}  // namespace

QString QtFileFilter(const std::string& filter) {
    const QStringList parts = Q(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        const QString patterns = parts[i + 1].trimmed();
        if (name.isEmpty() && patterns.isEmpty()) break;
        const int paren = name.indexOf(QLatin1Char('('));
        if (paren >= 0) name = name.left(paren).trimmed();
        QStringList list = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : list) p = p.trimmed();
        out << QStringLiteral("%1 (%2)").arg(name, list.join(QLatin1Char(' ')));
    }
    return out.join(QStringLiteral(";;"));
}

void QtPrompts::ShowMessage(Owner owner, const std::string& caption, const std::string& text) {
    if (silenced_) return;
    OnUiThread([&] {
        QMessageBox box(QMessageBox::NoIcon, Said(caption), Said(text), QMessageBox::Ok, Window(owner));
        PlainButtons(box);
        box.exec();
    });
}

Answer QtPrompts::AskYesNoCancel(Owner owner, const std::string& caption, const std::string& text) {
    if (silenced_) return Answer::Cancel;
    return OnUiThread([&] {
        QMessageBox box(QMessageBox::Question, Said(caption), Said(text),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Window(owner));
        PlainButtons(box);
        switch (box.exec()) {
            case QMessageBox::Yes:
                return Answer::Yes;
            case QMessageBox::No:
                return Answer::No;
            default:
                return Answer::Cancel;
        }
    });
}

std::optional<std::string> QtPrompts::ChooseFileToOpen(Owner owner, const std::string& filter) {
    if (silenced_) return std::nullopt;
    return OnUiThread([&] { return Choose(owner, filter, QFileDialog::AcceptOpen); });
}

std::optional<std::string> QtPrompts::ChooseFileToSave(Owner owner, const std::string& filter) {
    if (silenced_) return std::nullopt;
    return OnUiThread([&] { return Choose(owner, filter, QFileDialog::AcceptSave); });
}

void QtPrompts::Notify(Owner owner, const std::string& text) {
    if (silenced_) return;
    // A notice is not a question: the board goes on while it is shown.
    ChangeOnUiThread(QCoreApplication::instance(), [this, owner, text] {
        // A window of its own (Charts) reports in the status bar of the window it belongs to.
        for (QWidget* w = Window(owner); w; w = w->window()->parentWidget()) {
            if (auto* bar = w->window()->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)) {
                bar->showMessage(Said(text));
                return;
            }
        }
    });
}

}  // namespace kelvaro
