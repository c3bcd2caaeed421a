/*
 * Lays out the Monitor page by hand in dialog units and joins its widgets to the monitor logic.
 * User actions and show or hide events travel to the logic as jobs through logic_.Post(). Results
 * come back through the MonitorView methods, which wrap their widget changes in Set() or
 * ChangeOnUiThread(). The logic's questions about lists and radio buttons are answered from
 * members that follow those widgets, not from the widgets themselves. The widgets must therefore
 * exist before the followers are attached and before the first job is posted.
 */
#include "pages/monitor/monitor_tab.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "controls/dialog_units.h"
#include "controls/enter_escape_filter.h"
#include "controls/led_button.h"
#include "controls/window_owner.h"

namespace {

using kelvaro::DluRect;

// Page layout in dialog units.
constexpr int kPageWidth = 290, kPageHeight = 196;

// Cell column: CELL6 at the top down to CELL1; the hidden CELL7 sits above them.
constexpr int kCellFrameX = 6, kCellFrameY = 14, kCellFrameW = 104, kCellFrameH = 108;
// CELL6 starts at 22 and CELL1 at 22 + 5 * 16 = 102. With a height of 12 it ends at 114, inside
// the frame, whose lower edge is at 14 + 108 = 122.
constexpr int kCellTop = 22, kCellPitch = 16;
constexpr int kLabelX = 14, kLabelW = 26, kFieldX = 42, kFieldW = 48, kFieldH = 12, kUnitX = 93;
// Reaches from 114 to 162 and so overlaps the summary column, which starts at 140; the two cannot
// both be visible in this layout.
constexpr int kCompanionFieldX = 114;  // hidden companion column

// The rows start at 130 and 148, below the cell frame's edge at 122.
constexpr int kTempTop = 130, kTempPitch = 18;
constexpr int kSummaryX = 140, kSummaryFieldX = 198, kSummaryUnitX = 250;

QString Text(const char* s) {
    return QString::fromUtf8(s);
}

// The vertical centring is added to whatever align asks for, so callers give the horizontal part
// only. The parent owns the label, as with the other helpers here.
QLabel* Label(const QString& text, const QRect& r, QWidget* parent, Qt::Alignment align = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(r);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

// Read-only because the fields only display what the logic sends. The accessible name is needed
// since a line edit carries no caption of its own.
QLineEdit* Field(const QString& name, const QRect& r, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setGeometry(r);
    field->setReadOnly(true);
    field->setAccessibleName(name);
    return field;
}

// The starting item is chosen before the caller connects any signal, so building the page does not
// look like a user's choice.
QComboBox* List(const QString& name, const QStringList& items, int selected, const QRect& r, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setGeometry(r);
    list->addItems(items);
    list->setCurrentIndex(selected);
    list->setAccessibleName(name);
    return list;
}

QRadioButton* Radio(const QString& caption, const QString& name, const QRect& r, QWidget* parent) {
    auto* radio = new QRadioButton(caption, parent);
    radio->setGeometry(r);
    radio->setAccessibleName(name);
    return radio;
}

const QString kCelsius = QStringLiteral("\u00B0C");

}  // namespace

// The logic receives this page as its view while no widget exists yet. That works because the
// MonitorLogic constructor just keeps the reference and calls nothing on it.
CMonitorTab::CMonitorTab(kelvaro::Services& services, QWidget* parent, const kelvaro::PageHosting& hosting)
    : CBoardPage(parent, hosting),
      logic_(hosting.Work, services, static_cast<kelvaro::monitor::MonitorView&>(*this), kelvaro::OwnerOf(this)) {
    const kelvaro::DialogBaseUnits du = kelvaro::DialogUnits();
    resize(DluRect(0, 0, kPageWidth, kPageHeight, du).size());
    kelvaro::EnterEscapeFilter::Install(this);
    FinishConstruction();
    // Comes last because StartUp() answers with EnableRefresh(), which uses the Refresh button.
    logic_.Post([](auto& logic) { logic.StartUp(); });
}

// The three builders fill the member pointers that the Follow() calls dereference, so they must
// run first. One radio button of each pair is enough to follow, since the pair is exclusive.
void CMonitorTab::BuildWidgets() {
    BuildReadings();
    BuildSummary();
    BuildVoltageGroups();
    monitorItem_.Follow(*monitorList_);
    overItem_.Follow(*overDetect_);
    underItem_.Follow(*underDetect_);
    companionChosen_.Follow(*chipCompanion_);
    externalInCelsius_.Follow(*externalCelsius_);
    internalInCelsius_.Follow(*internalCelsius_);
}

// Fills both rows of readings_, positions 0 to 8. SetReadingText() uses these pointers without a
// null check, so positions that are never visible need a field too.
void CMonitorTab::BuildReadings() {
    const kelvaro::DialogBaseUnits du = kelvaro::DialogUnits();
    auto at = [du](int x, int y, int w, int h) { return DluRect(x, y, w, h, du); };

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setGeometry(at(kCellFrameX, kCellFrameY, kCellFrameW, kCellFrameH));
    Label(QStringLiteral("QV7731"), at(kFieldX, 4, kFieldW, 9), this)->hide();
    Label(QStringLiteral("QV5533"), at(kCompanionFieldX, 4, kFieldW, 9), this)->hide();

    // Top to bottom: CELL7 (hidden), CELL6 ... CELL1; the tab order follows.
    for (int pos = 6; pos >= 0; --pos) {
        // CELL7 is raised by half a pitch to 14, where it would overlap CELL6 at 22 if it were
        // shown. Below it, position 5 gives 22 and position 0 gives 102.
        const int y = pos == 6 ? kCellTop - kCellPitch / 2 : kCellTop + (5 - pos) * kCellPitch;
        const QString caption = tr("CELL%1").arg(pos + 1);
        QLabel* label = Label(caption, at(kLabelX, y, kLabelW, kFieldH), this);
        readings_[0][pos] = Field(caption, at(kFieldX, y, kFieldW, kFieldH), this);
        QLabel* unit = Label(QStringLiteral("V"), at(kUnitX, y, 8, kFieldH), this);
        // Hidden but kept, because the two-chip scan also writes or clears position 6 of the main
        // column.
        if (pos == 6) {
            label->hide();
            readings_[0][pos]->hide();
            unit->hide();
        }
    }
    // The companion column: seven cells and both temperatures, all hidden.
    for (int pos = 0; pos < 9; ++pos) {
        const QString caption =
            pos < 7 ? tr("CELL%1").arg(pos + 1) : (pos == 7 ? tr("External Temp") : tr("Internal Temp"));
        // The chip prefix keeps these names apart from the main column's. The rows run upwards in
        // steps of 12: position 8 is at 8 and position 0 at 8 + 8 * 12 = 104.
        readings_[1][pos] = Field(QStringLiteral("QV5533 ") + caption,
                                  at(kCompanionFieldX, 8 + (8 - pos) * 12, kFieldW, kFieldH), this);
        readings_[1][pos]->hide();
    }

    // Temperatures, each with its V / degrees C pair.
    struct Temp {
        // The caption is only marked for translation in the table and looked up by tr() in the
        // loop. The double pointers let that loop set the page's members.
        const char* caption;
        int position;
        QRadioButton** volts;
        QRadioButton** celsius;
    } temps[] = {
        {QT_TRANSLATE_NOOP("CMonitorTab", "Internal Temp"), 8, &internalVolts_, &internalCelsius_},
        {QT_TRANSLATE_NOOP("CMonitorTab", "External Temp"), 7, &externalVolts_, &externalCelsius_},
    };
    // The table's order decides the place on the page, not the position: internal, position 8,
    // comes first at 130 and external, position 7, second at 148.
    for (int i = 0; i < 2; ++i) {
        const Temp& t = temps[i];
        const int y = kTempTop + i * kTempPitch;
        const QString caption = tr(t.caption);
        Label(caption, at(kCellFrameX, y, 50, kFieldH), this);
        readings_[0][t.position] = Field(caption, at(kCellFrameX + 52, y, 38, kFieldH), this);
        *t.volts =
            Radio(QStringLiteral("V"), caption + QStringLiteral(" V"), at(kCellFrameX + 92, y + 1, 18, 10), this);
        *t.celsius =
            Radio(kCelsius, caption + QStringLiteral(" ") + kCelsius, at(kCellFrameX + 110, y + 1, 22, 10), this);
        // Radio buttons with the same parent exclude one another by default. Without a group for
        // each pair, choosing a unit for one temperature would clear the choice for the other.
        auto* pair = new QButtonGroup(this);
        pair->addButton(*t.volts);
        pair->addButton(*t.celsius);
        (*t.volts)->setChecked(true);
    }
    // clicked comes from a user's click and not from setChecked(), so the default chosen above
    // starts no reading. Both buttons of a pair post the same job, which finds the unit through
    // Radios().
    connect(internalVolts_, &QRadioButton::clicked, this,
            [this] { logic_.Post([](auto& logic) { logic.OnInternalTempUnit(); }); });
    connect(internalCelsius_, &QRadioButton::clicked, this,
            [this] { logic_.Post([](auto& logic) { logic.OnInternalTempUnit(); }); });
    connect(externalVolts_, &QRadioButton::clicked, this,
            [this] { logic_.Post([](auto& logic) { logic.OnExternalTempUnit(); }); });
    connect(externalCelsius_, &QRadioButton::clicked, this,
            [this] { logic_.Post([](auto& logic) { logic.OnExternalTempUnit(); }); });
}

void CMonitorTab::BuildSummary() {
    const kelvaro::DialogBaseUnits du = kelvaro::DialogUnits();
    auto at = [du](int x, int y, int w, int h) { return DluRect(x, y, w, h, du); };

    // As with the temperatures, field points to the member to fill. The rows land at 22, 38 and
    // 54, level with CELL6, CELL5 and CELL4.
    struct Row {
        const char* caption;
        const char* unit;
        QLineEdit** field;
    } rows[] = {
        {QT_TRANSLATE_NOOP("CMonitorTab", "Pack Voltage"), "V", &packVoltage_},
        {QT_TRANSLATE_NOOP("CMonitorTab", "Sum of Cells"), "V", &cellSum_},
        {QT_TRANSLATE_NOOP("CMonitorTab", "Pack dV/dt"), "mV/s", &rate_},
    };
    for (int i = 0; i < 3; ++i) {
        const int y = kCellTop + i * kCellPitch;
        Label(tr(rows[i].caption), at(kSummaryX, y, 58, kFieldH), this);
        *rows[i].field = Field(tr(rows[i].caption), at(kSummaryFieldX, y, kFieldW, kFieldH), this);
        Label(Text(rows[i].unit), at(kSummaryUnitX, y, 24, kFieldH), this);
    }
    Label(tr("(Based on Sum of Cells)"), at(kSummaryFieldX - 16, kCellTop + 3 * kCellPitch - 3, 100, 9), this);

    const int y = kCellTop + 4 * kCellPitch + 4;
    QLabel* monitorCaption = Label(tr("Monitor"), at(kSummaryX, y, 30, kFieldH), this);
    // The logic sees only the index, so the order must match the kMonitorItem constants: six cells
    // at 0 to 5, external at 6, internal at 7 and ALL at 8. A new entry in between would shift the
    // scan codes built from it.
    monitorList_ = List(tr("Monitor"),
                        {tr("CELL1"), tr("CELL2"), tr("CELL3"), tr("CELL4"), tr("CELL5"), tr("CELL6"),
                         tr("External Temp"), tr("Internal Temp"), tr("ALL")},
                        kelvaro::monitor::kMonitorItemAll, at(kSummaryX + 32, y - 1, 60, 14), this);
    // A screen reader says the caption beside the list as its label.
    monitorCaption->setBuddy(monitorList_);
    refresh_ = new QPushButton(tr("Refresh"), this);
    refresh_->setGeometry(at(kSummaryX + 96, y - 1, 46, 14));
    // The cell-balance panel beside the tabs has a "Refresh" too.
    refresh_->setAccessibleName(tr("Monitor ") + refresh_->text());
    connect(refresh_, &QPushButton::clicked, this,
            [this] { logic_.Post([](auto& logic) { logic.RefreshSelected(); }); });
}

void CMonitorTab::BuildVoltageGroups() {
    const kelvaro::DialogBaseUnits du = kelvaro::DialogUnits();
    auto at = [du](int x, int y, int w, int h) { return DluRect(x, y, w, h, du); };

    // The detect texts must keep the order and number of the threshold tables in the logic's
    // header, because only the index is passed on. Under-voltage item 5, for example, reads "2.6V"
    // here and is 2.6f there. The recover lists are connected to nothing.
    struct Group {
        const char* caption;
        QStringList detect, recover;
        int detectItem, recoverItem;
        QComboBox** list;
        kelvaro::CLedButton** lamp;
    } groups[] = {
        {QT_TRANSLATE_NOOP("CMonitorTab", "Over Voltage"),
         {QStringLiteral("4.30V"), QStringLiteral("4.25V"), QStringLiteral("4.20V"), QStringLiteral("4.15V")},
         {QStringLiteral("4.10V"), QStringLiteral("4.05V"), QStringLiteral("4.00V"), QStringLiteral("3.95V")},
         kelvaro::monitor::kDefaultOverVoltageItem,
         0,
         &overDetect_,
         &overLamp_},
        {QT_TRANSLATE_NOOP("CMonitorTab", "Under Voltage"),
         {QStringLiteral("3.1V"), QStringLiteral("3.0V"), QStringLiteral("2.9V"), QStringLiteral("2.8V"),
          QStringLiteral("2.7V"), QStringLiteral("2.6V"), QStringLiteral("2.5V"), QStringLiteral("2.4V")},
         {QStringLiteral("3.6V"), QStringLiteral("3.3V"), QStringLiteral("3.2V"), QStringLiteral("3.1V"),
          QStringLiteral("3.0V"), QStringLiteral("2.9V"), QStringLiteral("2.8V"), QStringLiteral("2.7V")},
         kelvaro::monitor::kDefaultUnderVoltageItem,
         5,
         &underDetect_,
         &underLamp_},
    };
    for (int g = 0; g < 2; ++g) {
        const Group& group = groups[g];
        const QString caption = tr(group.caption);
        // The boxes start at 110 and 150 and are 32 high, which leaves a gap of 8 between them.
        const int top = 110 + g * 40;
        (new QGroupBox(caption, this))->setGeometry(at(kSummaryX, top, 146, 32));
        Label(tr("Detect"), at(kSummaryX + 8, top + 13, 26, kFieldH), this);
        *group.list =
            List(caption + tr(" Detect"), group.detect, group.detectItem, at(kSummaryX + 36, top + 12, 40, 14), this);
        *group.lamp = new kelvaro::CLedButton(caption, this);
        (*group.lamp)->setGeometry(at(kSummaryX + 80, top + 12, 62, 14));
        (*group.lamp)->setAccessibleName(caption);
        kelvaro::ConfigureStatusLamp(**group.lamp);

        // Part of the layout but never shown.
        Label(tr("Recover"), at(kSummaryX + 8, top + 29, 26, kFieldH), this)->hide();
        // This row would begin at top + 28 and run past the box's lower edge at top + 32, so
        // showing it needs a taller box.
        List(caption + tr(" Recover"), group.recover, group.recoverItem, at(kSummaryX + 36, top + 28, 40, 14), this)
            ->hide();
        for (int d = 0; d < 2; ++d) {
            QComboBox* delay = List(caption + tr(" Delay %1").arg(d + 1), {QStringLiteral("1s")}, 0,
                                    at(kSummaryX + 80 + d * 32, top + 28, 30, 14), this);
            delay->setEnabled(false);
            delay->hide();
        }
        // Connected after List() has set the default, so start-up causes no scan. A later change
        // runs a full scan, which reads the cells again before judging them by the new limit.
        connect(*group.list, &QComboBox::currentIndexChanged, this,
                [this] { logic_.Post([](auto& logic) { logic.OnThresholdChanged(); }); });
    }

    // "Manual Scan" chip selection: hidden and disabled, the main chip chosen.
    const int y = 186;
    // The row ends at 186 + 10 = 196, exactly the page height.
    Label(tr("Manual Scan"), at(kSummaryX, y, 44, kFieldH), this)->hide();
    chipMain_ = Radio(QStringLiteral("QV7731"), tr("Manual Scan QV7731"), at(kSummaryX + 46, y, 40, 10), this);
    chipCompanion_ = Radio(QStringLiteral("QV5533"), tr("Manual Scan QV5533"), at(kSummaryX + 90, y, 40, 10), this);
    auto* pair = new QButtonGroup(this);
    pair->addButton(chipMain_);
    pair->addButton(chipCompanion_);
    chipMain_->setChecked(true);
    // With both buttons disabled and hidden the user cannot move the choice away from the main
    // chip, so Radios() goes on reporting chip 0.
    for (QRadioButton* r : {chipMain_, chipCompanion_}) {
        r->setEnabled(false);
        r->hide();
    }
}

// Spontaneous events come from the window system, for example when the window is restored. They
// are left out, so a scan starts when the program itself shows the page, as on a change of tab.
void CMonitorTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) logic_.Post([](auto& logic) { logic.OnPageShown(true); });
}

