#pragma once
// CCalibrationTab: the "Calibration" page. Three columns for the main chip's
// cells (applied inputs, readouts, offsets), the list with "Update", and the
// two calibration input file buttons. The companion's column and the chip
// buttons are part of the page but stay hidden. Enter and Escape are left to
// the window (this page does not filter them).
#include <QWidget>
#include <array>

#include "controls/control_copies.h"
#include "core/board_owned.h"
#include "link/services.h"
#include "pages/board_page.h"
#include "pages/calibration/calibration_logic.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CCalibrationTab : public kelvaro::CBoardPage, public kelvaro::calibration::CalibrationView {
    Q_OBJECT
public:
    explicit CCalibrationTab(kelvaro::Services& services, QWidget* parent = nullptr,
                             const kelvaro::PageHosting& hosting = {});

    kelvaro::calibration::CalibrationLogic& Logic() { return logic_.OnBoardThread(); }
    using Column = std::array<QLineEdit*, kelvaro::calibration::kPositionCount>;
    // By chip (0 main, 1 companion) and position 0..6; the widgets are built first if they are not yet.
    QLineEdit* AppliedField(int chip, int position) { return Widgets().applied_[chip][position]; }
    QLineEdit* ReadoutField(int chip, int position) { return Widgets().readout_[chip][position]; }
    QLineEdit* OffsetField(int chip, int position) { return Widgets().offset_[chip][position]; }
    QComboBox* ItemList() { return Widgets().list_; }
    QPushButton* UpdateButton() { return Widgets().update_; }
    QPushButton* SaveButton() { return Widgets().save_; }
    QPushButton* RecallButton() { return Widgets().recall_; }
    QRadioButton* ChipButton(int chip) { return Widgets().chipButtons_[chip]; }

    void SetReadoutText(int chip, int position, const std::string& text) override;
    void SetOffsetText(int position, const std::string& text) override;
    void SetAppliedInputText(int chip, int position, const std::string& text) override;
    int SelectedItem() const override;
    void SelectItem(int index) override;
    void EnableUpdate(bool enabled) override;
    void EnableChipButtons(bool enabled) override;
    void ShowProgress(int reading, int readings) override { Progress(reading, readings); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The "Update item" list: CELL1 to CELL6, the two temperatures, ALL.
    static constexpr int kUpdateItems = 9;

    void BuildWidgets() override;
    CCalibrationTab& Widgets() {
        EnsureBuilt();
        return *this;
    }

    // Only sequences on the board thread call it.
    kelvaro::BoardOwned<kelvaro::calibration::CalibrationLogic> logic_;
    std::array<Column, 2> applied_{};
    std::array<Column, 2> readout_{};
    std::array<Column, 2> offset_{};
    QComboBox* list_ = nullptr;
    // The list's item as the logic reads it (the first, as the list is built).
    kelvaro::SelectionCopy listItem_{0, kUpdateItems};
    QPushButton* update_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* recall_ = nullptr;
    std::array<QRadioButton*, 2> chipButtons_{};
};
