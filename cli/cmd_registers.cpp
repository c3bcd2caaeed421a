// `read` and `write`: the register access panel's Read and Write, each write read back.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "cli/session.h"

namespace kelvaro::cli::detail {

namespace {

// "0AH": a register or byte as the window's address list spells it, in every
// output, JSON text and message.
std::string ByteText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02XH", static_cast<unsigned>(value));
    return text;
}

// One register of a read or write, every key there before it is read.
Json RegisterJson(uint16_t reg) {
    return {{"register", ByteText(reg)}, {"value", nullptr}, {"text", nullptr}};
}

// The byte the register access panel's field shows after a Read or Write.
uint8_t FieldByte(const RegisterAccessFields& fields) {
    return static_cast<uint8_t>(ParseHexValue(fields.Contents).value_or(0));
}

// Why a register does not hold what was written to it.
std::string NotTakenText(uint16_t reg, uint8_t written, uint8_t held) {
    std::string text = ByteText(reg) + " holds " + ByteText(held) + ", not the " + ByteText(written) + " written";
    if (reg == chip::DischargeSet || reg == chip::ChargeSet)
        text += std::string(": ") + (reg == chip::DischargeSet ? "DISCHARGESET_REG" : "CHARGESET_REG") +
                " takes a byte only inside the write-enable bracket, which the Configure page's Write opens; a raw "
                "write cannot.";
    else if (reg == chip::FeatureSet)
        text +=
            ": FEATURESET takes a byte only inside the write-enable bracket, which the feature-set page's Write "
            "opens; a raw write cannot.";
    else
        text += ".";
    return text;
}

}  // namespace

int RunRead(Session& s, const Request& r) {
    s.Detect(r.Device == Main ? Needs::MainChip : Needs::AllChips);
    Json json{{"command", "read"}, {"device", DeviceName(r.Device)}, {"registers", Json::array()}};
    for (int i = 0; i < r.Count; ++i) json["registers"].push_back(RegisterJson(static_cast<uint16_t>(r.Register + i)));
    std::ostringstream text;
    if (s.RequireChip()) {
        RegisterAccessFields fields;
        RegisterAccess access(s.Svc().Board, s.Prompt(), fields, kNoOwner);
        for (int i = 0; i < r.Count && !s.Failed(); ++i) {
            const auto reg = static_cast<uint16_t>(r.Register + i);
            fields.Device = r.Device;
            fields.Address = reg;
            fields.Contents.clear();
            access.Read();
            if (s.Failed()) break;
            const uint8_t value = FieldByte(fields);
            json["registers"][i]["value"] = value;
            json["registers"][i]["text"] = ByteText(value);
            text << ByteText(reg) << " " << ByteText(value) << "\n";
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

int RunWrite(Session& s, const Request& r) {
    s.Detect(r.Device == Main ? Needs::MainChip : Needs::AllChips);
    Json json{
        {"command", "write"}, {"device", DeviceName(r.Device)}, {"verified", r.Verify}, {"registers", Json::array()}};
    for (size_t i = 0; i < r.Bytes.size(); ++i) {
        Json entry = RegisterJson(static_cast<uint16_t>(r.Register + i));
        entry["written"] = nullptr;
        json["registers"].push_back(entry);
    }
    std::ostringstream text;
    if (s.RequireChip()) {
        RegisterAccessFields fields;
        RegisterAccess access(s.Svc().Board, s.Prompt(), fields, kNoOwner);
        for (size_t i = 0; i < r.Bytes.size(); ++i) {
            const auto reg = static_cast<uint16_t>(r.Register + i);
            Json& entry = json["registers"][i];
            fields.Device = r.Device;
            fields.Address = reg;
            fields.Contents = ByteText(r.Bytes[i]);
            access.Write();
            if (s.Failed()) break;
            entry["written"] = r.Bytes[i];
            if (!r.Verify) {
                text << ByteText(reg) << " " << ByteText(r.Bytes[i]) << "\n";
                continue;
            }
            // What the chip holds, as a Read of the panel shows it: a chip may ignore a write it acknowledged.
            fields.Contents.clear();
            access.Read();
            if (s.Failed()) break;
            const uint8_t held = FieldByte(fields);
            entry["value"] = held;
            entry["text"] = ByteText(held);
            text << ByteText(reg) << " " << ByteText(held) << "\n";
            if (held != r.Bytes[i]) {
                s.Prompt().Error(NotTakenText(reg, r.Bytes[i], held));
                break;
            }
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

}  // namespace kelvaro::cli::detail