// Minimising the window is spontaneous as well, so the logic still counts the page as shown and
// polling can go on.
void CMonitorTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) logic_.Post([](auto& logic) { logic.OnPageShown(false); });
}

// The check matches the nine fields of a column; the logic's own array has ten places. The text is
// captured by value, so the change does not depend on the caller's string staying alive.
void CMonitorTab::SetReadingText(int column, int position, const std::string& text) {
    if (column < 0 || column > 1 || position < 0 || position > 8) return;
    Set([this, column, position, text] { readings_[column][position]->setText(QString::fromStdString(text)); });
}

void CMonitorTab::SetFieldText(kelvaro::monitor::MonitorField field, const std::string& text) {
    Set([this, field, text] {
        QLineEdit* target = field == kelvaro::monitor::MonitorField::PackVoltage ? packVoltage_
                            : field == kelvaro::monitor::MonitorField::CellSum   ? cellSum_
                                                                                 : rate_;
        target->setText(QString::fromStdString(text));
    });
}

void CMonitorTab::SetLampState(kelvaro::monitor::MonitorLamp lamp, kelvaro::LampState state) {
    // Every scan sets both lamps: only a change goes to the window.
    std::optional<kelvaro::LampState>& shown = shownLamps_[lamp == kelvaro::monitor::MonitorLamp::OverVoltage ? 0 : 1];
    // An empty optional equals no state, so the first call always reaches the lamp. shown is
    // updated before the change is handed to Set(), and the next call compares with what was last
    // asked for.
    if (shown == state) return;
    shown = state;
    Set([this, lamp, state] {
        (lamp == kelvaro::monitor::MonitorLamp::OverVoltage ? overLamp_ : underLamp_)
            ->SetState(kelvaro::LampIndex(state), 0);
    });
}

