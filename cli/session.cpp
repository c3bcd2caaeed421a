#include "cli/session.h"

#include <charconv>
#include <cmath>

namespace kelvaro::cli::detail {

// A Pack page field by its name in the parameter table; null for other names.
const pack::ParameterDescriptor* FieldParameter(const std::string& name) {
    const pack::ParameterDescriptor* p = pack::FindParameter(name);
    return p && p->field != pack::kNoField ? p : nullptr;
}

PackField FieldOf(const pack::ParameterDescriptor& p) {
    return static_cast<PackField>(p.field);
}

bool WholeInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

bool WholeNumber(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(value);
}

std::optional<bool> OnOff(const std::string& text) {
    if (text == "1" || text == "on") return true;
    if (text == "0" || text == "off") return false;
    return std::nullopt;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A shown number as JSON, as the text says it: null for an empty field or "---".
Json NumberOrNull(const std::string& shown) {
    const std::string text = Trim(shown);
    long long whole = 0;
    const char* last = text.data() + text.size();
    if (const auto [p, e] = std::from_chars(text.data(), last, whole); e == std::errc() && p == last && !text.empty())
        return whole;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(value)) return nullptr;
    return value;
}

const char* DeviceName(DeviceIndex device) {
    return device == Companion ? "5533" : "7731";
}

void Session::Detect(Needs needs) {
    if (needs == Needs::MainChip) prompts_.TakeAsWarning(kCompanionMissingText);
    if (sequence_ && detectedOnce_) {
        // A step of a sequence: the one detection's findings, said as the command alone would say them.
        for (const std::string& m : detectionMessages_) {
            if (needs == Needs::MainChip && m == kCompanionMissingText)
                prompts_.Warn(m);
            else
                prompts_.Error(m);
        }
        return;
    }
    detected_ = link_.DetectChips(kNoOwner);
    if (sequence_) {
        detectedOnce_ = true;
        detectionMessages_ = prompts_.Messages();
        for (const std::string& w : prompts_.Warnings())
            if (w == kCompanionMissingText) detectionMessages_.push_back(w);
    }
}

void Session::SettleArrangement() {
    if (!link_.RelayUnconfirmed()) return;
    uint8_t status = 0;
    link_.ReadByte(Main, chip::Status0, status);
}

bool Session::RequireChip() {
    const LinkState& link = state_.LinkState;
    if (link.ChipPresent()) return true;
    // Without an adapter its own message has said it all.
    if (!link.AdapterOpen) return false;
    prompts_.Error(!link.RelayMode && !detected_.MainAnswered ? kNoDeviceText : kNoChipText);
    return false;
}

void Session::SetPartition(std::pair<int, int> partition) {
    if (partition.first < 0) return;
    // As selections in the Pack page's lists: nothing is written.
    PackFields fields;
    pack::PackLogic page(services_, fields, kNoOwner);
    page.SelectPartition(pack::PartitionList::Main, partition.first);
    if (partition.second >= 0) page.SelectPartition(pack::PartitionList::Companion, partition.second);
}

int Session::Finish(Json& json, const std::string& text, bool asJson) {
    // The command is the session: what the board keeps beyond it (a simulated
    // board's state file) is kept now, and a failure there is the command's.
    std::string endError;
    if (!sequence_ && !io_.Finish(endError)) prompts_.Error(endError);
    const bool ok = !Failed();
    if (sequence_) asJson = true;
    if (asJson) {
        json["ok"] = ok;
        json["messages"] = prompts_.Messages();
        json["warnings"] = prompts_.Warnings();
        json["declined"] = prompts_.Declined();
        json["question"] = prompts_.Declined() ? Json(prompts_.DeclinedQuestion()) : Json(nullptr);
        json["usageError"] = false;
        if (sequence_) {
            stepJson_ = json;
            return ok ? kExitOk : kExitFailed;
        }
        // A path or value that is not UTF-8 is shown with U+FFFD instead of ending the program.
        context_.Out << json.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
        context_.Out << text;
    }
    context_.Out.flush();
    return ok ? kExitOk : kExitFailed;
}

}  // namespace kelvaro::cli::detail
