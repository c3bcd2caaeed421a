#pragma once
// CBitCell: one register bit as a bordered text cell; its background colour
// carries the bit's value (the owner picks the colours). It reacts to no input.
#include <QColor>
#include <QLabel>

namespace kelvaro {

class CBitCell : public QLabel {
    Q_OBJECT
public:
    explicit CBitCell(const QString& caption = QString(), QWidget* parent = nullptr);

    // Stores the colour and repaints the whole cell, border included.
    void SetCellColor(const QColor& color);
    QColor CellColor() const { return background_; }
    // What the colour means ("set", "clear"), said after the cell's name;
    // empty while nothing is known.
    void SetValueText(const QString& value);
    QString ValueText() const { return value_; }
    // The column heading said before the cell's name ("AC").
    void SetHeading(const QString& heading) { heading_ = heading; }
    // "AC 5:7 set": the heading, the name and the value.
    QString Spoken() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString value_;
    QString heading_;
    QColor background_;
    QColor text_{Qt::black};
};

}  // namespace kelvaro