// Returns the followed index, -1 when nothing is selected, so the logic can ask without touching
// the list widget. The two getters below work the same way.
int CMonitorTab::MonitorItem() const {
    return monitorItem_.Get();
}
int CMonitorTab::OverVoltageItem() const {
    return overItem_.Get();
}
int CMonitorTab::UnderVoltageItem() const {
    return underItem_.Get();
}

// Turns the followed buttons into the numbers the logic uses: companion is chip 1, and degrees are
// unit 1. An unchecked button means main chip or volts.
kelvaro::monitor::MonitorRadios CMonitorTab::Radios() const {
    kelvaro::monitor::MonitorRadios r;
    r.Chip = companionChosen_.Get() ? 1 : 0;
    r.ExternalUnit = externalInCelsius_.Get() ? 1 : 0;
    r.InternalUnit = internalInCelsius_.Get() ? 1 : 0;
    return r;
}

void CMonitorTab::EnableRefresh(bool enabled) {
    Set([this, enabled] { refresh_->setEnabled(enabled); });
}

// Qt keeps override cursors on a stack, so each true needs exactly one false after it. The logic's
// Operation gives that pairing by calling this from its constructor and destructor, and a refused
// Operation calls neither.
void CMonitorTab::SetBusy(bool busy) {
    kelvaro::ChangeOnUiThread(this, [busy] {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}
