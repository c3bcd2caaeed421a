/*
 * Builds the page's widgets in the constructor and stands between them and the register logic,
 * which is reached through posted calls. A button click posts one logic call, and the logic
 * answers through the view methods, which pass widget changes to Set. When the logic needs a list
 * or box state it gets it from copies that follow the widgets, not from the widgets themselves.
 * The nested feature pages post their own start-up while they are constructed, ahead of this
 * page's.
 */
#include "pages/configure/configure_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "controls/bit_cell.h"
#include "controls/dialog_units.h"
#include "controls/enter_escape_filter.h"
#include "controls/tab_host.h"
#include "controls/window_owner.h"
#include "pages/configure/feature_set_page.h"
#include "pages/configure/protection_settings.h"

namespace {

using kelvaro::DluRect;
using kelvaro::configure::ProtectionFlag;
using kelvaro::configure::ProtectionList;

// The length is passed along because a string_view need not end in a null character.
QString Text(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Page layout in dialog units.
constexpr int kPageWidth = 286, kPageHeight = 290;

// One protection's line on the page: its caption, its two lists and its check box.
struct Row {
    const char* caption;
    kelvaro::configure::ProtectionList threshold, timeout;
    kelvaro::configure::ProtectionFlag noAuto;
};
// QT_TRANSLATE_NOOP only marks the captions for translation; the lookup happens through
// tr(row.caption) when the page is built.
constexpr Row kRows[] = {
    {QT_TRANSLATE_NOOP("CConfigureTab", "Discharge Over Current"),
     kelvaro::configure::ProtectionList::DischargeOcThreshold, kelvaro::configure::ProtectionList::DischargeOcTimeout,
     kelvaro::configure::ProtectionFlag::DischargeOc},
    {QT_TRANSLATE_NOOP("CConfigureTab", "Discharge Short Circuit"),
     kelvaro::configure::ProtectionList::DischargeScThreshold, kelvaro::configure::ProtectionList::DischargeScTimeout,
     kelvaro::configure::ProtectionFlag::DischargeSc},
    {QT_TRANSLATE_NOOP("CConfigureTab", "Charge Over Current"), kelvaro::configure::ProtectionList::ChargeOcThreshold,
     kelvaro::configure::ProtectionList::ChargeOcTimeout, kelvaro::configure::ProtectionFlag::ChargeOc},
};
// The three rows start at 30, 64 and 98. A height of 30 in a pitch of 34 leaves 4 units between
// frames.
constexpr int kRowTop = 30, kRowPitch = 34, kRowHeight = 30;

// "Device settings": six columns, a heading line above each row of cells.
constexpr int kCellLeft = 179, kCellPitch = 17, kCellWidth = 15, kCellHeight = 11;
constexpr int kCellRowTop = 16, kCellRowPitch = 38, kHeadingHeight = 9;

constexpr int kFeatureLabelTop = 170, kFeatureHostTop = 180;

// The parent owns the label, so callers can ignore the returned pointer.
QLabel* Label(const QString& text, const QRect& r, Qt::Alignment align, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(r);
    label->setAlignment(align);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// ConfigureLogic's constructor only stores its arguments, so it can take this page as its view
// before a widget exists.
CConfigureTab::CConfigureTab(kelvaro::Services& services, QWidget* parent, const kelvaro::PageHosting& hosting,
                             kelvaro::configure::DefaultStore* defaults)
    : CBoardPage(parent, hosting), logic_(hosting.Work, services, *this, kelvaro::OwnerOf(this), defaults) {
    const kelvaro::DialogBaseUnits du = kelvaro::DialogUnits();
    auto at = [du](int x, int y, int w, int h) { return DluRect(x, y, w, h, du); };

    // Left: the protections.
    const QString setGroup = tr("Discharge/Charge Set");
    (new QGroupBox(setGroup, this))->setGeometry(at(4, 4, 166, 160));
    Label(QStringLiteral("QV7731"), at(12, 16, 52, 9), Qt::AlignLeft, this);
    Label(tr("Threshold"), at(66, 16, 34, 9), Qt::AlignLeft, this);
    Label(tr("Time_out"), at(102, 16, 40, 9), Qt::AlignLeft, this);
    Label(tr("No Auto Control"), at(142, 12, 27, 17), Qt::AlignHCenter, this);

    for (int r = 0; r < 3; ++r) {
        const Row& row = kRows[r];
        const int top = kRowTop + r * kRowPitch;
        // The frame is a sibling of the row's label, lists and box, not their parent. Qt stacks
        // later siblings on top, so it has to be created before them to stay behind.
        auto* frame = new QFrame(this);
        frame->setFrameShape(QFrame::Box);
        frame->setFrameShadow(QFrame::Sunken);
        frame->setGeometry(at(8, top, 158, kRowHeight));
        const QString caption = tr(row.caption);
        Label(caption, at(12, top + 6, 52, 18), Qt::AlignLeft | Qt::AlignVCenter, this);

        struct {
            kelvaro::configure::ProtectionList list;
            int x, w;
        } const columns[] = {{row.threshold, 66, 34}, {row.timeout, 102, 42}};
        // The threshold and timeout lists differ only in position, width and contents, so one loop
        // builds both.
        for (const auto& [list, x, w] : columns) {
            const kelvaro::configure::ProtectionListInfo& info = kelvaro::configure::InfoOf(list);
            auto* combo = new QComboBox(this);
            // Adding the first item to an empty QComboBox selects it, so the index has to be
            // cleared after this loop, not before.
            for (int i = 0; i < info.count; ++i) combo->addItem(Text(info.items[static_cast<size_t>(i)]));
            // No selection until a refresh or a recall picks one.
            combo->setCurrentIndex(-1);
            combo->setGeometry(at(x, top + 9, w, 12));
            combo->setAccessibleName(Text(info.name));
            // The enumerator's value is the array index, here and in Selection and Select, so the
            // widget and its copy share one slot.
            lists_[static_cast<size_t>(list)] = combo;
            listItems_[static_cast<size_t>(list)].Follow(*combo);
        }
        auto* box = new QCheckBox(this);
        box->setGeometry(at(152, top + 10, 10, 10));
        box->setAccessibleName(caption + tr(" No Auto Control"));
        boxes_[static_cast<size_t>(row.noAuto)] = box;
        boxChecks_[static_cast<size_t>(row.noAuto)].Follow(*box);
    }

    // 30 + 3 * 34 + 4 = 136, so the buttons end at 150, inside the group box that ends at 164.
    const int buttonsTop = kRowTop + 3 * kRowPitch + 4;
    recall_ = new QPushButton(tr("Recall Default"), this);
    recall_->setGeometry(at(10, buttonsTop, 50, 14));
    save_ = new QPushButton(tr("Save Default"), this);
    save_->setGeometry(at(64, buttonsTop, 48, 14));
    write_ = new QPushButton(tr("Write"), this);
    write_->setGeometry(at(116, buttonsTop, 48, 14));
    recall_->setAccessibleName(recall_->text());
    save_->setAccessibleName(save_->text());
    // "Write" and "Refresh" also appear on the feature-set page below.
    write_->setAccessibleName(setGroup + tr(" Write"));

    // Right: the two registers bit by bit.
    const QString cellsGroup = tr("Device settings");
    (new QGroupBox(cellsGroup, this))->setGeometry(at(174, 4, 108, 160));
    for (int i = 0; i < kelvaro::configure::kBitCellCount; ++i) {
        const kelvaro::configure::BitCellInfo& info = kelvaro::configure::kBitCells[static_cast<size_t>(i)];
        // A cell in column 5 of row 1 gets x = 179 + 5 * 17 = 264 and y = 16 + 38 = 54 for its
        // heading, with the cell itself at 64. Its right edge at 279 stays inside the group box,
        // which ends at 282.
        const int x = kCellLeft + info.column * kCellPitch;
        const int y = kCellRowTop + info.row * kCellRowPitch;
        Label(Text(info.heading), at(x, y, kCellWidth + 2, kHeadingHeight), Qt::AlignLeft, this);
        auto* cell = new kelvaro::CBitCell(Text(info.caption), this);
        cell->setGeometry(at(x, y + kHeadingHeight + 1, kCellWidth, kCellHeight));
        // Heard as its heading and register bit ("AC 5:7"), and reached with Tab.
        cell->SetHeading(Text(info.heading));
        cell->setFocusPolicy(Qt::TabFocus);
        cells_[static_cast<size_t>(i)] = cell;
    }
    refresh_ = new QPushButton(tr("Refresh"), this);
    refresh_->setGeometry(at(198, buttonsTop, 60, 14));
    refresh_->setAccessibleName(cellsGroup + tr(" Refresh"));

    // Bottom: the feature-set pages in their own tab host.
    const QString featureCaption = tr("Feature Set");
    Label(featureCaption, at(4, kFeatureLabelTop, 80, 9), Qt::AlignLeft, this);
    featureHost_ = new kelvaro::CTabHost(this);
    featureHost_->setAccessibleName(featureCaption);
    featureHost_->Bar()->setAccessibleName(featureCaption);
    mainFeatures_ = new CFeatureSetPage(services, kelvaro::Main, featureHost_, Work());
    // The page fixed its own size in its constructor, so the host can be sized around it: the page
    // origin's x on both sides, its y above and 4 pixels below. The zero width and height passed
    // to at() go unused, since only the top left corner is taken.
    const QSize pageSize = mainFeatures_->size();
    const QPoint origin = kelvaro::CTabHost::kPageOrigin;
    featureHost_->setGeometry(QRect(at(4, kFeatureHostTop, 0, 0).topLeft(),
                                    QSize(pageSize.width() + 2 * origin.x(), pageSize.height() + origin.y() + 4)));
    featureHost_->AddPage(mainFeatures_, QStringLiteral("QV7731"), 1);
    // Initialised after the front-end page, so with a companion its FEATURESET is the shared one.
    companionFeatures_ = new CFeatureSetPage(services, kelvaro::Companion, featureHost_, Work());
    // This page gets no tab, yet its logic still runs: StartUp reads the companion's FEATURESET
    // when that chip is present.
    companionFeatures_->hide();

    // The handlers reach the logic only through Post, because it belongs to the board thread; the
    // inner lambda receives the instance as its argument.
    connect(recall_, &QPushButton::clicked, this, [this] { logic_.Post([](auto& logic) { logic.RecallDefault(); }); });
    connect(save_, &QPushButton::clicked, this, [this] { logic_.Post([](auto& logic) { logic.SaveDefault(); }); });
    connect(write_, &QPushButton::clicked, this, [this] { logic_.Post([](auto& logic) { logic.WriteSettings(); }); });
    connect(refresh_, &QPushButton::clicked, this,
            [this] { logic_.Post([](auto& logic) { logic.RefreshSettings(); }); });

    setFixedSize(at(0, 0, kPageWidth, kPageHeight).size());
    kelvaro::EnterEscapeFilter::Install(this);
    FinishConstruction();

    // Needs the widgets in place: StartUp selects list items, ticks boxes and colors cells, or
    // disables the four buttons when there is no chip.
    logic_.Post([](auto& logic) { logic.StartUp(); });
}

std::optional<int> CConfigureTab::Selection(kelvaro::configure::ProtectionList list) const {
    const int index = listItems_[static_cast<size_t>(list)].Get();
    // A negative index, such as the -1 set at construction, becomes nullopt, which
    // SettingsFromView answers by asking the user to select an item.
    if (index < 0) return std::nullopt;
    return index;
}

void CConfigureTab::Select(kelvaro::configure::ProtectionList list, int index) {
    // The copy is updated first, so a Write that follows reads the new choice whenever Set gets to
    // the widget. The widget is given the index the copy returned, not the one asked for.
    const int shown = listItems_[static_cast<size_t>(list)].Select(index);
    Set([this, list, shown] { List(list)->setCurrentIndex(shown); });
}

bool CConfigureTab::Checked(kelvaro::configure::ProtectionFlag flag) const {
    return boxChecks_[static_cast<size_t>(flag)].Get();
}

void CConfigureTab::SetChecked(kelvaro::configure::ProtectionFlag flag, bool checked) {
    // As in Select, the copy goes first, so Checked gives the new state without depending on the
    // widget.
    boxChecks_[static_cast<size_t>(flag)].Set(checked);
    Set([this, flag, checked] { Box(flag)->setChecked(checked); });
}

void CConfigureTab::SetCellColor(int cell, uint32_t color) {
    Set([this, cell, color] {
        // QColor::fromRgb ignores the alpha byte, so a 0xRRGGBB value comes out opaque.
        Cell(cell)->SetCellColor(QColor::fromRgb(color));
        // Puts the color into words; a color that is neither of the two leaves the text empty.
        Cell(cell)->SetValueText(color == kelvaro::configure::kBitSetColor     ? tr("set")
                                 : color == kelvaro::configure::kBitClearColor ? tr("clear")
                                                                               : QString());
    });
}

void CConfigureTab::EnableButtons(bool enabled) {
    // Covers this page's own buttons only; the lists and boxes stay usable, and each feature page
    // disables its own.
    Set([this, enabled] {
        recall_->setEnabled(enabled);
        save_->setEnabled(enabled);
        write_->setEnabled(enabled);
        refresh_->setEnabled(enabled);
    });
}
