#pragma once
// CUtilityDlg: the main window. A fixed 478 x 370 dialog-unit window built
// from the layout table; the tab host with the four pages on the left, the
// fixed panels on the right. Construct it, call OnInitDialog once (start-up
// in its fixed order), then exec() it.
#include <QDialog>
#include <array>
#include <memory>
#include <type_traits>

#include "app/board_session.h"
#include "app/first_frame.h"
#include "app/main_window_layout.h"
#include "app/register_access.h"
#include "controls/control_copies.h"
#include "controls/window_owner.h"
#include "core/board_owned.h"
#include "core/board_thread.h"
#include "core/poll_timer.h"
#include "link/services.h"
#include "panels/main_window_panels.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class CChartsWindow;
class QTimer;
class CConfigureTab;
class CRecordingControl;
class CPackTab;
class CMonitorTab;
class CCalibrationTab;

namespace kelvaro::configure {
class DefaultStore;
}
namespace kelvaro::recording {
class RecorderClock;
}

namespace kelvaro {
class UnattendedPrompts;
class CColorButton;
class CLedButton;
class CTabHost;
}  // namespace kelvaro

class CUtilityDlg : public QDialog {
    Q_OBJECT
public:
    // The window runs its own polling timer on QTimer.
    CUtilityDlg(kelvaro::Services& services, bool simulatedBoard, QWidget* parent = nullptr);
    // Polling goes through `timer`, which the caller ticks with OnPollTimer()
    // (tests drive polling without waiting). It must outlive the window.
    CUtilityDlg(kelvaro::Services& services, bool simulatedBoard, kelvaro::PollTimer& timer, QWidget* parent = nullptr);
    ~CUtilityDlg() override;

    // Where the Configure page's Save Default keeps its pair across runs;
    // before OnInitDialog. Without it the default lasts for the run.
    void KeepDefaultsIn(kelvaro::configure::DefaultStore& store) { defaultStore_ = &store; }

    // Start-up: About item, chip detection, icons, tab images, the four pages,
    // then the panels. Runs once, before the window is shown.
    void OnInitDialog();

    // The polling timer fired. A tick that falls due while board work is
    // running or waiting is skipped.
    void OnPollTimer();

    // Recording: "Record Readings...", "Stop Recording", "Charts...", and --record FILE.
    CRecordingControl* Recording() const { return recording_.get(); }
    void RecordReadings();
    // Starts recording unattended (a log with the same columns is appended to).
    bool StartRecording(const std::string& path);
    // --record FILE: starts recording, shows the Monitor page and starts Auto
    // polling, as a user would for a run; false when the log cannot be started.
    bool RecordFromStartUp(const std::string& path);
    // Nobody is at the window (--record), before OnInitDialog: `prompts` are
    // the services' prompts. Their messages go to the status line and, as rows
    // with a Message column, to the log; a failed polling tick does not end polling.
    void RunUnattended(kelvaro::UnattendedPrompts& prompts) { unattended_ = &prompts; }
    // The clock of the readings log and the charts; before OnInitDialog (tests
    // and pictures run on the simulated board's time). Must outlive the window.
    void UseRecorderClock(const kelvaro::recording::RecorderClock& clock) { recorderClock_ = &clock; }
    void StopRecording();
    // Shows the Charts window, creating it the first time.
    CChartsWindow* ShowCharts();
    CChartsWindow* Charts() const { return charts_; }

    // The one-line status bar under the layout, and its recording text.
    QStatusBar* StatusLine() const { return statusLine_; }
    QLabel* RecordingLine() const { return recordingLine_; }
    // The thread that runs every board sequence after start-up. Handlers of
    // windows built over this one post their sequences here.
    kelvaro::BoardThread& Board() const { return *board_; }
    // Waits (handling the window's events, so the board thread's calls into
    // the window run) until the board thread has nothing to do; false after
    // `timeoutMs`.
    bool WaitForBoard(int timeoutMs = 30000);

    // The panels' logic, for code on the board thread and tests without one;
    // null until OnInitDialog has created the pages.
    kelvaro::panels::MainWindowPanels* Panels() { return session_.OnBoardThread().Panels.get(); }

    // Every control of the layout table, by its identifier.
    QWidget* Control(kelvaro::layout::Id id) const { return controls_[static_cast<size_t>(id)]; }
    kelvaro::CLedButton* Lamp(kelvaro::layout::Id id) const;
    kelvaro::CColorButton* ColorButton(kelvaro::layout::Id id) const;
    QPushButton* Button(kelvaro::layout::Id id) const;
    QCheckBox* CheckBox(kelvaro::layout::Id id) const;
    QComboBox* ComboBox(kelvaro::layout::Id id) const;
    QLineEdit* LineEdit(kelvaro::layout::Id id) const;

