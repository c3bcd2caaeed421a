#pragma once
// Swallows Enter and Escape key presses inside a window or page, so neither presses a
// button nor closes the dialog. Children added later are covered as well.
#include <QObject>

class QWidget;

namespace kelvaro {

class EnterEscapeFilter : public QObject {
    Q_OBJECT
public:
    // One filter on the application for the page and everything inside it
    // (not one per widget); owned by the page. Nothing to do when a window
    // or page around it already filters.
    static void Install(QWidget* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit EnterEscapeFilter(QWidget* page);

    QWidget* page_;
};

}  // namespace kelvaro
