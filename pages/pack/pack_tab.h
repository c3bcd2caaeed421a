#pragma once
// The "Pack" page: the widgets of the fixed layout, handing every user action
// to the page's logic and showing what the logic sets.
#include <QWidget>
#include <array>

#include "controls/control_copies.h"
#include "core/board_owned.h"
#include "link/services.h"
#include "pages/board_page.h"
#include "pages/pack/pack_logic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CPackTab : public kelvaro::CBoardPage, private kelvaro::pack::PackView {
    Q_OBJECT
public:
    explicit CPackTab(kelvaro::Services& services, QWidget* parent = nullptr, const kelvaro::PageHosting& hosting = {});

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string FieldText(kelvaro::pack::PackField field) const override;
    void SetFieldText(kelvaro::pack::PackField field, const std::string& text) override;
    int SelectedItem(kelvaro::pack::PartitionList list) const override;
    void SelectItem(kelvaro::pack::PartitionList list, int index) override;
    void SetBoxChecked(kelvaro::pack::EnableBox box, bool checked) override;
    void EnableButtons(kelvaro::pack::ButtonPair pair, bool enabled) override;

    void BuildWidgets() override;

    static constexpr int kPairs = 5;
    std::array<QLineEdit*, kelvaro::pack::kPackFieldCount> fields_{};
    std::array<QComboBox*, 2> lists_{};
    // What the logic reads of the fields and lists, without waiting for the window.
    std::array<kelvaro::TextCopy, kelvaro::pack::kPackFieldCount> fieldTexts_{};
    std::array<kelvaro::SelectionCopy, 2> listItems_{
        kelvaro::SelectionCopy{-1, kelvaro::pack::kMainPartitionItems},
        kelvaro::SelectionCopy{-1, kelvaro::pack::kCompanionPartitionItems}};
    std::array<QCheckBox*, 2> boxes_{};
    std::array<std::array<QPushButton*, 2>, kPairs> buttons_{};  // READ, WRITE per pair
    // Only sequences on the board thread call it.
    kelvaro::BoardOwned<kelvaro::pack::PackLogic> logic_;
};
