#pragma once
// The "Monitor" tab: cell and pack voltages, rate of change, temperatures and
// the over/under-voltage lamps. A passive view over MonitorLogic.
#include <QWidget>
#include <array>
#include <optional>

#include "controls/control_copies.h"
#include "core/board_owned.h"
#include "core/monitor_scan.h"
#include "link/services.h"
#include "pages/board_page.h"
#include "pages/monitor/monitor_logic.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kelvaro {
class CLedButton;
}

class CMonitorTab : public kelvaro::CBoardPage, private kelvaro::monitor::MonitorView {
    Q_OBJECT
public:
    explicit CMonitorTab(kelvaro::Services& services, QWidget* parent = nullptr,
                         const kelvaro::PageHosting& hosting = {});

    // What the status panel's polling drives.
    kelvaro::MonitorScan& Scan() { return logic_.OnBoardThread(); }
    kelvaro::monitor::MonitorLogic& Logic() { return logic_.OnBoardThread(); }
    // The chip and unit buttons as they stand (the units a recording starts with).
    kelvaro::monitor::MonitorRadios Units() const { return Radios(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // MonitorView
    void SetReadingText(int column, int position, const std::string& text) override;
    void SetFieldText(kelvaro::monitor::MonitorField field, const std::string& text) override;
    void SetLampState(kelvaro::monitor::MonitorLamp lamp, kelvaro::LampState state) override;
    int MonitorItem() const override;
    int OverVoltageItem() const override;
    int UnderVoltageItem() const override;
    kelvaro::monitor::MonitorRadios Radios() const override;
    void SetBusy(bool busy) override;
    void ShowProgress(int reading, int readings) override { Progress(reading, readings); }
    void EnableRefresh(bool enabled) override;

    void BuildWidgets() override;

    void BuildReadings();
    void BuildSummary();
    void BuildVoltageGroups();

    // Only sequences on the board thread call it.
    kelvaro::BoardOwned<kelvaro::monitor::MonitorLogic> logic_;

    // [column][position]: positions 0..6 cells, 7 external, 8 internal temperature.
    std::array<std::array<QLineEdit*, 9>, 2> readings_{};
    QLineEdit* packVoltage_ = nullptr;
    QLineEdit* cellSum_ = nullptr;
    QLineEdit* rate_ = nullptr;
    QComboBox* monitorList_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QComboBox* overDetect_ = nullptr;
    QComboBox* underDetect_ = nullptr;
    kelvaro::CLedButton* overLamp_ = nullptr;
    kelvaro::CLedButton* underLamp_ = nullptr;
    QRadioButton* internalVolts_ = nullptr;
    QRadioButton* internalCelsius_ = nullptr;
    QRadioButton* externalVolts_ = nullptr;
    QRadioButton* externalCelsius_ = nullptr;
    QRadioButton* chipMain_ = nullptr;
    QRadioButton* chipCompanion_ = nullptr;

    // What the logic reads of the controls, without waiting for the window;
    // before the widgets are built, the values they are built with.
    kelvaro::SelectionCopy monitorItem_{kelvaro::monitor::kMonitorItemAll};
    kelvaro::SelectionCopy overItem_{kelvaro::monitor::kDefaultOverVoltageItem};
    kelvaro::SelectionCopy underItem_{kelvaro::monitor::kDefaultUnderVoltageItem};
    kelvaro::CheckCopy companionChosen_;
    kelvaro::CheckCopy externalInCelsius_;
    kelvaro::CheckCopy internalInCelsius_;
    // The lamps' states as last sent (only the logic's thread uses it).
    std::array<std::optional<kelvaro::LampState>, 2> shownLamps_{};
};
