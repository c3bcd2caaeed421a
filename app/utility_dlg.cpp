#include "app/utility_dlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <thread>
#include <utility>

#include "app/about_dlg.h"
#include "app/charts_window.h"
#include "app/recording_control.h"
#include "app/unattended_prompts.h"
#include "config/configuration_dlg.h"
#include "controls/color_button.h"
#include "controls/dialog_units.h"
#include "controls/enter_escape_filter.h"
#include "controls/led_button.h"
#include "controls/radio_pair.h"
#include "controls/tab_host.h"
#include "controls/ui_thread.h"
#include "core/version.h"
#include "image_patch/image_patch.h"
#include "pages/calibration/calibration_tab.h"
#include "pages/configure/configure_tab.h"
#include "pages/monitor/monitor_tab.h"
#include "pages/pack/pack_tab.h"
#include "recording/readings_columns.h"
#include "resources/resources.h"

using kelvaro::layout::Id;
using kelvaro::layout::Kind;

namespace {

constexpr int kTabImageWidth = 11;
const QColor kTabImageTransparent(0, 255, 0);
constexpr int kPageImage = 1;
constexpr int kMonitorPage = 2;
const char* const kAboutItem = QT_TRANSLATE_NOOP("CUtilityDlg", "&About Kelvaro...");
const char* const kRecordItem = QT_TRANSLATE_NOOP("CUtilityDlg", "Record Readings...");
const char* const kStopRecordingItem = QT_TRANSLATE_NOOP("CUtilityDlg", "Stop Recording");
const char* const kChartsItem = QT_TRANSLATE_NOOP("CUtilityDlg", "Charts...");
// A sequence shows itself (busy cursor, progress) once it has run this long.
constexpr std::chrono::milliseconds kActivityAfter{150};
constexpr int kActivityCheckMs = 50;

QString Q(const char* s) {
    return QString::fromLatin1(s);
}

// A text of the layout table (marked there for the catalogue).
QString FromLayout(const char* s) {
    return QCoreApplication::translate("kelvaro::layout", s);
}

}  // namespace

// The register access panel's controls as the logic sees them.
class CUtilityDlg::RegisterAccessControls final : public kelvaro::RegisterAccessView {
public:
    explicit RegisterAccessControls(CUtilityDlg& dlg)
        : dlg_(dlg),
          device_(dlg.ComboBox(Id::DeviceList)),
          address_(dlg.ComboBox(Id::AddressList)),
          contents_(dlg.LineEdit(Id::Contents)),
          read_(dlg.Button(Id::ReadButton)),
          write_(dlg.Button(Id::WriteButton)) {
        deviceItem_.Follow(*device_);
        addressItem_.Follow(*address_);
        contentsText_.Follow(*contents_);
    }

    int DeviceSelection() const override { return deviceItem_.Get(); }
    int AddressSelection() const override { return addressItem_.Get(); }
    std::string ContentsText() const override { return contentsText_.Get(); }
    void SetContentsText(const std::string& text) override {
        contentsText_.Set(text);
        kelvaro::ChangeOnUiThread(&dlg_, [this, text] { contents_->setText(QString::fromStdString(text)); });
    }
    void SelectFirstItems() override {
        deviceItem_.Select(0);
        addressItem_.Select(0);
        kelvaro::ChangeOnUiThread(&dlg_, [this] {
            device_->setCurrentIndex(0);
            address_->setCurrentIndex(0);
        });
    }
    void EnableButtons(bool enable) override {
        kelvaro::ChangeOnUiThread(&dlg_, [this, enable] {
            read_->setEnabled(enable);
            write_->setEnabled(enable);
        });
    }

private:
    CUtilityDlg& dlg_;
    QComboBox* device_;
    QComboBox* address_;
    QLineEdit* contents_;
    QPushButton* read_;
    QPushButton* write_;
    // What the logic reads, without waiting for the window (the lists start with no item).
    kelvaro::SelectionCopy deviceItem_;
    kelvaro::SelectionCopy addressItem_;
    kelvaro::TextCopy contentsText_;
};

// What the panels' logic sees of the window: the controls of the layout table.
// A change is posted and the logic goes on; a lamp is posted only when its
// state changes (the polling sets every lamp on every tick).
class CUtilityDlg::PanelControls final : public kelvaro::panels::MainWindowView {
public:
    explicit PanelControls(CUtilityDlg& dlg) : dlg_(dlg) {}

