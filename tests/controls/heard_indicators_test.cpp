// The self-drawn indicators as a screen reader meets them, through the
// accessibility interface the program installs: a status lamp says what it
// watches and what its state means, a state button is a toggle with its state, a bit cell its name and
// value; a change is announced once, and none of them speaks a colour. And
// the captions drawn on a state button read well in a light and a dark theme.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDoubleValidator>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QTest>
#include <vector>

#include "controls/accessible_line_edit.h"
#include "controls/bit_cell.h"
#include "controls/color_button.h"
#include "controls/led_button.h"
#include "controls/live_status.h"
#include "controls/system_colors.h"
#include "tests/controls/render_helpers.h"

using kelvaro::CBitCell;
using kelvaro::CColorButton;
using kelvaro::CLedButton;
using kelvaro::LedGreen;
using kelvaro::LedGrey;
using kelvaro::LedRed;

namespace {

// What a screen reader is told of `source`, step by step: each step's
// announcements (a step that announced twice shows its text twice).
class Announcements {
public:
    explicit Announcements(const QWidget& source) : source_(source), count_(kelvaro::AnnouncementCount(source)) {}
    template <typename Step>
    void After(Step&& step) {
        step();
        const int now = kelvaro::AnnouncementCount(source_);
        for (; count_ < now; ++count_) said_.push_back(kelvaro::LastAnnouncement(source_));
    }
    const std::vector<QString>& Said() const { return said_; }

private:
    const QWidget& source_;
    int count_;
    std::vector<QString> said_;
};

QAccessibleInterface* Iface(QWidget& w) {
    return QAccessible::queryAccessibleInterface(&w);
}

struct StatusLamp {
    StatusLamp() {
        lamp.resize(40, 20);
        lamp.setAccessibleName("Short Circuit");
        kelvaro::ConfigureStatusLamp(lamp);
    }
    CLedButton lamp;
};

TEST(HeardLamp, SaysItsMeaningInEveryStateAndIsATabStop) {
    StatusLamp s;
    QAccessibleInterface* iface = Iface(s.lamp);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(s.lamp.focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(iface->role(), QAccessible::StaticText);
    EXPECT_TRUE(iface->state().focusable);
    EXPECT_TRUE(iface->state().readOnly);
    struct Case {
        uint32_t state;
        const char* meaning;
        const char* spoken;
        const char* name;
    } cases[] = {{LedGrey, "unknown", "Short Circuit: unknown", "Short Circuit"},
                 {LedRed, "fault", "Short Circuit: fault", "Short Circuit: fault"},
                 {LedGreen, "clear", "Short Circuit: clear", "Short Circuit: clear"},
                 {LedGrey, "unknown", "Short Circuit: unknown", "Short Circuit"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spoken);
        s.lamp.SetState(c.state, 0);
        // A screen reader says a label's name and nothing after it: the name carries the state.
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
        EXPECT_EQ(s.lamp.accessibleName(), c.name);
        EXPECT_EQ(s.lamp.Meaning(), "Short Circuit");
        EXPECT_EQ(iface->text(QAccessible::Value), c.meaning);
        EXPECT_EQ(iface->text(QAccessible::Description), c.meaning) << "in place of its colour";
        EXPECT_EQ(s.lamp.Spoken(), c.spoken);
    }
}

TEST(HeardLamp, ACaptionedLampKeepsItsCaptionAsName) {
    CLedButton lamp("Over Voltage");
    kelvaro::ConfigureStatusLamp(lamp);
    lamp.SetState(LedRed, 0);
    // Its caption is on screen and its page finds it by it: the name stays.
    EXPECT_EQ(Iface(lamp)->text(QAccessible::Name), "Over Voltage");
    EXPECT_EQ(Iface(lamp)->text(QAccessible::Value), "fault");
    EXPECT_EQ(lamp.Spoken(), "Over Voltage: fault");
}

// The first reading that finds nothing wrong is not news; a fault is, and so
// is every change after the first reading, each said once.
TEST(HeardLamp, AChangeIsAnnouncedOnce) {
    struct Case {
        const char* name;
        std::vector<uint32_t> states;
        std::vector<QString> said;
    } cases[] = {
        {"first clear reading", {LedGreen, LedGreen}, {}},
        {"a trip and its reset",
         {LedGreen, LedRed, LedRed, LedGreen},
         {"Short Circuit: fault", "Short Circuit: clear"}},
        {"a fault at the first reading", {LedRed}, {"Short Circuit: fault"}},
        {"the reading lost", {LedGreen, LedGrey}, {"Short Circuit: unknown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusLamp s;
        Announcements heard(s.lamp);
        for (uint32_t state : c.states) heard.After([&] { s.lamp.SetState(state, 0); });
        EXPECT_EQ(heard.Said(), c.said);
    }
}

TEST(HeardLamp, ALampThatIsNoStatusLampStaysAPlainSilentButton) {
    CLedButton lamp("Two colours");
    lamp.SetStateCount(2, false);
    Announcements heard(lamp);
    heard.After([&] { lamp.SetState(1, 0); });
    EXPECT_EQ(lamp.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Iface(lamp)->role(), QAccessible::Button);
    EXPECT_EQ(Iface(lamp)->text(QAccessible::Name), "Two colours");
    EXPECT_TRUE(heard.Said().empty());
}

// A fault carries a mark beside its colour: a white ring inside the red
// disc; a clear or grey lamp has none.
TEST(HeardLamp, AFaultIsMarkedBesideItsColour) {
    StatusLamp s;
    const QRect disc(0, 2, 16, 16);
    const auto whiteInDisc = [&](uint32_t state) {
        s.lamp.SetState(state, 0);
        const QImage image = kelvaro::testing::Render(s.lamp);
        // Below and right of the centre, away from the highlight at the top left.
        const QRect inner(disc.left() + 9, disc.top() + 8, 4, 4);
        return kelvaro::testing::BoundingBox(
                   image, inner, [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; })
            .isValid();
    };
    EXPECT_TRUE(whiteInDisc(LedRed));
    EXPECT_FALSE(whiteInDisc(LedGreen));
    EXPECT_FALSE(whiteInDisc(LedGrey));
}

struct StateButton {
    StateButton() {
        button.resize(60, 20);
        button.SetStateColors(QColor(255, 0, 0), QColor(0, 255, 0));
    }
    CColorButton button{"DFET"};
};

TEST(HeardStateButton, IsAToggleWithItsStateAndAnnouncesAChange) {
    StateButton s;
    QAccessibleInterface* iface = Iface(s.button);
    ASSERT_NE(iface, nullptr);
    Announcements heard(s.button);
    struct Case {
        uint32_t index;
        bool checked;
        const char* value;
        const char* name;
    } cases[] = {{2, false, "unknown", "DFET"},
                 {1, true, "on", "DFET on"},
                 {1, true, "on", "DFET on"},
                 {0, false, "off", "DFET off"},
                 {1, true, "on", "DFET on"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        heard.After([&] { s.button.SetColorIndex(c.index); });
        EXPECT_EQ(iface->role(), QAccessible::Button);
        EXPECT_TRUE(iface->state().checkable);
        EXPECT_EQ(iface->state().checked, c.checked);
        EXPECT_EQ(iface->text(QAccessible::Name), c.name) << "a screen reader says a button's name, not its state";
        EXPECT_EQ(s.button.accessibleName(), c.name);
        EXPECT_EQ(iface->text(QAccessible::Value), c.value);
        EXPECT_TRUE(iface->text(QAccessible::Description).isEmpty()) << "no colour is said";
    }
    // The first state after "unknown" is the start, not a change.
    EXPECT_EQ(heard.Said(), (std::vector<QString>{"DFET off", "DFET on"}));
}

// A name the owner sets later (the window's layout) is the base the state is added to.
TEST(HeardStateButton, ANameSetLaterIsTheBase) {
    StateButton s;
    s.button.setAccessibleName("Charge FET");
    s.button.SetColorIndex(0);
    EXPECT_EQ(s.button.accessibleName(), "Charge FET off");
    s.button.SetColorIndex(1);
    EXPECT_EQ(s.button.accessibleName(), "Charge FET on");
    EXPECT_EQ(s.button.BaseName(), "Charge FET");
}

TEST(HeardBitCell, SaysItsNameAndValue) {
    CBitCell cell("5:7");
    cell.SetHeading("AC");
    QAccessibleInterface* iface = Iface(cell);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), "AC 5:7") << "nothing known yet";
    cell.SetValueText("set");
    EXPECT_EQ(iface->text(QAccessible::Name), "AC 5:7 set");
    EXPECT_EQ(iface->text(QAccessible::Value), "set");
    cell.SetValueText("clear");
    EXPECT_EQ(iface->text(QAccessible::Name), "AC 5:7 clear");
    EXPECT_TRUE(iface->text(QAccessible::Description).isEmpty()) << "no colour is said";
    EXPECT_TRUE(iface->state().readOnly);
}

// A text field is heard as its caption and its whole text with its unit; the
// text interface gives every character, and a selection its true end.
TEST(HeardField, SaysItsCaptionItsWholeTextAndItsUnit) {
    QLineEdit field;
    field.setAccessibleName("Over Voltage Voltage TripLevel");
    kelvaro::SetFieldUnit(field, "V");
    QAccessibleInterface* iface = Iface(field);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_EQ(iface->text(QAccessible::Name), "Over Voltage Voltage TripLevel");
    EXPECT_TRUE(iface->text(QAccessible::Value).isEmpty()) << "no unit without a number";
    field.setText("3.738");
    EXPECT_EQ(iface->text(QAccessible::Value), "3.738 V");
    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 5);
    EXPECT_EQ(text->text(0, text->characterCount()), "3.738");
    EXPECT_EQ(text->text(0, -1), "3.738");
    field.selectAll();
    int start = -1, end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), "3.738") << "the whole selection, the last character included";
    field.deselect();
    EXPECT_EQ(text->selectionCount(), 0);
}