    kelvaro::CTabHost* TabHost() const { return tabs_; }
    CConfigureTab* ConfigurePage() const { return configure_; }

    // Register 00H of the main chip and of the companion as detection read
    // them: the board thread's result, posted to the window.
    const kelvaro::DetectedStatus& Detected() const { return detected_; }
    kelvaro::Services& Services() const { return services_; }
    kelvaro::Owner AsOwner() { return kelvaro::OwnerOf(this); }

    // Room for the window on its screen: its size there, frame included.
    // A window that does not fit at its own size (a large scale or desktop
    // font on a small screen) puts the layout in a scroll area, sizes itself
    // to the room and may be resized up to its own size; the status line
    // stays under it. One that fits is left as it is. Showing the window and
    // moving it to another screen call it with the screen's available size.
    void FitInto(const QSize& room);
    // The scroll area holding the layout, once the window did not fit.
    QScrollArea* Scroller() const { return scroller_; }

public slots:
    // Closing ends polling with the window.
    void done(int result) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CUtilityDlg(kelvaro::Services& services, bool simulatedBoard, kelvaro::PollTimer* timer, QWidget* parent);

    class RegisterAccessControls;
    class PanelControls;
    class WindowTimer;

    void CreateControls();
    void AddAboutItem();
    // Ctrl+Tab, Ctrl+PageDown and back switch pages from anywhere; Shift+F10 is the Menu key.
    void AddPageKeys();
    void StepPage(int step);
    void CreatePages();
    void FollowLayoutTabOrder();
    void InitPanels();
    void ConnectPanels();
    void CreateStatusLine();
    // FitInto with the room on the screen the window is on.
    void FitToScreen();
    void PutLayoutInScroller();
    void CreateRecording();
    // A handler's board sequence.
    void Run(std::function<void()> sequence);
    // A handler's sequence on the board session.
    template <typename F>
    void OnSession(F&& sequence) {
        Run([this, sequence = std::forward<F>(sequence)]() mutable { sequence(session_.OnBoardThread()); });
    }
    // Busy cursor and the note of progress and pending actions, once a
    // sequence has run for a while.
    void ShowActivity();
    // Closing: the sequence under way ends after its current operation.
    void FinishBoardWork();
    // Start-up: lets the board thread run what is queued and waits for it,
    // running its calls into the window meanwhile.
    void StartBoardAndWait();
    // Runs `question` on the board thread and waits for its answer, handling
    // the window's events meanwhile (at once when called there); the answer is
    // empty once the board has stopped.
    template <typename F>
    auto AskBoard(F&& question) -> std::invoke_result_t<F&>;

    kelvaro::Services& services_;
    // The first window of a program warms up for its first frame while it is built.
    std::unique_ptr<kelvaro::FirstFrameWarmUp> warmUp_ = kelvaro::FirstFrameWarmUp::StartOnce();
    // The destructor stops it before anything its sequences use goes.
    std::unique_ptr<kelvaro::BoardThread> board_;
    // What the board thread owns of the window; handlers post to it (OnSession).
    kelvaro::BoardOwned<kelvaro::BoardSession> session_;
    bool panelsMade_ = false;
    QTimer* activityTimer_ = nullptr;
    bool busyCursor_ = false;
    std::array<QWidget*, static_cast<size_t>(kelvaro::layout::Id::Count)> controls_{};
    // The lists' selections and the boxes' checks as the panels' logic reads them.
    std::array<kelvaro::SelectionCopy, static_cast<size_t>(kelvaro::layout::Id::Count)> selections_{};
    std::array<kelvaro::CheckCopy, static_cast<size_t>(kelvaro::layout::Id::Count)> checks_{};
    kelvaro::CTabHost* tabs_ = nullptr;
    CConfigureTab* configure_ = nullptr;
    kelvaro::configure::DefaultStore* defaultStore_ = nullptr;
    CPackTab* pack_ = nullptr;
    CMonitorTab* monitor_ = nullptr;
    CCalibrationTab* calibration_ = nullptr;
    kelvaro::DetectedStatus detected_;
    std::unique_ptr<RegisterAccessControls> registerView_;
    std::unique_ptr<WindowTimer> ownTimer_;
    kelvaro::PollTimer* timer_ = nullptr;
    std::unique_ptr<PanelControls> panelView_;
    QStatusBar* statusLine_ = nullptr;
    // The window's own size (the layout and the status line).
    QSize ownSize_;
    QScrollArea* scroller_ = nullptr;
    bool followsScreen_ = false;
    QLabel* recordingLine_ = nullptr;
    std::unique_ptr<CRecordingControl> recording_;
    QAction* stopRecording_ = nullptr;
    CChartsWindow* charts_ = nullptr;
    const kelvaro::recording::RecorderClock* recorderClock_ = nullptr;
    kelvaro::UnattendedPrompts* unattended_ = nullptr;
};
