/*
 * Lays out one chip's eight feature boxes and three buttons from a table chosen by the device, and
 * forwards clicks to the logic as posted calls. The logic answers through SetFeatureChecked and
 * EnableButtons, which make the change on the UI thread.
 */
#include "pages/configure/feature_set_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "controls/dialog_units.h"
#include "controls/enter_escape_filter.h"
#include "controls/ui_thread.h"
#include "controls/window_owner.h"

namespace {

using kelvaro::DluRect;

// Where one check box goes, keyed by its register bit; a table's order can therefore differ from
// the bit order.
struct Place {
    int bit;
    int x, y, w, h;  // dialog units
};

// Front-end page: two columns, the CAUTION boxes set a little lower, the note below.
constexpr Place kMainBoxes[] = {
    {7, 8, 4, 128, 10},  {0, 142, 4, 122, 10},  {4, 8, 15, 128, 10}, {2, 142, 15, 122, 10},
    {3, 8, 26, 128, 10}, {5, 142, 26, 122, 10}, {1, 8, 40, 128, 10}, {6, 142, 40, 122, 10},
};
// The caution note spans 53 to 71, so buttons at 73 clear it and end at 86, within the height of
// 88.
constexpr int kMainWidth = 270, kMainHeight = 88, kMainButtonsY = 73;

// Companion page: the same boxes and buttons, smaller, no note.
constexpr Place kCompanionBoxes[] = {
    {7, 8, 4, 128, 10},  {6, 142, 4, 122, 10},  {4, 8, 15, 128, 10}, {5, 142, 15, 122, 10},
    {3, 8, 26, 128, 10}, {2, 142, 26, 122, 10}, {1, 8, 37, 128, 10}, {0, 142, 37, 122, 10},
};
// The last boxes end at 47; the buttons run from 52 to 65.
constexpr int kCompanionWidth = 270, kCompanionHeight = 68, kCompanionButtonsY = 52;

// Searches by bit number, since kFeatures runs from bit 7 down and its index is not the bit. A bit
// not in the table gives an empty string.
QString Caption(int bit) {
    for (const kelvaro::configure::FeatureInfo& f : kelvaro::configure::kFeatures)
        if (f.bit == bit) return QString::fromLatin1(f.caption.data(), static_cast<qsizetype>(f.caption.size()));
    return {};
}

}  // namespace

CFeatureSetPage::CFeatureSetPage(kelvaro::Services& services, kelvaro::DeviceIndex device, QWidget* parent,
                                 kelvaro::BoardWork* work)
    : QWidget(parent), logic_(work, services, *this, kelvaro::OwnerOf(this), device) {
    // Qt does not show an explicitly hidden child along with its parent, so the page stays out of
    // sight until something shows it.
    hide();
    const kelvaro::DialogBaseUnits du = kelvaro::DialogUnits();
    const bool main = device == kelvaro::Main;
    // The companion page is never shown; its names still stay apart from the front-end page's.
    const QString prefix = main ? QString() : QStringLiteral("QV5533 ");
    const QString group = tr("Feature Set ") + prefix;

    // Boxes in layout order (row by row), which is also the tab order.
    const Place* places = main ? kMainBoxes : kCompanionBoxes;
    // Both tables hold each bit from 0 to 7 once, so this loop fills every slot of boxes_.
    for (int i = 0; i < 8; ++i) {
        const Place& p = places[i];
        auto* box = new QCheckBox(Caption(p.bit), this);
        box->setGeometry(DluRect(p.x, p.y, p.w, p.h, du));
        box->setAccessibleName(prefix + box->text());
        const int bit = p.bit;
        // QCheckBox emits clicked for the user's action but not for setChecked. Painting the boxes
        // through SetFeatureChecked therefore posts no CheckClicked, which would flip the bit
        // back.
        connect(box, &QCheckBox::clicked, this,
                [this, bit] { logic_.Post([bit](auto& logic) { logic.CheckClicked(bit); }); });
        boxes_[static_cast<size_t>(bit)] = box;
    }

    // note_ stays null on the companion's page.
    if (main) {
        note_ = new QLabel(QString::fromLatin1(kFeatureCautionNote), this);
        note_->setGeometry(DluRect(8, 53, 256, 18, du));
        note_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        note_->setWordWrap(true);
    }

    const int buttonsY = main ? kMainButtonsY : kCompanionButtonsY;
    reset_ = new QPushButton(tr("Reset Default"), this);
    reset_->setGeometry(DluRect(40, buttonsY, 56, 13, du));
    reset_->setAccessibleName(prefix + reset_->text());
    refresh_ = new QPushButton(tr("Refresh"), this);
    refresh_->setGeometry(DluRect(107, buttonsY, 56, 13, du));
    // Gives "Feature Set Refresh" on the front-end page, apart from the "Device settings Refresh"
    // button of the page around it.
    refresh_->setAccessibleName(group + refresh_->text());
    write_ = new QPushButton(tr("Write"), this);
    write_->setGeometry(DluRect(174, buttonsY, 56, 13, du));
    write_->setAccessibleName(group + write_->text());
    connect(reset_, &QPushButton::clicked, this, [this] { logic_.Post([](auto& logic) { logic.ResetFeatures(); }); });
    connect(refresh_, &QPushButton::clicked, this,
            [this] { logic_.Post([](auto& logic) { logic.RefreshFeatures(); }); });
    connect(write_, &QPushButton::clicked, this, [this] { logic_.Post([](auto& logic) { logic.WriteFeatures(); }); });

    setFixedSize(DluRect(0, 0, main ? kMainWidth : kCompanionWidth, main ? kMainHeight : kCompanionHeight, du).size());
    kelvaro::EnterEscapeFilter::Install(this);

    // With a null work the call runs right here, so the boxes and buttons it changes must already
    // exist.
    logic_.Post([](auto& logic) { logic.StartUp(); });
}

void CFeatureSetPage::SetFeatureChecked(int bit, bool checked) {
    kelvaro::ChangeOnUiThread(this, [this, bit, checked] { boxes_[static_cast<size_t>(bit)]->setChecked(checked); });
}

void CFeatureSetPage::EnableButtons(bool enabled) {
    kelvaro::ChangeOnUiThread(this, [this, enabled] {
        reset_->setEnabled(enabled);
        refresh_->setEnabled(enabled);
        write_->setEnabled(enabled);
    });
}
