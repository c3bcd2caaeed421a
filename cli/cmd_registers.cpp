// `read` and `write`: the register access panel's Read and Write, each write read back.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/registration.h"
#include "cli/session.h"

namespace kelvaro::cli::detail {

namespace {

// "0AH": a register or byte as the window's address list spells it, in every
// output, JSON text and message.
std::string ByteText(uint32_t value) {
    // Two digits is a minimum, not a limit: 10 gives "0AH" and 0x1F3 gives "1F3H", which the range
    // messages rely on. The longest 32-bit value takes eight digits, the H and the terminator, ten
    // characters of the sixteen.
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
    // Text that does not parse, empty text included, gives 0. Callers therefore test s.Failed()
    // after the Read and before this call, so that a failed transfer is not shown as 00H.
    return static_cast<uint8_t>(ParseHexValue(fields.Contents).value_or(0));
}

// Why a register does not hold what was written to it.
std::string NotTakenText(uint16_t reg, uint8_t written, uint8_t held) {
    // For register 05H, written 80H and read back as 00H, the text starts "05H holds 00H, not the
    // 80H written". The branches below add either the reason for a bracketed register or a plain
    // full stop.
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
    // The main device needs only its own chip to be found; the companion is looked for only when
    // it is the one addressed.
    s.Detect(r.Device == Main ? Needs::MainChip : Needs::AllChips);
    Json json{{"command", "read"}, {"device", DeviceName(r.Device)}, {"registers", Json::array()}};
    // Every requested register gets its entry before the chip is required. A read of two from 03H
    // that finds no board still lists 03H and 04H, both with null values.
    for (int i = 0; i < r.Count; ++i) json["registers"].push_back(RegisterJson(static_cast<uint16_t>(r.Register + i)));
    std::ostringstream text;
    if (s.RequireChip()) {
        RegisterAccessFields fields;
        RegisterAccess access(s.Svc().Board, s.Prompt(), fields, kNoOwner);
        // The first failure ends the loop. Registers read before it keep their values in the
        // document and the text, and the later ones stay null.
        for (int i = 0; i < r.Count && !s.Failed(); ++i) {
            const auto reg = static_cast<uint16_t>(r.Register + i);
            // The access object works on this shared struct: Device and Address go in, Contents
            // comes out. Contents is emptied for each register so that the previous one's byte
            // cannot pass for the new one's.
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
    // The entries are those of a read with a "written" key added. It stays null for each byte that
    // was not sent, so the document shows how far a failed write got.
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
            // Write takes its byte as text from the same field that Read fills, hence the
            // conversion: 0x0A goes in as "0AH".
            fields.Contents = ByteText(r.Bytes[i]);
            access.Write();
            if (s.Failed()) break;
            // Set as soon as Write succeeds and before the read-back, so a register whose
            // read-back fails still shows that it was written.
            entry["written"] = r.Bytes[i];
            // Without the read-back, "value" and "text" stay null, because nothing is known of
            // what the chip holds. The text line then shows the byte sent, not one read.
            if (!r.Verify) {
                text << ByteText(reg) << " " << ByteText(r.Bytes[i]) << "\n";
                continue;
            }
            // What the chip holds, as a Read of the panel shows it: a chip may ignore a write it acknowledged.
            fields.Contents.clear();
            // Contents still held the byte given to Write until it was emptied. Left in place,
            // that text could be compared with itself and hide a write that was not taken.
            access.Read();
            if (s.Failed()) break;
            const uint8_t held = FieldByte(fields);
            entry["value"] = held;
            entry["text"] = ByteText(held);
            text << ByteText(reg) << " " << ByteText(held) << "\n";
            // The held byte is already in the document and the text when a mismatch is found. The
            // error fails the command, and the break leaves the remaining registers unwritten.
            if (held != r.Bytes[i]) {
                s.Prompt().Error(NotTakenText(reg, r.Bytes[i], held));
                break;
            }
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

namespace {

// A hexadecimal register or byte as a whole argument: optional 0x, digits,
// optional H ("05", "0x05", "05H"). Trailing text is an error here, not ignored.
std::optional<uint32_t> WholeHex(const std::string& text) {
    // "0x05H" loses its prefix and then its suffix, leaving "05". A bare "0x" is too short to lose
    // the prefix, so its x fails the digit test; a bare "H" becomes empty and is refused as well.
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (!digits.empty() && (digits.back() == 'H' || digits.back() == 'h')) digits.pop_back();
    // The limit of eight digits keeps the value within 32 bits. With the tests for emptiness and
    // for digits, it also means stoul below has nothing to throw on.
    if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

// Numbers are kept as the text typed, so the checks below can apply their own whole-argument rules
// and quote the argument in the error.
struct RegisterOptions {
    std::string Device;
    std::string Reg;
    std::string Count = "1";
    std::vector<std::string> Bytes;
    bool NoVerify = false;
};

// The options bind references into o, so it must outlive the parse. Both callers hold it in a
// shared pointer that their callback also owns.
void AddDeviceAndRegister(CLI::App& command, RegisterOptions& o) {
    command.add_option("DEVICE", o.Device, "7731 or 5533")->required();
    command.add_option("REG", o.Reg, "Register in hex, 00 to 0A")->required();
}

// DEVICE and REG, checked the same for read and write.
void CheckDeviceAndRegister(Request& request, const RegisterOptions& o) {
    if (o.Device == "7731")
        request.Device = Main;
    else if (o.Device == "5533")
        request.Device = Companion;
    else
        throw UsageError{"unknown device '" + o.Device + "' (use 7731 or 5533)"};
    const std::optional<uint32_t> reg = WholeHex(o.Reg);
    if (!reg) throw UsageError{"register '" + o.Reg + "' is not a hexadecimal number"};
    // The value is unsigned, so only the upper end needs a test. It must come before the cast to
    // 16 bits, which would turn 10005 hex into 05H.
    if (*reg > chip::LastRegister)
        throw UsageError{"register " + ByteText(*reg) + " is out of range (00H to " + ByteText(chip::LastRegister) +
                         ")"};
    request.Register = static_cast<uint16_t>(*reg);
}

// Needs request.Register already set and checked. The last register touched is the first plus span
// minus one: two from 09H end at 0AH, three would end at 0BH.
void CheckSpan(const Request& request, int span) {
    if (request.Register + span - 1 > chip::LastRegister)
        throw UsageError{std::to_string(span) + " registers from " + ByteText(request.Register) + " go beyond " +
                         ByteText(chip::LastRegister)};
}

}  // namespace

void RegisterRead(CLI::App& app, CommandTable& table) {
    auto o = std::make_shared<RegisterOptions>();
    CLI::App* read = app.add_subcommand("read", "Read chip registers as the register access panel does");
    AddDeviceAndRegister(*read, *o);
    read->add_option("COUNT", o->Count, "Registers from REG on, 1 to 11 (default 1)");
    table.Add(read, Command::Read, [o](Request& request, CheckInput&) {
        CheckDeviceAndRegister(request, *o);
        const std::optional<int> n = WholeDecimal(o->Count);
        if (!n) throw UsageError{"COUNT '" + o->Count + "' is not a number"};
        // COUNT is bounded by itself before CheckSpan adds it to the register, so a huge number
        // gets its own message and cannot overflow that sum.
        if (*n < 1 || *n > chip::LastRegister + 1)
            throw UsageError{"COUNT " + o->Count + " is out of range (1 to " + std::to_string(chip::LastRegister + 1) +
                             ")"};
        request.Count = *n;
        CheckSpan(request, request.Count);
    });
}

void RegisterWrite(CLI::App& app, CommandTable& table) {
    auto o = std::make_shared<RegisterOptions>();
    CLI::App* write = app.add_subcommand("write", "Write chip registers as the register access panel does");
    AddDeviceAndRegister(*write, *o);
    write->add_option("BYTE", o->Bytes, "Bytes in hex, written to REG, REG+1, ...")->required();
    write->add_flag("--no-verify", o->NoVerify,
                    "Do not read the registers back (by default each is read back, and one that does not hold its "
                    "byte fails the command)");
    table.Add(write, Command::Write, [o](Request& request, CheckInput&) {
        request.Verify = !o->NoVerify;
        CheckDeviceAndRegister(request, *o);
        // The span is known from the number of bytes, so it is checked before any byte is
        // converted.
        CheckSpan(request, static_cast<int>(o->Bytes.size()));
        for (const std::string& b : o->Bytes) {
            const std::optional<uint32_t> value = WholeHex(b);
            if (!value) throw UsageError{"byte '" + b + "' is not a hexadecimal number"};
            // Tested before the cast to eight bits, which would otherwise quietly turn 1FF into
            // FF.
            if (*value > 0xFF) throw UsageError{"byte '" + b + "' does not fit a register (00 to FF)"};
            request.Bytes.push_back(static_cast<uint8_t>(*value));
        }
    });
}

}  // namespace kelvaro::cli::detail