    void ConfigureStatusLamp(Id lamp) override {
        shownLamps_[static_cast<size_t>(lamp)].reset();
        Change([this, lamp] { kelvaro::ConfigureStatusLamp(*dlg_.Lamp(lamp)); });
    }
    void SetLampState(Id lamp, kelvaro::LampState state) override {
        std::optional<kelvaro::LampState>& shown = shownLamps_[static_cast<size_t>(lamp)];
        if (shown == state) return;
        shown = state;
        Change([this, lamp, state] { dlg_.Lamp(lamp)->SetState(kelvaro::LampIndex(state), 0); });
    }
    void SetStateColors(Id button, kelvaro::panels::Rgb color0, kelvaro::panels::Rgb color1) override {
        Change([this, button, color0, color1] {
            dlg_.ColorButton(button)->SetStateColors(ToQColor(color0), ToQColor(color1));
        });
    }
    void SetColorIndex(Id button, uint32_t index) override {
        Change([this, button, index] { dlg_.ColorButton(button)->SetColorIndex(index); });
    }
    void SetFirmwareLine(const std::string& text) override {
        Change([this, text] { dlg_.LineEdit(Id::FirmwareLine)->setText(QString::fromStdString(text)); });
    }
    void Enable(Id control, bool enabled) override {
        Change([this, control, enabled] { dlg_.Control(control)->setEnabled(enabled); });
    }
    void SetChecked(Id box, bool checked) override {
        dlg_.checks_[static_cast<size_t>(box)].Set(checked);
        Change([this, box, checked] { dlg_.CheckBox(box)->setChecked(checked); });
    }
    bool IsChecked(Id box) const override { return dlg_.checks_[static_cast<size_t>(box)].Get(); }
    int Selection(Id list) const override { return dlg_.selections_[static_cast<size_t>(list)].Get(); }
    void Select(Id list, int index) override {
        const int shown = dlg_.selections_[static_cast<size_t>(list)].Select(index);
        Change([this, list, shown] { dlg_.ComboBox(list)->setCurrentIndex(shown); });
    }

private:
    static QColor ToQColor(kelvaro::panels::Rgb c) { return QColor(c.Red, c.Green, c.Blue); }
    template <typename F>
    void Change(F&& change) {
        kelvaro::ChangeOnUiThread(&dlg_, std::forward<F>(change));
    }

    CUtilityDlg& dlg_;
    // Only the thread that runs the panels' logic reads and writes these.
    std::array<std::optional<kelvaro::LampState>, static_cast<size_t>(Id::Count)> shownLamps_{};
};

// The polling timer as a QTimer whose ticks go to the window.
class CUtilityDlg::WindowTimer final : public kelvaro::PollTimer {
public:
    explicit WindowTimer(CUtilityDlg& dlg) {
        QObject::connect(&timer_, &QTimer::timeout, &dlg, &CUtilityDlg::OnPollTimer);
    }
    // Started and stopped only through these, so the flag answers at once
    // what the QTimer will be once the posted start or stop has run.
    void Start(unsigned periodMs) override {
        active_ = true;
        kelvaro::ChangeOnUiThread(&timer_, [this, periodMs] { timer_.start(static_cast<int>(periodMs)); });
    }
    void Stop() override {
        active_ = false;
        kelvaro::ChangeOnUiThread(&timer_, [this] { timer_.stop(); });
    }
    bool IsActive() const override { return active_; }

private:
    QTimer timer_;
    std::atomic<bool> active_{false};
};

CUtilityDlg::CUtilityDlg(kelvaro::Services& services, bool simulatedBoard, QWidget* parent)
    : CUtilityDlg(services, simulatedBoard, static_cast<kelvaro::PollTimer*>(nullptr), parent) {}

CUtilityDlg::CUtilityDlg(kelvaro::Services& services, bool simulatedBoard, kelvaro::PollTimer& timer, QWidget* parent)
    : CUtilityDlg(services, simulatedBoard, &timer, parent) {}

