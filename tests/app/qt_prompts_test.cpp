/*
 * Checks the Qt prompts by letting them open their real dialogs and message boxes. Such a prompt
 * blocks inside its own event loop, so a ModalDriver has to exist before the call; its timer ticks
 * in that loop, fills in and closes what is open, and keeps a record that the test reads once the
 * prompt has returned. Status bar notices do not block and are checked directly, and the filter
 * translation is tested as a plain string function.
 */
#include "app/qt_prompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "controls/window_owner.h"

namespace {

// The classic form is a run of description and pattern pairs split by bars. In the Qt form the
// patterns stand in brackets after the description, split by spaces instead of semicolons, and the
// pairs are joined by two semicolons. "Images|*.png;*.xpm" has no brackets of its own and gains
// them.
TEST(QtFileFilter, TranslatesTheClassicFilterString) {
    struct Case {
        const char* classic;
        const char* qt;
    } cases[] = {
        {"Quorvane QV7731 Calibration Input Files (*.civ)|*.civ||", "Quorvane QV7731 Calibration Input Files (*.civ)"},
        {"Original Quorvane QV7731 Files (*.s19)|*.s19||", "Original Quorvane QV7731 Files (*.s19)"},
        {"Images|*.png;*.xpm|All (*.*)|*.*||", "Images (*.png *.xpm);;All (*.*)"},
        // The patterns decide what is listed, whatever the description says.
        {"Text (*.txt)|*.log||", "Text (*.log)"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kelvaro::QtFileFilter(c.classic).toStdString(), c.qt) << c.classic;
}

// Answers whatever modal window the prompt has open, every few milliseconds,
// until the prompt returns: the file dialog gets `name` and is accepted, a
// message box is recorded and answered with `answer`.
class ModalDriver {
public:
    ModalDriver(QString name, QMessageBox::StandardButton answer) : name_(std::move(name)), answer_(answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
        timer_.start(10);
    }
    struct Box {
        QString title, text;
        QMessageBox::Icon icon;
        int buttons, buttonsWithIcons;
    };
    std::vector<Box> boxes;
    int fileDialogs = 0;

private:
    void Step() {
        // Null between windows, in which case both casts fail and the tick does nothing.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            ++fileDialogs;
            // Typed into the name field, as a user does.
            if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) field->setText(name_);
            // QFileDialog declares accept() as protected, but it is public in QDialog. The call is
            // virtual, so the file dialog's own checks still run.
            static_cast<QDialog*>(dialog)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Box seen{box->windowTitle(), box->text(), box->icon(), 0, 0};
            for (QAbstractButton* b : box->buttons()) {
                ++seen.buttons;
                if (!b->icon().isNull()) ++seen.buttonsWithIcons;
            }
            // Copied before the click, because the click closes the box and its owner may then
            // destroy it.
            boxes.push_back(seen);
            QAbstractButton* button = box->button(answer_);
            // A box without the wanted button, such as a plain message when the answer is No, is
            // closed by its first button. Otherwise it would stay open and the prompt would never
            // return.
            if (!button) button = box->buttons().front();
            button->click();
        }
    }
    QString name_;
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

TEST(QtPrompts, BothFileDialogsOfferToCreateANameThatDoesNotExist) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kelvaro::QtPrompts prompts("kelvaro");
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        const QString name = dir.filePath(QStringLiteral("new.s19"));
        // A new driver for each round starts the counts at zero, so the checks below concern this
        // one prompt.
        ModalDriver driver(name, QMessageBox::Yes);
        const std::optional<std::string> chosen =
            save ? prompts.ChooseFileToSave(nullptr, "Modified Quorvane QV7731 Files (*.s19)|*.s19||")
                 : prompts.ChooseFileToOpen(nullptr, "Original Quorvane QV7731 Files (*.s19)|*.s19||");
        // Stops the test here if no question came up, since the next line reads the first box.
        ASSERT_EQ(driver.boxes.size(), 1u);
        EXPECT_TRUE(driver.boxes[0].text.contains(QStringLiteral("does not exist")))
            << driver.boxes[0].text.toStdString();
        EXPECT_EQ(chosen, name.toStdString());
        EXPECT_EQ(driver.fileDialogs, 1);
        EXPECT_FALSE(QFileInfo::exists(name));  // choosing creates nothing
    }
    // An existing name is taken without a question.
    QFile existing(dir.filePath(QStringLiteral("old.s19")));
    // Opening for writing is what creates the empty file on disk.
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    ModalDriver driver(existing.fileName(), QMessageBox::Yes);
    EXPECT_EQ(prompts.ChooseFileToOpen(nullptr, "Original Quorvane QV7731 Files (*.s19)|*.s19||"),
              existing.fileName().toStdString());
    EXPECT_TRUE(driver.boxes.empty());
}

