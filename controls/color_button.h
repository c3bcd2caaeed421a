#pragma once
// CColorButton: a bevelled push button whose face is one flat colour picked by
// an index from a small table. The owner decides what a click means; the
// button itself only flips its index between 0 and 1 (and does not repaint).
#include <QColor>
#include <QPushButton>
#include <array>
#include <cstdint>

namespace kelvaro {

class CColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit CColorButton(const QString& caption = QString(), QWidget* parent = nullptr);

    // Fills table entries 0 and 1; no repaint.
    void SetStateColors(const QColor& color0, const QColor& color1);
    // Index 0, 1 or 2 (entry 2 is black); selects the face colour and repaints.
    void SetColorIndex(uint32_t index);

    uint32_t ColorIndex() const { return index_; }
    QColor FaceColor() const { return face_; }
    // A state button's state: index 1 is on, 0 off, 2 not known yet.
    QString StateText() const;
    // "DFET on", "DFET off", "DFET unknown".
    QString Spoken() const;
    // What the button is called without its state ("DFET"); its accessible
    // name carries the state too ("DFET on") once one is shown, as a screen
    // reader says the name of a push button but not a state of it.
    QString BaseName() const;
    // The caption's colour on the current face: the palette's button text
    // while it reads well there, else black or white, whichever reads better.
    QColor CaptionColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnClicked();
    void UpdateDescription();
    void UpdateName();

    QColor face_{Qt::black};
    std::array<QColor, 3> table_{QColor(Qt::black), QColor(Qt::black), QColor(Qt::black)};
    uint32_t index_ = 2;
    QString baseName_;
    QString nameSet_;  // the accessible name as this button last set it
};

}  // namespace kelvaro