CUtilityDlg::CUtilityDlg(kelvaro::Services& services, bool simulatedBoard, kelvaro::PollTimer* timer, QWidget* parent)
    : QDialog(parent),
      services_(services),
      board_(std::make_unique<kelvaro::BoardThread>(/*held until the start-up is queued*/ true)),
      session_(board_.get(), services),
      timer_(timer) {
    // The board thread owns the board and the link from now on; what each of
    // its sequences changes in the window is sent there as one posted call.
    services_.Board.HandTo(board_->ThreadId());
    board_->RunEachInside([](const std::function<void()>& sequence) {
        kelvaro::UiPostBatch batch;
        sequence();
    });
    activityTimer_ = new QTimer(this);
    activityTimer_->setInterval(kActivityCheckMs);
    connect(activityTimer_, &QTimer::timeout, this, &CUtilityDlg::ShowActivity);
    if (!timer_) {
        ownTimer_ = std::make_unique<WindowTimer>(*this);
        timer_ = ownTimer_.get();
    }
    // Nothing is configured until the Pack page reads the partition. (The
    // board thread runs nothing before OnInitDialog releases it.)
    services_.State.MainCellPartition = kelvaro::kPartitionNotConfigured;
    services_.State.CompanionCellPartition = kelvaro::kPartitionNotConfigured;
    services_.State.LinkState.CompanionPresent = 0;
    QString title = FromLayout(kelvaro::layout::kWindowTitle) + QStringLiteral(KELVARO_PRODUCT_VERSION);
    if (simulatedBoard) title += FromLayout(kelvaro::layout::kSimulatedTitleSuffix);
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(kelvaro::DialogFont());
    CreateControls();
    CreateStatusLine();
    AddPageKeys();
    // Neither Enter nor Escape closes the window or presses a button, wherever the focus is.
    kelvaro::EnterEscapeFilter::Install(this);
}

CUtilityDlg::~CUtilityDlg() {
    if (unattended_) unattended_->SetReporter(nullptr);
    FinishBoardWork();
    // Hidden while the board thread still exists: the pages' hide handlers post to it (and are refused).
    hide();
}

void CUtilityDlg::CreateControls() {
    const kelvaro::DialogBaseUnits units = kelvaro::DialogUnits();
    for (const kelvaro::layout::Control& c : kelvaro::layout::kMainWindow) {
        const QString caption = FromLayout(c.caption);
        QWidget* w = nullptr;
        switch (c.kind) {
            case Kind::Picture: {
                auto* label = new QLabel(this);
                label->setPixmap(kelvaro::resources::Pixmap(kelvaro::resources::kPicture));
                label->setAlignment(Qt::AlignCenter);
                w = label;
                break;
            }
            case Kind::ReadOnlyEdit: {
                auto* edit = new QLineEdit(this);
                edit->setReadOnly(true);
                w = edit;
                break;
            }
            case Kind::Edit:
                w = new QLineEdit(this);
                break;
            case Kind::ColorButton:
                w = new kelvaro::CColorButton(caption, this);
                break;
            case Kind::Button: {
                auto* button = new QPushButton(caption, this);
                button->setAutoDefault(false);
                w = button;
                break;
            }
            case Kind::TabHost:
                tabs_ = new kelvaro::CTabHost(this);
                w = tabs_;
                break;
            case Kind::GroupBox:
                w = new QGroupBox(caption, this);
                break;
            case Kind::Frame: {
                auto* frame = new QFrame(this);
                frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
                w = frame;
                break;
            }
            case Kind::Label: {
                auto* label = new QLabel(caption, this);
                label->setWordWrap(true);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                w = label;
                break;
            }
            case Kind::DropList:
                w = new QComboBox(this);
                break;
            case Kind::DropCombo: {
                auto* combo = new QComboBox(this);
                combo->setEditable(true);
                combo->setInsertPolicy(QComboBox::NoInsert);
                w = combo;
                break;
            }
            case Kind::CheckBox:
                w = new QCheckBox(caption, this);
                break;
            case Kind::Lamp: {
                auto* lamp = new kelvaro::CLedButton(this);
                kelvaro::ConfigureStatusLamp(*lamp);
                w = lamp;
                break;
            }
        }
        w->setGeometry(kelvaro::DluRect(c.x, c.y, c.w, c.h, units));
        w->setAccessibleName(QString::fromStdString(kelvaro::layout::AccessibleName(c)));
        // The tab strip is what takes the focus; it speaks for the host, as
        // an editable list's text field does for the list.
        if (c.kind == Kind::TabHost) tabs_->Bar()->setAccessibleName(w->accessibleName());
        if (c.kind == Kind::DropCombo) static_cast<QComboBox*>(w)->lineEdit()->setAccessibleName(w->accessibleName());
        if (c.hidden) w->hide();
        // Groups and frames sit behind the controls they enclose.
        if (c.kind == Kind::GroupBox || c.kind == Kind::Frame) w->lower();
        controls_[static_cast<size_t>(c.id)] = w;
    }

    for (const char* item : kelvaro::kRegisterAccessDevices) ComboBox(Id::DeviceList)->addItem(Q(item));
    for (const char* item : kelvaro::kRegisterAccessAddresses) ComboBox(Id::AddressList)->addItem(Q(item));
    for (const char* item : kelvaro::layout::kRateItems) ComboBox(Id::RateList)->addItem(FromLayout(item));
    for (const char* item : kelvaro::layout::kMaxCellItems) ComboBox(Id::MaxList)->addItem(Q(item));
    for (Id list : {Id::DeviceList, Id::AddressList, Id::RateList, Id::MaxList}) ComboBox(list)->setCurrentIndex(-1);
    for (const kelvaro::layout::Control& c : kelvaro::layout::kMainWindow) {
        const auto i = static_cast<size_t>(c.id);
        if (QComboBox* list = ComboBox(c.id)) selections_[i].Follow(*list);
        if (QCheckBox* box = CheckBox(c.id)) checks_[i].Follow(*box);
    }
    // The caption beside each list is its label for a screen reader too.
    const std::pair<Id, Id> captions[] = {{Id::DeviceLabel, Id::DeviceList},
                                          {Id::AddressLabel, Id::AddressList},
                                          {Id::MaxLabel, Id::MaxList},
                                          {Id::RateLabel, Id::RateList}};
    for (const auto& [label, list] : captions) static_cast<QLabel*>(Control(label))->setBuddy(Control(list));
    // The program keeps exactly one of Manual and Auto checked: a radio pair.
    kelvaro::MakeRadioPair(*CheckBox(Id::Manual), *CheckBox(Id::Auto));

    registerView_ = std::make_unique<RegisterAccessControls>(*this);
    // Made while the board thread is held, before it runs anything.
    session_.OnBoardThread().Registers =
        std::make_unique<kelvaro::RegisterAccess>(services_.Board, services_.Prompt, *registerView_, AsOwner());
    connect(Button(Id::ReadButton), &QPushButton::clicked, this,
            [this] { OnSession([](kelvaro::BoardSession& s) { s.Registers->Read(); }); });
    connect(Button(Id::WriteButton), &QPushButton::clicked, this,
            [this] { OnSession([](kelvaro::BoardSession& s) { s.Registers->Write(); }); });
}

