#pragma once
// Swallows Enter and Escape key presses inside a window or page, so neither presses a
// button nor closes the dialog. Children added later are covered as well.
#include <QObject>

class QWidget;

namespace kelvaro {

class EnterEscapeFilter : public QObject {
    Q_OBJECT
public:
    // Installs itself on the page and every widget inside it; owned by the page.
    static void Install(QWidget* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit EnterEscapeFilter(QWidget* page);
    void Watch(QObject* object);

    QWidget* page_;
};

}  // namespace kelvaro
