#pragma once
// The prompts of a run nobody watches (kelvaro --record): no box ever opens.
// A message goes to standard error at once and to a reporter (the window's
// status line and the readings log); the ones that come before the window
// has set its reporter (start-up) wait for it. A question is answered No and
// a file dialog cancelled, each said the same way. Callable from any thread.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/prompts.h"

namespace kelvaro {

class UnattendedPrompts final : public Prompts {
public:
    // `inner` keeps the confirmations that need no answer (Notify).
    explicit UnattendedPrompts(Prompts& inner, std::FILE* err = stderr);

    void ShowMessage(Owner owner, const std::string& caption, const std::string& text) override;
    Answer AskYesNoCancel(Owner owner, const std::string& caption, const std::string& text) override;
    std::optional<std::string> ChooseFileToOpen(Owner owner, const std::string& filter) override;
    std::optional<std::string> ChooseFileToSave(Owner owner, const std::string& filter) override;
    void Notify(Owner owner, const std::string& text) override { inner_.Notify(owner, text); }

    // Receives every message from now on, after the ones that waited; null: they wait again.
    using Reporter = std::function<void(const std::string& text)>;
    void SetReporter(Reporter reporter);

    // Every message reported so far, in order.
    std::vector<std::string> Reported() const;

private:
    void Report(const std::string& text);

    Prompts& inner_;
    std::FILE* err_;
    mutable std::mutex m_;
    Reporter reporter_;
    std::vector<std::string> waiting_;
    std::vector<std::string> reported_;
};

// How a question is logged: its text and the answer nobody gave.
inline constexpr const char* kUnattendedNoText = " (answered No: nobody is at the window)";
inline constexpr const char* kUnattendedNoFileText = "A file was asked for; nobody is at the window to choose one.";

}  // namespace kelvaro
