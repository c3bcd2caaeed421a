/*
 * Builds a dialog of fixed size from constant rectangles in dialog units: the constructor passes
 * each one through Dlu to get its Qt geometry and places the children by hand, without a layout.
 * The children belong to the dialog, and a click on OK closes it with the accepted result.
 */
#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "controls/dialog_units.h"
#include "core/version.h"
#include "resources/resources.h"

namespace {

struct AboutControl {
    int x, y, w, h;
};
constexpr AboutControl kWindow{0, 0, 235, 55};
constexpr AboutControl kIcon{11, 17, 20, 20};
constexpr AboutControl kLine{40, 10, 119, 8};
// 40 + 132 = 172, so the text ends short of OK, which starts at 178.
constexpr AboutControl kLicence{40, 26, 132, 8};
constexpr AboutControl kOk{178, 7, 50, 14};

QRect Dlu(const AboutControl& c) {
    return kelvaro::DluRect(c.x, c.y, c.w, c.h, kelvaro::DialogUnits());
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), ok_(new QPushButton(tr("OK"), this)) {
    setWindowTitle(tr("About Kelvaro"));
    setFont(kelvaro::DialogFont());
    // Replaces the whole set of flags, so the title bar has no minimise or maximise button unless
    // one is added here.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(Dlu(kWindow).size());
    setWindowIcon(kelvaro::resources::AppIcon());

    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(QString::fromLatin1(kelvaro::resources::kAppIcon)));
    icon->setGeometry(Dlu(kIcon));
    icon->setAccessibleName(QStringLiteral("Kelvaro"));

    auto* line = new QLabel(tr("QV7731 Kelvaro ") + QString::fromLatin1(kelvaro::kPackageVersion), this);
    line->setGeometry(Dlu(kLine));

    auto* licence = new QLabel(tr("Licensed under the Apache License 2.0"), this);
    licence->setGeometry(Dlu(kLicence));

    ok_->setGeometry(Dlu(kOk));
    ok_->setDefault(true);
    ok_->setAccessibleName(tr("OK"));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}
