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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
    QColor text_{Qt::black};
};

}  // namespace kelvaro
