#pragma once
// The prompt seam: logic never opens a window itself. The Qt side shows
// QMessageBox / QFileDialog; tests script the answers and record the texts.
#include <cstddef>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

namespace kelvaro {

// The window a message belongs to, opaque below the user interface: the Qt
// side wraps a QWidget* (controls/window_owner.h) and unwraps it in its
// prompts; logic only passes it on and compares it. The wrapped pointer's type
// travels with it, so it is only ever unwrapped as what it was. Tests wrap
// anything (the address of a tag). Default: no owner.
class Owner {
public:
    constexpr Owner() = default;
    constexpr Owner(std::nullptr_t) {}
    // Explicit, so that a pointer of another type never turns into an owner the
    // prompts cannot unwrap.
    template <typename Window>
    explicit Owner(Window* window) : window_(window), type_(window ? &typeid(Window) : nullptr) {}

    // The window, when it was wrapped as a Window*; null otherwise.
    template <typename Window>
    Window* As() const {
        return type_ && *type_ == typeid(Window) ? static_cast<Window*>(window_) : nullptr;
    }
    explicit operator bool() const { return window_ != nullptr; }
    friend bool operator==(const Owner& a, const Owner& b) { return a.window_ == b.window_; }

private:
    void* window_ = nullptr;
    const std::type_info* type_ = nullptr;
};
inline constexpr Owner kNoOwner{};

enum class Answer { Yes, No, Cancel };

class Prompts {
public:
    explicit Prompts(std::string appName = "kelvaro") : appName_(std::move(appName)) {}
    virtual ~Prompts() = default;
    Prompts(const Prompts&) = delete;
    Prompts& operator=(const Prompts&) = delete;

    // OK-only message box, no icon.
    virtual void ShowMessage(Owner owner, const std::string& caption, const std::string& text) = 0;
    // Yes/No/Cancel box with a question icon.
    virtual Answer AskYesNoCancel(Owner owner, const std::string& caption, const std::string& text) = 0;
    // File dialogs; the filter uses the "Name (*.ext)|*.ext||" form. Empty optional: cancelled.
    virtual std::optional<std::string> ChooseFileToOpen(Owner owner, const std::string& filter) = 0;
    virtual std::optional<std::string> ChooseFileToSave(Owner owner, const std::string& filter) = 0;
    // A confirmation that needs no answer ("Wrote FILE"): the window's status
    // line shows it; it never blocks. Nothing by default.
    virtual void Notify(Owner owner, const std::string& text) {
        (void)owner;
        (void)text;
    }

    // The caption of Kelvaro's own messages: the executable's base file name.
    const std::string& AppName() const { return appName_; }
    void Tell(Owner owner, const std::string& text) { ShowMessage(owner, appName_, text); }
    Answer Ask(Owner owner, const std::string& text) { return AskYesNoCancel(owner, appName_, text); }

private:
    std::string appName_;
};

}  // namespace kelvaro
