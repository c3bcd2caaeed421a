/*
 * Each box and dialog goes through Record, which logs it and runs the test's hook before a
 * scripted reply is taken from its queue. The three message lists are filtered from that same log,
 * so the same index in each means the same message.
 */
#include "tests/support/fake_prompts.h"

#include <utility>

namespace kelvaro::testing {

void FakePrompts::Record(Shown s) {
    shown.push_back(std::move(s));
    // Runs after the push, so prompts the hook opens come later in the log. The reference it gets
    // points into shown and may not outlast another prompt or a Clear.
    if (whileOpen) whileOpen(shown.back());
}

void FakePrompts::ShowMessage(Owner owner, const std::string& caption, const std::string& text) {
    Record({Shown::Message, owner, caption, text});
}

Answer FakePrompts::AskYesNoCancel(Owner owner, const std::string& caption, const std::string& text) {
    Record({Shown::Question, owner, caption, text});
    // Checked after the hook has run, so the hook can still queue the answer.
    if (answers.empty()) return Answer::Cancel;
    Answer a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<std::string> FakePrompts::ChooseFileToOpen(Owner owner, const std::string& filter) {
    Record({Shown::OpenFile, owner, filter, {}});
    // A queued nullopt also cancels, which lets a test cancel one dialog and name a file in the
    // next.
    if (openFiles.empty()) return std::nullopt;
    auto f = openFiles.front();
    openFiles.pop_front();
    return f;
}

std::optional<std::string> FakePrompts::ChooseFileToSave(Owner owner, const std::string& filter) {
    Record({Shown::SaveFile, owner, filter, {}});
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

std::vector<std::string> FakePrompts::MessageCaptions() const {
    std::vector<std::string> out;
    for (const Shown& s : shown)
        if (s.kind == Shown::Message) out.push_back(s.caption);
    return out;
}

std::vector<Owner> FakePrompts::MessageOwners() const {
    std::vector<Owner> out;
    for (const Shown& s : shown)
        if (s.kind == Shown::Message) out.push_back(s.owner);
    return out;
}

}  // namespace kelvaro::testing
