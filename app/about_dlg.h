#pragma once
// CAboutDlg: the application icon, "QV7731 Kelvaro " and the version --version
// prints, the licence and OK, 235 x 55 dialog units.
#include <QDialog>

class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QPushButton* OkButton() const { return ok_; }

private:
    QPushButton* ok_;
};
