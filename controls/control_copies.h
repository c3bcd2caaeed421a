#pragma once
// What the board thread may read of a list or a check box without waiting for
// the window: a copy that the control's own change signal keeps up to date on
// the window's thread, and that a board-side setter writes at once (its posted
// change then reaches the widget, whose signal writes the same value again).
// The control being changed by the user while the board reads is the same
// race as before: the board sees the value before or after the change.
// A copy starts with the value its control is built with (a page builds its
// widgets when first shown), and Follow only connects.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kelvaro {

class SelectionCopy {
public:
    // `length`: the list's number of items, where a setter may come before the
    // list is built; Follow takes it from the list.
    explicit SelectionCopy(int initial = -1, int length = 0) : shared_(std::make_shared<Shared>(initial, length)) {}
    // Follows the list's selection from now on (call on the window's thread).
    void Follow(QComboBox& list) {
        shared_->Length = list.count();
        QObject::connect(&list, &QComboBox::currentIndexChanged, &list,
                         [shared = shared_](int index) { shared->Value = index; });
    }
    int Get() const { return shared_->Value; }
    // The item the list shows once it is asked for `index`: none for an index
    // outside the list, as QComboBox::setCurrentIndex has it. Kept at once.
    int Select(int index) {
        const int shown = index >= 0 && index < shared_->Length ? index : -1;
        shared_->Value = shown;
        return shown;
    }

private:
    // Shared with the connection, which may outlive the copy's owner.
    struct Shared {
        Shared(int value, int length) : Value(value), Length(length) {}
        std::atomic<int> Value;
        std::atomic<int> Length;
    };
    std::shared_ptr<Shared> shared_;
};

class CheckCopy {
public:
    explicit CheckCopy(bool initial = false) : value_(std::make_shared<std::atomic<bool>>(initial)) {}
    void Follow(QAbstractButton& box) {
        QObject::connect(&box, &QAbstractButton::toggled, &box, [value = value_](bool checked) { *value = checked; });
    }
    bool Get() const { return *value_; }
    void Set(bool checked) { *value_ = checked; }

private:
    std::shared_ptr<std::atomic<bool>> value_;
};

class TextCopy {
public:
    TextCopy() : value_(std::make_shared<Shared>()) {}
    void Follow(QLineEdit& edit) {
        QObject::connect(&edit, &QLineEdit::textChanged, &edit,
                         [value = value_](const QString& text) { value->Set(text.toStdString()); });
    }
    std::string Get() const { return value_->Get(); }
    void Set(std::string text) { value_->Set(std::move(text)); }

private:
    class Shared {
    public:
        std::string Get() const {
            std::lock_guard<std::mutex> lock(m_);
            return text_;
        }
        void Set(std::string text) {
            std::lock_guard<std::mutex> lock(m_);
            text_ = std::move(text);
        }

    private:
        mutable std::mutex m_;
        std::string text_;
    };
    std::shared_ptr<Shared> value_;
};

}  // namespace kelvaro
