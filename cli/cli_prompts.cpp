/*
 * Stands in for dialogs without waiting for anyone: text goes to the error stream and is also kept
 * in lists, questions are answered from a fixed flag, and file choices are taken from the front of
 * queues that must be filled beforehand.
 */
#include "cli/cli_prompts.h"

namespace kelvaro::cli {

void CliPrompts::ShowMessage(Owner, const std::string&, const std::string& text) {
    // The whole text must match one registered earlier; a message shown before its registration
    // still counts as a failure.
    if (warningTexts_.count(text)) return Warn(text);
    messages_.push_back(text);
    err_ << AppName() << ": " << text << "\n";
}

void CliPrompts::Error(const std::string& text) {
    messages_.push_back(text);
    err_ << AppName() << ": " << text << "\n";
}

void CliPrompts::Warn(const std::string& text) {
    warnings_.push_back(text);
    err_ << AppName() << ": warning: " << text << "\n";
}

Answer CliPrompts::AskYesNoCancel(Owner, const std::string&, const std::string& text) {
    err_ << AppName() << ": " << text << (yes_ ? " yes (--yes)\n" : " no (answer yes with --yes)\n");
    if (yes_) return Answer::Yes;
    // Later refusals leave the first declined question in place.
    if (!declined_) question_ = text;
    declined_ = true;
    return Answer::No;
}

std::optional<std::string> CliPrompts::ChooseFileToOpen(Owner, const std::string&) {
    if (toOpen_.empty()) return std::nullopt;
    std::string path = std::move(toOpen_.front());
    toOpen_.pop_front();
    return path;
}

std::optional<std::string> CliPrompts::ChooseFileToSave(Owner, const std::string&) {
    if (toSave_.empty()) return std::nullopt;
    std::string path = std::move(toSave_.front());
    toSave_.pop_front();
    return path;
}

}  // namespace kelvaro::cli
