#pragma once
// Scripted prompts: records every message and question, answers questions and
// file dialogs from queues (Cancel / cancelled when a queue is empty).
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/prompts.h"

namespace kelvaro::testing {

struct Shown {
    enum Kind { Message, Question, OpenFile, SaveFile } kind;
    Owner owner;
    std::string caption;  // for file dialogs: the filter
    std::string text;
};

class FakePrompts final : public Prompts {
public:
    FakePrompts() : Prompts("kelvaro") {}

    void ShowMessage(Owner owner, const std::string& caption, const std::string& text) override;
    Answer AskYesNoCancel(Owner owner, const std::string& caption, const std::string& text) override;
    std::optional<std::string> ChooseFileToOpen(Owner owner, const std::string& filter) override;
    std::optional<std::string> ChooseFileToSave(Owner owner, const std::string& filter) override;
    void Notify(Owner, const std::string& text) override { notices.push_back(text); }

    std::deque<Answer> answers;
    std::deque<std::optional<std::string>> openFiles;
    std::deque<std::optional<std::string>> saveFiles;

    std::vector<Shown> shown;
    // Runs while each box or dialog is open, once it is recorded: what a test
    // does here happens under a modal window, as a timer firing then would.
    std::function<void(const Shown&)> whileOpen;

    // Status-line confirmations, apart from the boxes above.
    std::vector<std::string> notices;

    // Of OK-only messages, in order: the texts, captions and owners.
    std::vector<std::string> Messages() const;
    std::vector<std::string> MessageCaptions() const;
    std::vector<Owner> MessageOwners() const;
    void Clear() { shown.clear(); }

private:
    void Record(Shown s);
};

}  // namespace kelvaro::testing
