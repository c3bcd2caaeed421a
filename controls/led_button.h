#pragma once
// CLedButton: a display-only status lamp. Each numbered state is drawn as a
// lamp icon with the caption beside it on the state's background colour.
// Clicking it does nothing; it never shows a pressed or focused look.
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <vector>

#include "core/lamp_state.h"

namespace kelvaro {

// The status configuration's state indexes (ConfigureStatusLamp), one per LampState.
inline constexpr uint32_t LedGreen = LampIndex(LampState::Green);
inline constexpr uint32_t LedRed = LampIndex(LampState::Red);
inline constexpr uint32_t LedGrey = LampIndex(LampState::Grey);

struct LedState {
    QColor textColor;
    QColor backgroundColor;
    QPixmap icon;  // null = no icon
    int iconWidth = 0;
    int iconHeight = 0;
};

class CLedButton : public QAbstractButton {
    Q_OBJECT
public:
    // How the caption sits beside the icon (the classic button style bits).
    enum class TextAlign { Left, Center, Right };

    explicit CLedButton(QWidget* parent = nullptr);
    CLedButton(const QString& caption, QWidget* parent = nullptr);

    void SetStateCount(uint32_t count, bool redraw);
    void SetState(uint32_t requested, uint8_t flag);
    // Loads an image resource as the state's icon; width and height 0 = its own size.
    bool SetStateIcon(uint32_t state, const QString& resource, int width, int height);
    // Takes the icon; a null pixmap clears the state's icon.
    bool SetStateIcon(uint32_t state, const QPixmap& icon);
    void ClearStateIcon(uint32_t state);
    void ResetStateColors(bool redraw);
    QColor GetStateBkColor(uint32_t state) const;

    uint32_t State() const { return current_; }
    uint32_t StateCount() const { return static_cast<uint32_t>(states_.size()); }

    // The text-on-the-left style puts the icon at the right edge.
    void SetTextOnLeft(bool onLeft);
    void SetTextAlign(TextAlign align);

    QSize sizeHint() const override;

    // A status lamp (ConfigureStatusLamp): green is clear, red a fault, grey
    // not known yet. It is a tab stop, says what it means rather than its
    // colour, and announces a change.
    bool IsStatusLamp() const { return statusLamp_; }
    void MakeStatusLamp();
    // What the lamp stands for: its accessible name as the owner set it (less
    // the state this lamp adds to it), else its caption.
    QString Meaning() const;
    // "Short Circuit: fault", "Short Circuit: clear", "Short Circuit: unknown".
    QString Spoken() const;

protected:
    virtual void DrawBackground(QPainter& painter, const QRect& rect);
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Repaint();
    void UpdateDescription();
    // An uncaptioned status lamp's accessible name carries its state once it
    // has one ("Short Circuit: fault"), as a screen reader says a label's name only.
    void UpdateName();

    std::vector<LedState> states_;
    uint32_t current_ = 0;
    bool disabled_ = false;
    bool textOnLeft_ = false;
    bool statusLamp_ = false;
    QString baseName_;
    QString nameSet_;  // the accessible name as this lamp last set it
    TextAlign align_ = TextAlign::Left;
};

// The configuration every status lamp gets: green, red and grey lamp icons
// for LedGreen, LedRed and LedGrey, starting grey; a status lamp.
void ConfigureStatusLamp(CLedButton& lamp);

// Pure layout of the lamp: the icon box and where the caption box lands.
struct LedLayout {
    QRect iconBox;
    // False when the icon is taller than the control: its box lands far outside.
    bool iconVisible = true;
    QRect textArea;
};
LedLayout LayOutLed(const QRect& item, int iconWidth, int iconHeight, bool textOnLeft);
// Moves a measured caption box (top-left at the text area's) into place.
QRect PlaceCaption(const QRect& textArea, const QSize& measured, CLedButton::TextAlign align);
// What a status lamp's state means: "clear", "fault" or "unknown".
QString LampMeaning(uint32_t state);
// The second cue of a fault beside its colour (red and grey look alike to
// many): a white ring inside the lamp's disc.
void DrawFaultMark(QPainter& painter, const QRect& iconBox);

}  // namespace kelvaro