TEST(HeardField, TextFromOutsideGoesInAsTypingWould) {
    struct Case {
        const char* name;
        bool readOnly;
        bool validated;
        const char* put;
        const char* after;
    } cases[] = {
        {"a plain field", false, false, "4.30", "4.30"},
        {"a read-only reading", true, false, "4.30", "1.00"},
        {"what the validator accepts", false, true, "4.30", "4.30"},
        {"what it refuses", false, true, "volts", "1.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit field("1.00");
        field.setReadOnly(c.readOnly);
        QDoubleValidator numbers;
        if (c.validated) field.setValidator(&numbers);
        QAccessibleInterface* iface = Iface(field);
        iface->setText(QAccessible::Value, c.put);
        EXPECT_EQ(field.text(), c.after);
        EXPECT_EQ(iface->editableTextInterface() != nullptr, !c.readOnly);
        field.setValidator(nullptr);
    }
    QLineEdit secret("1234");
    secret.setEchoMode(QLineEdit::Password);
    EXPECT_TRUE(Iface(secret)->text(QAccessible::Value).isEmpty()) << "a password is not read out";
    EXPECT_TRUE(Iface(secret)->state().passwordEdit);
}

// A closed list stepped with the arrow keys says its new item, once a step;
// a list changed while the focus is elsewhere (a refresh) says nothing.
TEST(HeardList, AClosedListSteppedWithTheKeysSaysItsNewItem) {
    QWidget window;
    auto* list = new QComboBox(&window);
    list->addItems({"0.10V", "0.12V", "0.15V"});
    auto* other = new QLineEdit(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_NE(Iface(*list), nullptr);
    Announcements heard(*list);
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());
    heard.After([&] { QTest::keyClick(list, Qt::Key_Down); });
    heard.After([&] { QTest::keyClick(list, Qt::Key_Down); });
    heard.After([&] { QTest::keyClick(list, Qt::Key_Up); });
    other->setFocus();
    heard.After([&] { list->setCurrentIndex(0); });
    EXPECT_EQ(heard.Said(), (std::vector<QString>{"0.12V", "0.15V", "0.12V"}));
}

TEST(Contrast, RatiosOfKnownPairs) {
    EXPECT_NEAR(kelvaro::ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(kelvaro::ContrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(kelvaro::ContrastRatio(QColor(0, 255, 0), Qt::white), 1.37, 0.01);
    EXPECT_NEAR(kelvaro::ContrastRatio(QColor(255, 0, 0), Qt::black), 5.25, 0.01);
    EXPECT_DOUBLE_EQ(kelvaro::ContrastRatio(Qt::red, Qt::blue), kelvaro::ContrastRatio(Qt::blue, Qt::red));
}

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    return dark;
}

// Each face the panels give a state button, in the light theme and in a
// dark one: its caption reads at 4.5:1 or better, and in the light theme it
// is the theme's own button text, as before.
TEST(Contrast, StateButtonCaptionsReadOnEveryFaceInBothThemes) {
    const QColor faces[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(255, 255, 255), QColor(0, 0, 0)};
    const QPalette light = QApplication::style()->standardPalette();
    for (const auto& [theme, palette] : {std::pair{"light", light}, std::pair{"dark", DarkPalette()}}) {
        for (const QColor& face : faces) {
            SCOPED_TRACE(std::string(theme) + " " + face.name().toStdString());
            CColorButton button("Charging");
            button.setPalette(palette);
            button.SetStateColors(face, face);
            button.SetColorIndex(0);
            const QColor caption = button.CaptionColor();
            EXPECT_GE(kelvaro::ContrastRatio(caption, face), kelvaro::kReadableContrast);
            if (std::string(theme) == "light" && face != QColor(0, 0, 0)) {
                EXPECT_EQ(caption, kelvaro::ButtonText(palette));
            }
            // What is drawn is that colour: the caption's darkest or lightest pixels.
            button.resize(60, 20);
            const QImage image = kelvaro::testing::Render(button);
            const QRect glyphs = kelvaro::testing::BoundingBox(
                image, QRect(5, 5, 50, 10), [&](QColor c) { return kelvaro::testing::Near(c, caption, 40); });
            EXPECT_TRUE(glyphs.isValid());
        }
    }
}

}  // namespace
