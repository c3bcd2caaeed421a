/*
 * Turns each message, question and file request into a call to Report, which prints the text,
 * records it, then passes it to the reporter or queues it until SetReporter delivers the queue.
 * One mutex guards the reporter and both lists.
 */
#include "app/unattended_prompts.h"

#include <cstdio>

namespace kelvaro {

UnattendedPrompts::UnattendedPrompts(Prompts& inner, std::FILE* err)
    : Prompts(inner.AppName()), inner_(inner), err_(err) {}

void UnattendedPrompts::ShowMessage(Owner, const std::string&, const std::string& text) {
    Report(text);
}

Answer UnattendedPrompts::AskYesNoCancel(Owner, const std::string&, const std::string& text) {
    Report(text + kUnattendedNoText);
    return Answer::No;
}

std::optional<std::string> UnattendedPrompts::ChooseFileToOpen(Owner, const std::string&) {
    Report(kUnattendedNoFileText);
    return std::nullopt;
}

std::optional<std::string> UnattendedPrompts::ChooseFileToSave(Owner, const std::string&) {
    Report(kUnattendedNoFileText);
    return std::nullopt;
}

void UnattendedPrompts::SetReporter(Reporter reporter) {
    std::vector<std::string> waited;
    Reporter now;
    {
        std::lock_guard<std::mutex> lock(m_);
        reporter_ = std::move(reporter);
        if (!reporter_) return;
        waited.swap(waiting_);
        now = reporter_;
    }
    // Called with the lock released, so a reporter may call Reported or raise another message
    // without deadlocking on the mutex.
    for (const std::string& text : waited) now(text);
}

std::vector<std::string> UnattendedPrompts::Reported() const {
    std::lock_guard<std::mutex> lock(m_);
    return reported_;
}

void UnattendedPrompts::Report(const std::string& text) {
    std::string line = AppName() + ": ";
    // Line breaks become spaces so a message takes one output line; the lists and the reporter get
    // the text unchanged.
    for (const char c : text) line += c == '\n' ? ' ' : c;
    line += '\n';
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
    Reporter now;
    {
        std::lock_guard<std::mutex> lock(m_);
        reported_.push_back(text);
        if (!reporter_) {
            waiting_.push_back(text);
            return;
        }
        now = reporter_;
    }
    now(text);
}

}  // namespace kelvaro
