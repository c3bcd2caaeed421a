#include "tests/support/fake_prompts.h"

namespace kelvaro::testing {

void FakePrompts::ShowMessage(Owner owner, const std::string& caption, const std::string& text) {
    shown.push_back({Shown::Message, owner, caption, text});
}

Answer FakePrompts::AskYesNoCancel(Owner owner, const std::string& caption, const std::string& text) {
    shown.push_back({Shown::Question, owner, caption, text});
    if (answers.empty()) return Answer::Cancel;
    Answer a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<std::string> FakePrompts::ChooseFileToOpen(Owner owner, const std::string& filter) {
    shown.push_back({Shown::OpenFile, owner, filter, {}});
    if (openFiles.empty()) return std::nullopt;
    auto f = openFiles.front();
    openFiles.pop_front();
    return f;
}

std::optional<std::string> FakePrompts::ChooseFileToSave(Owner owner, const std::string& filter) {
    shown.push_back({Shown::SaveFile, owner, filter, {}});
    if (saveFiles.empty()) return std::nullopt;
    auto f = saveFiles.front();
    saveFiles.pop_front();
    return f;
}

std::vector<std::string> FakePrompts::Messages() const {
    std::vector<std::string> out;
    for (const Shown& s : shown)
        if (s.kind == Shown::Message) out.push_back(s.text);
    return out;
}

}  // namespace kelvaro::testing
