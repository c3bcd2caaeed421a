#pragma once
// The prompt seam on a terminal: messages go to standard error, questions are
// answered from --yes (no --yes: the answer is No and the command stops), and
// the file a dialog would ask for is the one given on the command line.
#include <deque>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/prompts.h"

namespace kelvaro::cli {

class CliPrompts final : public Prompts {
public:
    CliPrompts(std::string program, std::ostream& err, bool yes) : Prompts(std::move(program)), err_(err), yes_(yes) {}

    void ShowMessage(Owner owner, const std::string& caption, const std::string& text) override;
    Answer AskYesNoCancel(Owner owner, const std::string& caption, const std::string& text) override;
    std::optional<std::string> ChooseFileToOpen(Owner owner, const std::string& filter) override;
    std::optional<std::string> ChooseFileToSave(Owner owner, const std::string& filter) override;

    // The answers of the next file dialogs, in order.
    void QueueFileToOpen(std::string path) { toOpen_.push_back(std::move(path)); }
    void QueueFileToSave(std::string path) { toSave_.push_back(std::move(path)); }

    // Every message shown so far: each one is a failure the command reports.
    const std::vector<std::string>& Messages() const { return messages_; }
    // A question was answered No, and the first such question.
    bool Declined() const { return declined_; }
    const std::string& DeclinedQuestion() const { return question_; }

    // A problem of the command itself, on standard error like the pages' messages.
    void Error(const std::string& text);

    // A message with this text fails nothing from now on: it is a warning.
    void TakeAsWarning(std::string text) { warningTexts_.insert(std::move(text)); }
    // Said on standard error, fails nothing.
    void Warn(const std::string& text);
    const std::vector<std::string>& Warnings() const { return warnings_; }

    // A step of a sequence starts with nothing said yet, its own --yes, and no warning texts.
    void StartStep(bool yes) {
        yes_ = yes;
        messages_.clear();
        warnings_.clear();
        warningTexts_.clear();
        declined_ = false;
        question_.clear();
    }

private:
    std::ostream& err_;
    bool yes_;
    std::deque<std::string> toOpen_;
    std::deque<std::string> toSave_;
    std::vector<std::string> messages_;
    std::set<std::string> warningTexts_;
    std::vector<std::string> warnings_;
    bool declined_ = false;
    std::string question_;
};

}  // namespace kelvaro::cli