// A style that puts icons on dialog buttons, as some desktops do.
class IconButtonsStyle : public QProxyStyle {
public:
    IconButtonsStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // With this hint set, Qt puts icons on the standard buttons of dialogs. The test below can
        // then tell whether the prompts remove them, which a style without icons would not show.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

TEST(QtPrompts, MessageBoxesCarryNoIconButTheQuestionMark) {
    // The name is kept rather than the pointer, because setStyle deletes the application's
    // previous style.
    const QString before = QApplication::style()->name();
    QApplication::setStyle(new IconButtonsStyle);
    kelvaro::QtPrompts prompts("kelvaro");
    ModalDriver driver(QString(), QMessageBox::No);
    prompts.Tell(nullptr, "Register value read failed!");
    const kelvaro::Answer answer = prompts.AskYesNoCancel(nullptr, "kelvaro", "Save?");
    // Put back before the checks, since a failing ASSERT leaves the test at once and later tests
    // would run with the icon style.
    QApplication::setStyle(before);

    EXPECT_EQ(answer, kelvaro::Answer::No);
    ASSERT_EQ(driver.boxes.size(), 2u);
    EXPECT_EQ(driver.boxes[0].title, "kelvaro");
    EXPECT_EQ(driver.boxes[0].text, "Register value read failed!");
    EXPECT_EQ(driver.boxes[0].icon, QMessageBox::NoIcon);
    // The driver is set to answer No, which this box does not offer, so it was closed by its only
    // button.
    EXPECT_EQ(driver.boxes[0].buttons, 1);
    EXPECT_EQ(driver.boxes[1].icon, QMessageBox::Question);
    EXPECT_EQ(driver.boxes[1].buttons, 3);
    for (const auto& box : driver.boxes) EXPECT_EQ(box.buttonsWithIcons, 0) << box.text.toStdString();
}

TEST(QtPrompts, NoticesGoToTheStatusBarOfTheOwnersWindowOrTheWindowItBelongsTo) {
    kelvaro::QtPrompts prompts("kelvaro");
    // A plain QWidget and not a QMainWindow, so the bar can be found only as a child widget.
    QWidget main;
    auto* bar = new QStatusBar(&main);
    auto* field = new QLineEdit(&main);
    prompts.Notify(kelvaro::OwnerOf(field), "Wrote /tmp/a.s19");
    EXPECT_EQ(bar->currentMessage(), "Wrote /tmp/a.s19");

    // A window of its own, such as Charts, reports in the main window's bar.
    auto* charts = new QWidget(&main, Qt::Window);
    prompts.Notify(kelvaro::OwnerOf(charts), "Wrote /tmp/charts.png");
    EXPECT_EQ(bar->currentMessage(), "Wrote /tmp/charts.png");

    QWidget alone;  // no bar anywhere: nothing happens, nothing blocks
    prompts.Notify(kelvaro::OwnerOf(&alone), "Wrote x");
    prompts.Notify(kelvaro::kNoOwner, "Wrote y");
    // The old message still stands, so neither of the two notices ended up in a bar that has
    // nothing to do with its owner.
    EXPECT_EQ(bar->currentMessage(), "Wrote /tmp/charts.png");
}

}  // namespace
