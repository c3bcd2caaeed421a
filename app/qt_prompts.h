#pragma once
// The prompt seam on Qt: QMessageBox for messages and questions, QFileDialog
// for file choices. The owner wraps the parent QWidget (OwnerOf; none = no parent).
// Callable from any thread: the boxes open on the user-interface thread and
// the caller waits for the answer.
#include <QString>
#include <atomic>
#include <string>

#include "core/prompts.h"

namespace kelvaro {

class QtPrompts final : public Prompts {
public:
    explicit QtPrompts(std::string appName) : Prompts(std::move(appName)) {}

    void ShowMessage(Owner owner, const std::string& caption, const std::string& text) override;
    Answer AskYesNoCancel(Owner owner, const std::string& caption, const std::string& text) override;
    std::optional<std::string> ChooseFileToOpen(Owner owner, const std::string& filter) override;
    std::optional<std::string> ChooseFileToSave(Owner owner, const std::string& filter) override;
    // Shown in the status bar (a direct QStatusBar child) of the owner's window,
    // or of the window that window belongs to.
    void Notify(Owner owner, const std::string& text) override;

    // The program is closing: from now on nothing is shown, every question is
    // answered Cancel and every file choice cancelled.
    void Silence() { silenced_ = true; }

private:
    std::atomic<bool> silenced_{false};
};

// "Name (*.ext)|*.ext||" (pairs of description and patterns, patterns split by
// ';') to Qt's "Name (*.ext);;Other (*.a *.b)". The patterns decide what the
// dialog lists, so they replace any pattern text in the description.
QString QtFileFilter(const std::string& filter);

}  // namespace kelvaro
