#pragma once
// What the board thread may read of a list or a check box without waiting for
// the window: a copy that the control's own change signal keeps up to date on
// the window's thread, and that a board-side setter writes at once (its posted
// change then reaches the widget, whose signal writes the same value again).
// The control being changed by the user while the board reads is the same
// race as before: the board sees the value before or after the change.
#include <QAbstractButton>
#include <QComboBox>
#include <atomic>
#include <memory>

namespace kelvaro {

class SelectionCopy {
public:
    explicit SelectionCopy(int initial = -1) : value_(std::make_shared<std::atomic<int>>(initial)) {}
    // Takes the list's selection and follows it from now on (call on the window's thread).
    void Follow(QComboBox& list) {
        *value_ = list.currentIndex();
        QObject::connect(&list, &QComboBox::currentIndexChanged, &list,
                         [value = value_](int index) { *value = index; });
    }
    int Get() const { return *value_; }
    void Set(int index) { *value_ = index; }

private:
    // Shared with the connection, which may outlive the copy's owner.
    std::shared_ptr<std::atomic<int>> value_;
};

class CheckCopy {
public:
    explicit CheckCopy(bool initial = false) : value_(std::make_shared<std::atomic<bool>>(initial)) {}
    void Follow(QAbstractButton& box) {
        *value_ = box.isChecked();
        QObject::connect(&box, &QAbstractButton::toggled, &box, [value = value_](bool checked) { *value = checked; });
    }
    bool Get() const { return *value_; }
    void Set(bool checked) { *value_ = checked; }

private:
    std::shared_ptr<std::atomic<bool>> value_;
};

}  // namespace kelvaro
