/*
 * Builds the page's widgets from the layout table and connects them with the page's logic. Clicks
 * and list choices are posted to the logic as small functions, and the logic answers through the
 * PackView methods at the end. Those setters hand their widget changes to Set, while the getters
 * read the texts and selections followed in fieldTexts_ and listItems_ instead of asking the
 * widgets. The ref of a layout item is the index into the widget arrays and also the enum value
 * given to the logic, so table, enums and arrays have to agree.
 */
#include "pages/pack/pack_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <vector>

#include "controls/accessible_line_edit.h"
#include "controls/dialog_units.h"
#include "controls/enter_escape_filter.h"
#include "controls/window_owner.h"
#include "pages/pack/pack_layout.h"
#include "pages/pack/parameter_table.h"

using kelvaro::pack::ButtonPair;
using kelvaro::pack::EnableBox;
using kelvaro::pack::Kind;
using kelvaro::pack::PackField;
using kelvaro::pack::PartitionList;

namespace {

// The page size and the widget boxes go through this same conversion, which keeps them in
// proportion.
QRect Place(const kelvaro::pack::DluBox& b) {
    return kelvaro::DluRect(b.x, b.y, b.w, b.h, kelvaro::DialogUnits());
}

}  // namespace

// The logic receives the view before any widget exists, so it must not call the view until
// BuildWidgets has filled the arrays.
CPackTab::CPackTab(kelvaro::Services& services, QWidget* parent, const kelvaro::PageHosting& hosting)
    : CBoardPage(parent, hosting),
      logic_(hosting.Work, services, static_cast<kelvaro::pack::PackView&>(*this), kelvaro::OwnerOf(this)) {
    setFont(kelvaro::DialogFont());
    setFixedSize(Place({0, 0, kelvaro::pack::kPageWidth, kelvaro::pack::kPageHeight}).size());
    kelvaro::EnterEscapeFilter::Install(this);
    FinishConstruction();
}

// Each widget gets the page as parent, which deletes it; the arrays only point to them.
void CPackTab::BuildWidgets() {
    std::vector<QLabel*> labels;
    for (const kelvaro::pack::LayoutItem& item : kelvaro::pack::PackLayout()) {
        // The layout table marks its captions for the catalogue under "kelvaro::pack".
        const QString caption = item.caption ? QCoreApplication::translate("kelvaro::pack", item.caption) : QString();
        QWidget* w = nullptr;
        switch (item.kind) {
            case Kind::Group:
                w = new QGroupBox(caption, this);
                break;
            case Kind::Label:
            case Kind::FixedText:
                w = labels.emplace_back(new QLabel(caption, this));
                break;
            case Kind::Field: {
                auto* edit = new QLineEdit(this);
                // A field with a negative ref belongs to no parameter: it is shown, but not
                // followed and not reachable by the logic.
                if (item.ref >= 0) {
                    fields_[item.ref] = edit;
                    fieldTexts_[item.ref].Follow(*edit);
                    // Heard with its unit, as the label beside it shows it.
                    kelvaro::SetFieldUnit(
                        *edit, QString::fromUtf8(
                                   kelvaro::pack::ParameterOf(static_cast<kelvaro::pack::PackField>(item.ref)).unit));
                }
                w = edit;
                break;
            }
            case Kind::PartitionList: {
                auto* list = new QComboBox(this);
                const int items = item.ref == static_cast<int>(PartitionList::Main)
                                      ? kelvaro::pack::kMainPartitionItems
                                      : kelvaro::pack::kCompanionPartitionItems;
                // The text of an entry equals its index, so the index can serve directly as the
                // partition number.
                for (int i = 0; i < items; ++i) list->addItem(QString::number(i));
                // Qt selects the first entry when items are added to an empty list. Clearing that
                // makes a write ask for a choice instead of taking "0".
                list->setCurrentIndex(-1);
                listItems_[item.ref].Follow(*list);
                const auto which = static_cast<PartitionList>(item.ref);
                // activated comes only from the user, not from setCurrentIndex, so a selection
                // made by SelectItem is not sent back to the logic.
                connect(list, &QComboBox::activated, this, [this, which](int index) {
                    logic_.Post([which, index](auto& logic) { logic.SelectPartition(which, index); });
                });
                lists_[item.ref] = list;
                w = list;
                break;
            }
            case Kind::EnableBox: {
                auto* box = new QCheckBox(caption, this);
                const auto which = static_cast<EnableBox>(item.ref);
                // clicked is not emitted by setChecked. With toggled instead, each refresh of the
                // box could invert the flag and write it to the board.
                connect(box, &QCheckBox::clicked, this,
                        [this, which] { logic_.Post([which](auto& logic) { logic.ToggleEnable(which); }); });
                boxes_[item.ref] = box;
                w = box;
                break;
            }
            case Kind::ReadButton:
            case Kind::WriteButton: {
                auto* button = new QPushButton(caption, this);
                // In a dialog push buttons are auto-default, and Enter in a field could otherwise
                // press a READ or WRITE button.
                button->setAutoDefault(false);
                const auto pair = static_cast<ButtonPair>(item.ref);
                const bool read = item.kind == Kind::ReadButton;
                connect(button, &QPushButton::clicked, this, [this, pair, read] {
                    logic_.Post([pair, read](auto& logic) {
                        if (read)
                            logic.Read(pair);
                        else
                            logic.Write(pair);
                    });
                });
                // 0 is READ and 1 is WRITE; EnableButtons goes through both.
                buttons_[item.ref][read ? 0 : 1] = button;
                w = button;
                break;
            }
        }
        w->setGeometry(Place(item.box));
        if (item.name) w->setAccessibleName(QString::fromUtf8(item.name));
        if (item.hidden) w->hide();
    }
    // A list shown beside a label of its own name has it as buddy, which a
    // screen reader says as the list's label.
    for (QComboBox* list : lists_)
        for (QLabel* label : labels)
            if (label->text() == list->accessibleName()) label->setBuddy(list);
}

void CPackTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimized window, and do
    // not count as showing the page.
    if (!event->spontaneous()) logic_.Post([](auto& logic) { logic.UpdateForArrangement(); });
}

// Only the page's own hide counts: the window closing hides its children too,
// and that must not touch the board. Leaving the page re-reads 1AH and 1BH on a
// relay board on purpose: the page refreshes its Enable CB boxes from the
// controller on every show and on every hide.
void CPackTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // isHidden is true only if the page itself was hidden, not when it merely disappears along
    // with its parent.
    if (!event->spontaneous() && isHidden()) logic_.Post([](auto& logic) { logic.UpdateForArrangement(); });
}

// Enter and Escape never reach a button or the dialog holding the page.
std::string CPackTab::FieldText(PackField field) const {
    return fieldTexts_[static_cast<size_t>(field)].Get();
}

void CPackTab::SetFieldText(PackField field, const std::string& text) {
    // The followed text is set first, so FieldText gives the new text even if the widget has not
    // been changed yet. The function below holds its own copy of the text and does not depend on
    // the caller's string.
    fieldTexts_[static_cast<size_t>(field)].Set(text);
    Set([this, field, text] { fields_[static_cast<int>(field)]->setText(QString::fromStdString(text)); });
}

int CPackTab::SelectedItem(PartitionList list) const {
    return listItems_[static_cast<size_t>(list)].Get();
}

void CPackTab::SelectItem(PartitionList list, int index) {
    // The widget gets the index that Select returns, not the one passed in, so the list and its
    // followed selection agree.
    const int shown = listItems_[static_cast<size_t>(list)].Select(index);
    Set([this, list, shown] { lists_[static_cast<int>(list)]->setCurrentIndex(shown); });
}

void CPackTab::SetBoxChecked(EnableBox box, bool checked) {
    Set([this, box, checked] { boxes_[static_cast<int>(box)]->setChecked(checked); });
}

void CPackTab::EnableButtons(ButtonPair pair, bool enabled) {
    Set([this, pair, enabled] {
        for (QPushButton* button : buttons_[static_cast<int>(pair)]) button->setEnabled(enabled);
    });
}