void CUtilityDlg::CreateStatusLine() {
    // Under the layout: the window grows by the bar's height and nothing above moves.
    const kelvaro::DialogBaseUnits units = kelvaro::DialogUnits();
    const int width = kelvaro::DluToPixelsX(kelvaro::layout::kWindowWidth, units);
    const int layoutHeight = kelvaro::DluToPixelsY(kelvaro::layout::kWindowHeight, units);
    statusLine_ = new QStatusBar(this);
    statusLine_->setSizeGripEnabled(false);
    statusLine_->setFocusPolicy(Qt::NoFocus);
    statusLine_->setAccessibleName(tr("Status Line"));
    recordingLine_ = new QLabel(statusLine_);
    recordingLine_->setFocusPolicy(Qt::NoFocus);
    statusLine_->addPermanentWidget(recordingLine_);
    const int height = statusLine_->sizeHint().height();
    statusLine_->setGeometry(0, layoutHeight, width, height);
    ownSize_ = QSize(width, layoutHeight + height);
    setFixedSize(ownSize_);
}

void CUtilityDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!followsScreen_ && windowHandle()) {
        followsScreen_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &CUtilityDlg::FitToScreen);
    }
    FitToScreen();
}

void CUtilityDlg::FitToScreen() {
    // The offscreen platforms draw for nobody: their made-up screen (800 x 800)
    // is no reason to cut the window, whose grabs and clicks stay as they are.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    const QScreen* on = screen();
    if (!on) return;
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // Before the window manager has framed it: at least a title bar.
    if (frame.isNull()) frame.setTop(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    const QSize available = on->availableGeometry().size();
    FitInto(QSize(available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom()));
}

void CUtilityDlg::FitInto(const QSize& room) {
    if (!scroller_ && ownSize_.width() <= room.width() && ownSize_.height() <= room.height()) return;
    if (!scroller_) PutLayoutInScroller();
    // Room for the scroll bar across a side that does not fit, where there is room.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
    QSize size = ownSize_;
    if (ownSize_.height() > room.height()) size.rwidth() += bar;
    if (ownSize_.width() > room.width()) size.rheight() += bar;
    resize(size.boundedTo(room).expandedTo(minimumSize()));
}

void CUtilityDlg::PutLayoutInScroller() {
    QWidget* focus = focusWidget();
    // The layout moves whole into one widget of the same window, so the
    // focus chain and the stacking order stay as they are.
    auto* layoutArea = new QWidget(this);
    layoutArea->setFixedSize(ownSize_.width(), statusLine_->y());
    const QObjectList children = this->children();
    for (QObject* child : children) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w == layoutArea || w == statusLine_ || w->isWindow()) continue;
        const bool hidden = w->isHidden();
        w->setParent(layoutArea);
        w->setVisible(!hidden);
    }
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->setWidget(layoutArea);
    scroller_->lower();
    scroller_->show();
    // Whatever takes the focus, by Tab, a mnemonic or a page key, comes into view.
    connect(qApp, &QApplication::focusChanged, scroller_, [this](QWidget*, QWidget* now) {
        if (now && scroller_->widget()->isAncestorOf(now)) scroller_->ensureWidgetVisible(now);
    });
    const int smallest = 8 * statusLine_->height();
    setMinimumSize(QSize(smallest, smallest).boundedTo(ownSize_));
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
    setMaximumSize(ownSize_ + QSize(bar, bar));
    if (focus) focus->setFocus();
}

void CUtilityDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!scroller_) return;
    const int bar = statusLine_->height();
    scroller_->setGeometry(0, 0, width(), height() - bar);
    statusLine_->setGeometry(0, height() - bar, width(), bar);
}

void CUtilityDlg::OnInitDialog() {
    AddAboutItem();
    kelvaro::config::AddConfigurationActions(this, services_, board_.get());
    // Start-up runs on the board thread in its fixed order: detection, the
    // pages' start-up (queued as each page is built), then the panels'. The
    // thread holds it until everything it reports to exists; the window then
    // waits for it, running the calls it makes into the window meanwhile.
    session_.Post([this](kelvaro::BoardSession& s) {
        s.Detected = s.Board.Board.DetectChips(AsOwner());
        kelvaro::PostToUiThread(this, [this, detected = s.Detected] { detected_ = detected; });
    });
    // Detection's messages come before the pages exist.
    StartBoardAndWait();
    board_->Hold();
    setWindowIcon(kelvaro::resources::AppIcon());
    tabs_->SetImageList(kelvaro::CutImageStrip(kelvaro::resources::Pixmap(kelvaro::resources::kTabImages),
                                               kTabImageWidth, kTabImageTransparent));
    CreatePages();
    FollowLayoutTabOrder();
    CreateRecording();
    InitPanels();
    StartBoardAndWait();
}

