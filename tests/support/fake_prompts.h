#pragma once
// Scripted prompts: records every message and question, answers questions and
// file dialogs from queues (Cancel / cancelled when a queue is empty).
#include <deque>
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

    std::deque<Answer> answers;
    std::deque<std::optional<std::string>> openFiles;
    std::deque<std::optional<std::string>> saveFiles;

    std::vector<Shown> shown;
    // Just the texts of OK-only messages, in order.
    std::vector<std::string> Messages() const;
    void Clear() { shown.clear(); }
};

}  // namespace kelvaro::testing
