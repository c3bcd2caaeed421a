#pragma once
// CConfigureTab: the "Configure" page. The three current protections as lists
// and check boxes, their two registers as sixteen bit cells, the default pair,
// and the nested "Feature Set" tab host with the feature-set pages.
#include <QWidget>
#include <array>

#include "controls/control_copies.h"
#include "core/board_owned.h"
#include "link/services.h"
#include "pages/board_page.h"
#include "pages/configure/configure_logic.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class CFeatureSetPage;
namespace kelvaro {
class CBitCell;
class CTabHost;
}  // namespace kelvaro

class CConfigureTab : public kelvaro::CBoardPage, public kelvaro::configure::ConfigureView {
    Q_OBJECT
public:
    // defaults: where Save Default keeps its pair across runs; null: this run only.
    explicit CConfigureTab(kelvaro::Services& services, QWidget* parent = nullptr,
                           const kelvaro::PageHosting& hosting = {},
                           kelvaro::configure::DefaultStore* defaults = nullptr);

    kelvaro::configure::ConfigureLogic& Logic() { return logic_.OnBoardThread(); }
    QComboBox* List(kelvaro::configure::ProtectionList list) const { return lists_[static_cast<size_t>(list)]; }
    QCheckBox* Box(kelvaro::configure::ProtectionFlag flag) const { return boxes_[static_cast<size_t>(flag)]; }
    kelvaro::CBitCell* Cell(int index) const { return cells_[static_cast<size_t>(index)]; }
    QPushButton* RecallButton() const { return recall_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* WriteButton() const { return write_; }
    QPushButton* RefreshButton() const { return refresh_; }
    kelvaro::CTabHost* FeatureHost() const { return featureHost_; }
    CFeatureSetPage* MainFeatures() const { return mainFeatures_; }
    CFeatureSetPage* CompanionFeatures() const { return companionFeatures_; }

    std::optional<int> Selection(kelvaro::configure::ProtectionList list) const override;
    void Select(kelvaro::configure::ProtectionList list, int index) override;
    bool Checked(kelvaro::configure::ProtectionFlag flag) const override;
    void SetChecked(kelvaro::configure::ProtectionFlag flag, bool checked) override;
    void SetCellColor(int cell, uint32_t color) override;
    void EnableButtons(bool enabled) override;

private:
    // Built at construction: the page shows first.
    void BuildWidgets() override {}

    // Only sequences on the board thread call it.
    kelvaro::BoardOwned<kelvaro::configure::ConfigureLogic> logic_;
    std::array<QComboBox*, kelvaro::configure::kProtectionListCount> lists_{};
    std::array<QCheckBox*, kelvaro::configure::kProtectionFlagCount> boxes_{};
    // What the logic reads of the lists and boxes, without waiting for the window.
    std::array<kelvaro::SelectionCopy, kelvaro::configure::kProtectionListCount> listItems_{};
    std::array<kelvaro::CheckCopy, kelvaro::configure::kProtectionFlagCount> boxChecks_{};
    std::array<kelvaro::CBitCell*, kelvaro::configure::kBitCellCount> cells_{};
    QPushButton* recall_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* write_ = nullptr;
    QPushButton* refresh_ = nullptr;
    kelvaro::CTabHost* featureHost_ = nullptr;
    CFeatureSetPage* mainFeatures_ = nullptr;
    CFeatureSetPage* companionFeatures_ = nullptr;
};
