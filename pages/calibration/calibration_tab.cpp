/*
 * Builds the Calibration page's widgets and carries traffic between them and the logic in both
 * directions. User actions and page visibility changes are posted to the logic as closures that
 * own the values they need. The logic answers through the view's setters, which wrap each widget
 * change in Set. The selected list item is the one value read back directly, from a copy rather
 * than from the combo box. Widget pointers stay null until BuildWidgets has run, so code needing a
 * widget must go through Set or the accessors that build first.
 */
#include "pages/calibration/calibration_tab.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <algorithm>
#include <iterator>
#include <vector>

#include "controls/dialog_units.h"
#include "controls/window_owner.h"

namespace {

using kelvaro::DluRect;
namespace cal = kelvaro::calibration;

// Page layout in dialog units.
constexpr int kPageWidth = 286, kPageHeight = 290;
constexpr int kGroupTop = 4, kGroupHeight = 130;
constexpr int kFrameTop = 16, kFrameHeight = 112;
// Cell rows inside a frame, CELL6 at the top, CELL1 at the bottom; the hidden CELL7 shares CELL6's place.
constexpr int kRowTop = 28, kRowPitch = 16, kFieldHeight = 12;
constexpr int kBottomTop = 142;

struct ColumnLayout {
    const char* caption;
    int left, width;
    bool editable;
};
// The order matters: BuildWidgets maps index 0 to applied_, 1 to readout_ and 2 to offset_. The
// columns leave gaps of 4 units: 4 + 92 = 96, then 100; the last ends at 196 + 86 = 282 of the
// page's 286.
constexpr ColumnLayout kColumns[] = {
    {QT_TRANSLATE_NOOP("CCalibrationTab", "Applied Inputs"), 4, 92, true},
    {QT_TRANSLATE_NOOP("CCalibrationTab", "Cell Readout"), 100, 92, false},
    {QT_TRANSLATE_NOOP("CCalibrationTab", "Offset"), 196, 86, false},
};

// The order must match ListItem, because the logic receives only the index: "External Temp" is 6
// and "ALL" is 8. The macro just marks the texts for translation; tr() looks them up when the list
// is filled.
const char* const kItems[] = {QT_TRANSLATE_NOOP("CCalibrationTab", "CELL1"),
                              QT_TRANSLATE_NOOP("CCalibrationTab", "CELL2"),
                              QT_TRANSLATE_NOOP("CCalibrationTab", "CELL3"),
                              QT_TRANSLATE_NOOP("CCalibrationTab", "CELL4"),
                              QT_TRANSLATE_NOOP("CCalibrationTab", "CELL5"),
                              QT_TRANSLATE_NOOP("CCalibrationTab", "CELL6"),
                              QT_TRANSLATE_NOOP("CCalibrationTab", "External Temp"),
                              QT_TRANSLATE_NOOP("CCalibrationTab", "Internal Temp"),
                              QT_TRANSLATE_NOOP("CCalibrationTab", "ALL")};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}
// The number is inserted after translation, so one catalogue entry serves all positions; position
// 0 gives CELL1.
QString CellCaption(int position) {
    return QCoreApplication::translate("CCalibrationTab", "CELL%1").arg(position + 1);
}

QLabel* Label(const QString& text, const QRect& r, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(r);
    return label;
}

}  // namespace

CCalibrationTab::CCalibrationTab(kelvaro::Services& services, QWidget* parent, const kelvaro::PageHosting& hosting)
    : CBoardPage(parent, hosting), logic_(hosting.Work, services, *this, kelvaro::OwnerOf(this)) {
    setFixedSize(DluRect(0, 0, kPageWidth, kPageHeight, kelvaro::DialogUnits()).size());
    FinishConstruction();
    // Posted after FinishConstruction, so that the logic does not call back into the view while
    // the page is still being constructed.
    logic_.Post([](auto& logic) { logic.Initialise(); });
}