void CUtilityDlg::StartBoardAndWait() {
    board_->Release();
    while (!board_->WaitIdle(std::chrono::milliseconds(1))) QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CUtilityDlg::CreateRecording() {
    CRecordingControl::Hooks hooks;
    // The partitions are the board thread's: the columns are worked out there.
    hooks.columns = [this] {
        const kelvaro::monitor::MonitorRadios units = monitor_->Units();
        using kelvaro::recording::TempUnit;
        const TempUnit external = units.ExternalUnit ? TempUnit::Celsius : TempUnit::Volts;
        const TempUnit internal = units.InternalUnit ? TempUnit::Celsius : TempUnit::Volts;
        return AskBoard(
            [this, external, internal] { return kelvaro::recording::ColumnsFor(services_.State, external, internal); });
    };
    // The Auto box shows the polling logic's choice (it sets the box).
    hooks.polling = [this] { return CheckBox(Id::Auto)->isChecked(); };
    hooks.notLogged = [this] {
        return AskBoard([this] {
            using kelvaro::recording::TempUnit;
            const kelvaro::ProgramState& state = services_.State;
            return kelvaro::recording::CellsNotLogged(
                state, kelvaro::recording::ColumnsFor(state, TempUnit::Volts, TempUnit::Volts));
        });
    };
    recording_ =
        std::make_unique<CRecordingControl>(services_.Prompt, AsOwner(), *recordingLine_, std::move(hooks),
                                            recorderClock_ ? *recorderClock_ : kelvaro::recording::SystemClock());
    board_->Post([this] { monitor_->Logic().SetReadingsSink(recording_.get()); });
    if (unattended_) {
        recording_->SetMessageColumn(true);
        unattended_->SetReporter([this](const std::string& text) {
            kelvaro::PostToUiThread(this, [this, text] {
                statusLine_->showMessage(QString::fromStdString(text));
                recording_->AddMessage(text);
            });
        });
    }

    auto* record = new QAction(tr(kRecordItem), this);
    connect(record, &QAction::triggered, this, [this] { RecordReadings(); });
    addAction(record);
    stopRecording_ = new QAction(tr(kStopRecordingItem), this);
    stopRecording_->setEnabled(false);
    connect(stopRecording_, &QAction::triggered, this, [this] { StopRecording(); });
    addAction(stopRecording_);
    auto* charts = new QAction(tr(kChartsItem), this);
    connect(charts, &QAction::triggered, this, [this] { ShowCharts(); });
    addAction(charts);
    connect(recording_.get(), &CRecordingControl::RecordingChanged, stopRecording_, &QAction::setEnabled);
}

void CUtilityDlg::RecordReadings() {
    recording_->RecordReadings();
}

bool CUtilityDlg::StartRecording(const std::string& path) {
    return recording_->StartRecording(path, true);
}

bool CUtilityDlg::RecordFromStartUp(const std::string& path) {
    if (!StartRecording(path)) return false;
    tabs_->SetCurrentIndex(kMonitorPage);
    QCheckBox* automatic = CheckBox(Id::Auto);
    if (automatic->isEnabled() && !automatic->isChecked()) automatic->click();
    return true;
}

void CUtilityDlg::StopRecording() {
    recording_->StopRecording();
}

CChartsWindow* CUtilityDlg::ShowCharts() {
    if (!charts_) {
        charts_ = new CChartsWindow(recording_->Chart(), services_.Prompt, this);
        connect(recording_.get(), &CRecordingControl::SampleAdded, charts_, &CChartsWindow::ScheduleRefresh);
    }
    charts_->Refresh();
    charts_->show();
    charts_->raise();
    return charts_;
}

void CUtilityDlg::FollowLayoutTabOrder() {
    // The pages' controls joined the focus chain last; the tab stops that
    // follow the tab host in the layout go back behind them.
    QWidget* previous = previousInFocusChain();
    while (previous != this && previous->focusPolicy() == Qt::NoFocus) previous = previous->previousInFocusChain();
    const auto after = std::find_if(kelvaro::layout::kMainWindow.begin(), kelvaro::layout::kMainWindow.end(),
                                    [](const kelvaro::layout::Control& c) { return c.id == Id::Tabs; });
    for (auto c = std::next(after); c != kelvaro::layout::kMainWindow.end(); ++c) {
        QWidget* next = Control(c->id);
        if (next->focusPolicy() == Qt::NoFocus || next == previous) continue;
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

void CUtilityDlg::AddPageKeys() {
    // Window-wide, so they win over a list's own keys: Ctrl+PageDown on a
    // protection list must switch the page, never step the list.
    const auto add = [this](QKeySequence keys, int step) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this, step] { StepPage(step); });
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    add(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
    add(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
    // Shift+F10 opens the context menu of what has the focus, as the Menu key does.
    auto* menu = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    menu->setContext(Qt::WindowShortcut);
    connect(menu, &QShortcut::activated, this, [this] {
        QWidget* target = focusWidget() ? focusWidget() : this;
        const QPoint at = target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
        QCoreApplication::sendEvent(target, &event);
    });
}

void CUtilityDlg::StepPage(int step) {
    const int count = tabs_->Count();
    if (count == 0) return;
    tabs_->SetCurrentIndex((tabs_->CurrentIndex() + step + count) % count);
    // The page's tab takes the focus, so a screen reader says which page this is.
    tabs_->Bar()->setFocus(Qt::TabFocusReason);
}

void CUtilityDlg::AddAboutItem() {
    // There is no window-manager system menu to extend on this platform: the
    // item lives in the window's context menu and on F1.
    auto* about = new QAction(tr(kAboutItem), this);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    about->setShortcutContext(Qt::WindowShortcut);
    connect(about, &QAction::triggered, this, [this] {
        CAboutDlg dlg(this);
        dlg.exec();
    });
    addAction(about);
}

void CUtilityDlg::CreatePages() {
    // The hidden pages' widgets wait for their first show; their logic and start-up run now.
    const kelvaro::PageHosting hosting{board_.get(), true};
    configure_ = new CConfigureTab(services_, tabs_, hosting, defaultStore_);
    tabs_->AddPage(configure_, tr("Configure"), kPageImage);
    pack_ = new CPackTab(services_, tabs_, hosting);
    tabs_->AddPage(pack_, tr("Pack"), kPageImage);
    monitor_ = new CMonitorTab(services_, tabs_, hosting);
    tabs_->AddPage(monitor_, tr("Monitor"), kPageImage);
    calibration_ = new CCalibrationTab(services_, tabs_, hosting);
    tabs_->AddPage(calibration_, tr("Calibration"), kPageImage);
    for (kelvaro::CBoardPage* page :
         std::initializer_list<kelvaro::CBoardPage*>{configure_, pack_, monitor_, calibration_})
        connect(page, &kelvaro::CBoardPage::WidgetsBuilt, this, &CUtilityDlg::FollowLayoutTabOrder);
}

void CUtilityDlg::InitPanels() {
    panelView_ = std::make_unique<PanelControls>(*this);
    // Made while the board thread is held; the Monitor page's logic is the board thread's too.
    session_.OnBoardThread().Panels = std::make_unique<kelvaro::panels::MainWindowPanels>(
        services_, *panelView_, monitor_->Scan(), *timer_, AsOwner(),
        [this] { kelvaro::image_patch::PatchFirmwareImage(services_.State, services_.Prompt, AsOwner()); });
    panelsMade_ = true;
    ConnectPanels();
    session_.Post([this, keepGoing = unattended_ != nullptr](kelvaro::BoardSession& s) {
        s.Panels->Status.SetReadingsSink(recording_.get());
        if (keepGoing) s.Panels->Poll.SetKeepGoing(true);
        s.Panels->Start(s.Detected, [&s] { s.Registers->Init(); });
    });
}

void CUtilityDlg::ConnectPanels() {
    using kelvaro::panels::MainWindowPanels;
    // Each click posts its panel's handler to the board session.
    const auto onClick = [this](Id id, auto handler) {
        connect(qobject_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this,
                [this, handler] { OnSession([handler](kelvaro::BoardSession& s) { handler(*s.Panels); }); });
    };
    onClick(Id::Dfet, [](MainWindowPanels& p) { p.Status.ToggleDfet(); });
    onClick(Id::Cfet, [](MainWindowPanels& p) { p.Status.ToggleCfet(); });
    onClick(Id::EnableLoadMonitor, [](MainWindowPanels& p) { p.Status.ToggleLoadMonitor(); });
    onClick(Id::ResetOverCurrent, [](MainWindowPanels& p) { p.Status.ResetOverCurrent(); });
    onClick(Id::StatusRefresh, [](MainWindowPanels& p) { p.Status.StatusRefresh(); });
    // The pair takes a click at once and never shows both checked: the box
    // clicked is checked, the other not; the polling logic confirms both when
    // its turn comes (a sequence ahead of it may hold it for a while).
    for (Id box : {Id::Manual, Id::Auto}) {
        connect(CheckBox(box), &QCheckBox::clicked, this, [this, box] {
            CheckBox(box)->setChecked(true);
            CheckBox(box == Id::Manual ? Id::Auto : Id::Manual)->setChecked(false);
        });
    }
    onClick(Id::Manual, [](MainWindowPanels& p) { p.Poll.StopAutoPolling(); });
    onClick(Id::Auto, [](MainWindowPanels& p) { p.Poll.StartAutoPolling(); });
    const Id cellBoxes[] = {Id::MainCb1, Id::MainCb2, Id::MainCb3, Id::MainCb4, Id::MainCb5, Id::MainCb6};
    for (int cell = 1; cell <= 6; ++cell)
        onClick(cellBoxes[cell - 1], [cell](MainWindowPanels& p) { p.BalanceFlags.ToggleCell(cell); });
    onClick(Id::CellRefresh, [](MainWindowPanels& p) { p.BalanceFlags.CellBalanceRefresh(); });
    const Id userFlags[] = {Id::UserFlag0, Id::UserFlag1, Id::UserFlag2, Id::UserFlag3};
    for (int flag = 0; flag < 4; ++flag)
        onClick(userFlags[flag], [flag](MainWindowPanels& p) { p.BalanceFlags.ToggleUserFlag(flag); });
    onClick(Id::SleepButton, [](MainWindowPanels& p) { p.BalanceFlags.Sleep(); });
    onClick(Id::WriteToFlash, [](MainWindowPanels& p) { p.BalanceFlags.WriteToFlash(); });
    // Only a choice from the list counts; typed text and the start-up selections do not.
    connect(ComboBox(Id::MaxList), &QComboBox::activated, this,
            [this] { OnSession([](kelvaro::BoardSession& s) { s.Panels->BalanceFlags.MaxCellsChanged(); }); });
}

void CUtilityDlg::OnPollTimer() {
    if (!panelsMade_ || !board_->Idle()) return;
    OnSession([](kelvaro::BoardSession& s) { s.Panels->Poll.PollTick(); });
}

void CUtilityDlg::Run(std::function<void()> sequence) {
    board_->Post(std::move(sequence));
    if (!activityTimer_->isActive()) activityTimer_->start();
}

void CUtilityDlg::ShowActivity() {
    const kelvaro::BoardThread::Activity now = board_->Now();
    const bool shown = now.Running && kelvaro::BoardThread::Clock::now() - now.Since >= kActivityAfter;
    if (shown != busyCursor_) {
        busyCursor_ = shown;
        if (shown)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    QString text;
    if (shown) {
        text = now.Readings > 0  ? tr("Reading %1 of %2").arg(now.Reading).arg(now.Readings)
               : now.Reading > 0 ? tr("Reading %1").arg(now.Reading)
                                 : tr("Working");
        if (now.Pending > 0) text += tr(", %1 pending").arg(now.Pending);
    }
    tabs_->SetCornerText(text);
    if (!now.Running && now.Pending == 0) activityTimer_->stop();
}

bool CUtilityDlg::WaitForBoard(int timeoutMs) {
    const auto end = kelvaro::BoardThread::Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (board_->WaitIdle(std::chrono::milliseconds(1))) break;
        if (kelvaro::BoardThread::Clock::now() > end) return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

template <typename F>
auto CUtilityDlg::AskBoard(F&& question) -> std::invoke_result_t<F&> {
    using Answer = std::invoke_result_t<F&>;
    // The recording asks from both threads.
    if (std::this_thread::get_id() == board_->ThreadId()) return question();
    auto answer = std::make_shared<std::optional<Answer>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    board_->Post([answer, done, question = std::forward<F>(question)]() mutable {
        *answer = question();
        *done = true;
    });
    // A closing window drops the question unless it is already under way.
    while (!*done && !(board_->Stopped() && board_->Idle())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        board_->WaitIdle(std::chrono::milliseconds(1));
    }
    return *done ? std::move(**answer) : Answer{};
}

void CUtilityDlg::FinishBoardWork() {
    board_->Stop();
    // Its calls into the window still run while it finishes; the user's input waits.
    while (!board_->WaitIdle(std::chrono::milliseconds(2)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (activityTimer_) activityTimer_->stop();
    if (busyCursor_) QApplication::restoreOverrideCursor();
    busyCursor_ = false;
}

void CUtilityDlg::done(int result) {
    FinishBoardWork();
    if (timer_ && timer_->IsActive()) timer_->Stop();
    // The log is synced and closed with the window.
    if (recording_) recording_->StopRecording();
    QDialog::done(result);
}

namespace {

// The item's text with a mnemonic: its own where it has one, else the first
// letter of a word, then any letter, that no other item of the menu uses.
QString WithMnemonic(const QString& text, QString& used) {
    const int own = text.indexOf(QLatin1Char('&'));
    if (own >= 0 && own + 1 < text.size()) {
        used += text.at(own + 1).toLower();
        return text;
    }
    const auto free = [&](int i) { return text.at(i).isLetter() && !used.contains(text.at(i).toLower()); };
    int pick = -1;
    for (int i = 0; i < text.size() && pick < 0; ++i)
        if ((i == 0 || text.at(i - 1) == QLatin1Char(' ')) && free(i)) pick = i;
    for (int i = 0; i < text.size() && pick < 0; ++i)
        if (free(i)) pick = i;
    if (pick < 0) return text;
    used += text.at(pick).toLower();
    return QString(text).insert(pick, QLatin1Char('&'));
}

}  // namespace

void CUtilityDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // Each item gets a mnemonic of its own; the window's actions keep their texts.
    QString used;
    for (QAction* action : actions()) {
        if (action->isSeparator()) {
            menu.addSeparator();
            continue;
        }
        QAction* item = menu.addAction(action->icon(), WithMnemonic(action->text(), used));
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
        item->setShortcut(action->shortcut());
        connect(item, &QAction::triggered, action, &QAction::trigger);
    }
    menu.exec(event->globalPos());
}

kelvaro::CLedButton* CUtilityDlg::Lamp(Id id) const {
    return qobject_cast<kelvaro::CLedButton*>(Control(id));
}
kelvaro::CColorButton* CUtilityDlg::ColorButton(Id id) const {
    return qobject_cast<kelvaro::CColorButton*>(Control(id));
}
QPushButton* CUtilityDlg::Button(Id id) const {
    return qobject_cast<QPushButton*>(Control(id));
}
QCheckBox* CUtilityDlg::CheckBox(Id id) const {
    return qobject_cast<QCheckBox*>(Control(id));
}
QComboBox* CUtilityDlg::ComboBox(Id id) const {
    return qobject_cast<QComboBox*>(Control(id));
}
QLineEdit* CUtilityDlg::LineEdit(Id id) const {
    return qobject_cast<QLineEdit*>(Control(id));
}