void CCalibrationTab::BuildWidgets() {
    const kelvaro::DialogBaseUnits du = kelvaro::DialogUnits();
    auto at = [du](int x, int y, int w, int h) { return DluRect(x, y, w, h, du); };

    // The three columns, each a group with a "QV7731" frame and a hidden "QV5533" frame at the same place.
    for (int c = 0; c < 3; ++c) {
        const ColumnLayout& column = kColumns[c];
        const QString group = tr(column.caption);
        (new QGroupBox(group, this))->setGeometry(at(column.left, kGroupTop, column.width, kGroupHeight));
        for (int chip = 0; chip < cal::kChipCount; ++chip) {
            const int fx = column.left + 6;
            const QString chipName = QString::fromLatin1(chip == 0 ? "QV7731" : "QV5533");
            auto* frame = new QGroupBox(chipName, this);
            frame->setGeometry(at(fx, kFrameTop, column.width - 12, kFrameHeight));
            auto& fields = c == 0 ? applied_ : c == 1 ? readout_ : offset_;
            // Counting down creates the fields from top to bottom, and Qt's default Tab order
            // follows creation order.
            for (int i = cal::kPositionCount - 1; i >= 0; --i) {
                // The inner min puts positions 5 and 6 on the same row. With six visible cells,
                // position 0 gives 28 + 5 * 16 = 108, and positions 5 and 6 both give 28.
                const int y = kRowTop + (cal::kVisibleCells - 1 - std::min(i, cal::kVisibleCells - 1)) * kRowPitch;
                std::vector<QWidget*> row;
                if (column.editable) row.push_back(Label(CellCaption(i), at(fx + 5, y + 2, 22, 9), this));
                auto* field = new QLineEdit(this);
                field->setReadOnly(!column.editable);
                field->setGeometry(column.editable ? at(fx + 28, y, 36, kFieldHeight)
                                                   : at(fx + 8, y, 50, kFieldHeight));
                // Main-chip fields are named by group and cell; the hidden companion ones also by chip.
                field->setAccessibleName(group + (chip == 0 ? QString() : QStringLiteral(" ") + chipName) +
                                         QStringLiteral(" ") + CellCaption(i));
                row.push_back(field);
                row.push_back(Label(QStringLiteral("V"), at(fx + (column.editable ? 67 : 62), y + 2, 8, 9), this));
                fields[chip][i] = field;
                // CELL7 of the main chip and the whole companion column are never shown.
                if (chip == 1 || i == cal::kPositionCount - 1)
                    for (QWidget* w : row) w->hide();
            }
            // The fields are children of the page, not of the frame, so hiding the frame does not
            // hide them; that is why each row's widgets are hidden one by one above.
            if (chip == 1) frame->hide();
        }
    }

    list_ = new QComboBox(this);
    // Catches a wrong number of items but not a wrong order. The same count is given to listItem_
    // as its size.
    static_assert(std::size(kItems) == kUpdateItems);
    for (const char* item : kItems) list_->addItem(tr(item));
    list_->setGeometry(at(12, kBottomTop + 6, 60, 12));
    list_->setAccessibleName(tr("Update item"));
    listItem_.Follow(*list_);
    update_ = new QPushButton(tr("Update"), this);
    update_->setGeometry(at(78, kBottomTop + 5, 44, 14));
    update_->setAccessibleName(update_->text());
    for (int chip = 0; chip < 2; ++chip) {
        auto* button = new QRadioButton(QString::fromLatin1(chip == 0 ? "QV7731" : "QV5533"), this);
        button->setGeometry(at(12 + chip * 44, kBottomTop + 22, 40, 10));
        button->setAccessibleName(button->text());
        button->hide();
        chipButtons_[chip] = button;
    }
    chipButtons_[0]->setChecked(true);
    save_ = new QPushButton(tr("Save Input\nDefault"), this);
    save_->setGeometry(at(150, kBottomTop, 60, 24));
    // Set separately because the button's own text contains a line break.
    save_->setAccessibleName(tr("Save Input Default"));
    recall_ = new QPushButton(tr("Recall Input\nDefault"), this);
    recall_->setGeometry(at(216, kBottomTop, 60, 24));
    recall_->setAccessibleName(tr("Recall Input Default"));

    // The hidden companion fields are connected too: a recalled file can fill them, and hidden
    // line edits still emit textChanged.
    for (int chip = 0; chip < cal::kChipCount; ++chip)
        for (int i = 0; i < cal::kPositionCount; ++i)
            // Every change, not only keystrokes: text pasted through the accessibility
            // interface or set by a program is what the window shows and what is used.
            connect(applied_[chip][i], &QLineEdit::textChanged, this, [this, chip, i](const QString& text) {
                // The text is copied into the closure because the signal's reference is valid only
                // during the call. A setText from the logic also arrives here, but Qt emits
                // nothing when the text is unchanged, so repeating the same text ends the
                // exchange.
                logic_.Post(
                    [chip, i, typed = text.toStdString()](auto& logic) { logic.SetAppliedInputText(chip, i, typed); });
            });
    connect(update_, &QPushButton::clicked, this, [this] { logic_.Post([](auto& logic) { logic.UpdateSelected(); }); });
    connect(save_, &QPushButton::clicked, this, [this] { logic_.Post([](auto& logic) { logic.SaveInputDefault(); }); });
    connect(recall_, &QPushButton::clicked, this,
            [this] { logic_.Post([](auto& logic) { logic.RecallInputDefault(); }); });
}

void CCalibrationTab::SetReadoutText(int chip, int position, const std::string& text) {
    // The closure holds its own copy of the text, so it does not depend on how long the caller's
    // string lives.
    Set([this, chip, position, text] { readout_[chip][position]->setText(Text(text)); });
}

void CCalibrationTab::SetOffsetText(int position, const std::string& text) {
    // Row 0 is fixed: offsets exist for the main chip only, and the companion's offset fields
    // receive no text from the logic.
    Set([this, position, text] { offset_[0][position]->setText(Text(text)); });
}

void CCalibrationTab::SetAppliedInputText(int chip, int position, const std::string& text) {
    Set([this, chip, position, text] { applied_[chip][position]->setText(Text(text)); });
}

int CCalibrationTab::SelectedItem() const {
    // Reads the copy, not list_, so the logic does not touch a widget from its own thread.
    return listItem_.Get();
}

void CCalibrationTab::SelectItem(int index) {
    // The copy is changed first, outside Set, so a SelectedItem call straight afterwards does not
    // depend on when the combo box is updated. The widget then gets the index that Select
    // returned.
    const int shown = listItem_.Select(index);
    Set([this, shown] { list_->setCurrentIndex(shown); });
}

void CCalibrationTab::EnableUpdate(bool enabled) {
    Set([this, enabled] { update_->setEnabled(enabled); });
}

void CCalibrationTab::EnableChipButtons(bool enabled) {
    Set([this, enabled] {
        for (QRadioButton* button : chipButtons_) button->setEnabled(enabled);
    });
}

void CCalibrationTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is minimised or
    // restored. They are ignored, so the logic's shown state follows only the application's own
    // showing and hiding of the page.
    if (!event->spontaneous()) logic_.Post([](auto& logic) { logic.OnPageShown(true); });
}

void CCalibrationTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Uses the same filter as showEvent; if the two differed, the logic could keep a shown state
    // that no later event corrects.
    if (!event->spontaneous()) logic_.Post([](auto& logic) { logic.OnPageShown(false); });
}
