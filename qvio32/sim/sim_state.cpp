/*
 * Turns the kept part of a board's state into JSON text and back, and holds that text in a file
 * that one session at a time owns. Writing and reading ask the same two StateKeeps predicates
 * which registers belong, so both directions agree on the keys. StateFile::Open reads and checks
 * the file, takes the lock and reads again, leaving the result in the object for the caller to
 * fetch. Save runs on that same object, because it needs the resolved target and the lock still
 * held. Reasons are built low down, and Open and Save put the file name in front.
 */
#include "qvio32/sim/sim_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

namespace qvio32::sim {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kFormatName = "kelvaro-sim-state";
constexpr uint8_t kChipStatus0 = 0x00;
constexpr uint8_t kChipWriteEnable = 0x08;
// The top three bits of register 08H. FormatBoardState clears them and ParseBoardState refuses a
// chip that has any of them set.
constexpr uint8_t kWriteEnableBits = 0xE0;
constexpr uint8_t kFirstParameter = 0x01;
constexpr uint8_t kLastParameter = 0x26;
constexpr uint8_t kCtrlFirmware = 0x20;
constexpr uint8_t kCtrlScanStatus = 0x24;
constexpr uint8_t kCtrlDirections = 0x25;
// Indexed like BoardState::Chips and used as the JSON keys, so a renamed entry makes existing
// files unreadable.
constexpr const char* kChipNames[2] = {"main", "companion"};

// Two upper-case digits a byte, high nibble first: 0x0A gives "0A". The bytes of a wider register
// follow in array order.
std::string Hex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// The JSON key of a register. Keys are compared as text, so the fixed two digits matter: register
// 1 is "01", not "1".
std::string RegName(uint8_t reg) {
    return Hex(&reg, 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Wants exactly two digits a byte, in either case, with no prefix or spaces. A bad digit in a
// later byte leaves the earlier bytes already written, so `out` must be a buffer the caller drops
// on failure.
bool ParseHex(const json& value, size_t count, uint8_t* out) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != count * 2) return false;
    for (size_t i = 0; i < count; ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// Exactly these keys: a file with others is from another format or a newer Kelvaro.
bool HasExactly(const json& object, std::initializer_list<std::string> keys, const std::string& where,
                std::string& reason) {
    if (!object.is_object()) {
        reason = where + " is not an object";
        return false;
    }
    for (const auto& key : keys) {
        if (!object.contains(key)) {
            reason = where + " has no \"" + key + "\"";
            return false;
        }
    }
    // With the pass above this proves the key sets equal. ParseBoardState relies on it: its later
    // lookups use operator[] on a const object, which must not be given an absent key.
    for (const auto& item : object.items()) {
        if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) {
            reason = where + " has an unknown entry \"" + item.key() + "\"";
            return false;
        }
    }
    return true;
}

// bytesOf(reg) gives where the register's bytes go.
template <typename BytesOf>
bool ParseRegisters(const json& object, const std::string& where, bool controller, BytesOf bytesOf,
                    std::string& reason) {
    // The expected keys come from the predicates FormatBoardState uses. For the controller, 01H to
    // 26H is 38 registers, and leaving out 20H, 24H and 25H makes 35.
    std::vector<std::string> keys;
    for (int reg = 0; reg < (controller ? kControllerRegisterCount : kChipRegisterCount); ++reg) {
        const auto r = static_cast<uint8_t>(reg);
        if (controller ? StateKeepsControllerRegister(r) : StateKeepsChipRegister(r)) keys.push_back(RegName(r));
    }
    if (!object.is_object()) {
        reason = where + " is not an object";
        return false;
    }
    // An equal count here, and each expected key found below, together rule out unknown entries
    // without a separate pass.
    if (object.size() != keys.size()) {
        reason = where + " holds " + std::to_string(object.size()) + " registers, not " + std::to_string(keys.size());
        return false;
    }
    for (const auto& key : keys) {
        // The key was made by RegName, so stoi gets two hex digits and cannot throw.
        const auto reg = static_cast<uint8_t>(std::stoi(key, nullptr, 16));
        const uint8_t width = controller ? ControllerWidth(reg) : 1;
        if (!object.contains(key) || !ParseHex(object[key], width, bytesOf(reg))) {
            reason = where + " register " + key + "H is not " + std::to_string(width * 2) + " hex digits";
            return false;
        }
    }
    return true;
}

// Inverts ArrangementName by trying each value from 0 up to Silent. A new arrangement is found
// only if the values stay without gaps and Silent stays the last.
bool ArrangementFromName(const std::string& name, Arrangement& arrangement) {
    for (int i = 0; i <= static_cast<int>(Arrangement::Silent); ++i) {
        if (name == ArrangementName(static_cast<Arrangement>(i))) {
            arrangement = static_cast<Arrangement>(i);
            return true;
        }
    }
    return false;
}

std::string SystemError(int error) {
    return std::strerror(error);
}

// Follows a symbolic link so that Save's rename replaces the file it points to and not the link,
// and so that the lock lies beside the real file whichever link was used. A link that cannot be
// resolved falls back to the path as given.
fs::path ResolveTarget(const std::string& path) {
    std::error_code ec;
    const fs::path target(path);
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) return resolved;
    }
    return target;
}

// write may accept only part of the text, so the loop moves on by what was taken. On false, errno
// holds the cause for Save to report.
bool WriteAll(int fd, const std::string& text) {
    const char* data = text.data();
    size_t size = text.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno; without this the message could name a stale
            // error.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A change here or in the controller's predicate changes the file's key set in both directions,
// and ParseRegisters then refuses files written before it.
bool StateKeepsChipRegister(uint8_t reg) {
    return reg != kChipStatus0 && reg < kChipRegisterCount;
}

bool StateKeepsControllerRegister(uint8_t reg) {
    return reg >= kFirstParameter && reg <= kLastParameter && reg != kCtrlFirmware && reg != kCtrlScanStatus &&
           reg != kCtrlDirections;
}

// ordered_json keeps entries in the order they are added, so the file reads in the order built
// here, with the format and version first.
std::string FormatBoardState(const BoardState& state) {
    ordered_json chips = ordered_json::object();
    for (size_t chip = 0; chip < state.Chips.size(); ++chip) {
        ordered_json registers = ordered_json::object();
        for (uint8_t reg = 0; reg < kChipRegisterCount; ++reg) {
            if (!StateKeepsChipRegister(reg)) continue;
            uint8_t value = state.Chips[chip][reg];
            // Keeps the low five bits: a stored E5H is saved as "05". Without the mask
            // ParseBoardState would refuse the file at the next start.
            if (reg == kChipWriteEnable) value &= static_cast<uint8_t>(~kWriteEnableBits);
            registers[RegName(reg)] = Hex(&value, 1);
        }
        chips[kChipNames[chip]] = registers;
    }
    ordered_json registers = ordered_json::object();
    for (uint8_t reg = 0; reg < kControllerRegisterCount; ++reg)
        if (StateKeepsControllerRegister(reg))
            registers[RegName(reg)] = Hex(state.Controller[reg].data(), ControllerWidth(reg));
    ordered_json offsets = ordered_json::array();
    for (const int16_t offset : state.Offsets) offsets.push_back(offset);
    const ordered_json document = {
        {"format", kFormatName},
        {"version", kStateFormatVersion},
        {"arrangement", ArrangementName(state.Board)},
        {"chips", chips},
        {"controller", {{"registers", registers}, {"offsets", offsets}, {"calibration-mode", state.CalibrationMode}}},
        {"adc-configured", state.AdcConfigured},
    };
    return document.dump(2) + "\n";
}

bool ParseBoardState(std::string_view text, BoardState& state, std::string& reason) {
    // With exceptions switched off, malformed text gives a discarded value. The tests that follow
    // run left to right, so "format" is looked up only in an object known to contain it.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("format") ||
        document["format"] != kFormatName) {
        reason = std::string("not a Kelvaro simulated board state (no \"format\": \"") + kFormatName + "\")";
        return false;
    }
    // The version first: a newer file may differ in anything else.
    if (!document.contains("version") || !document["version"].is_number_integer() ||
        document["version"] != kStateFormatVersion) {
        // dump() shows the value as JSON, so a version given as text appears with its quotes and
        // can be told from the number.
        reason = "state format version " + (document.contains("version") ? document["version"].dump() : "none") +
                 " is not known (this Kelvaro reads version " + std::to_string(kStateFormatVersion) + ")";
        return false;
    }
    if (!HasExactly(document, {"format", "version", "arrangement", "chips", "controller", "adc-configured"},
                    "the state", reason))
        return false;
    BoardState parsed;
    // The type is tested first because get<std::string>() throws on any other type.
    if (!document["arrangement"].is_string() ||
        !ArrangementFromName(document["arrangement"].get<std::string>(), parsed.Board)) {
        reason = "arrangement " + document["arrangement"].dump() + " is not known";
        return false;
    }
    const json& chips = document["chips"];
    if (!HasExactly(chips, {kChipNames[0], kChipNames[1]}, "\"chips\"", reason)) return false;
    for (size_t chip = 0; chip < 2; ++chip) {
        auto bytesOf = [&](uint8_t reg) { return &parsed.Chips[chip][reg]; };
        if (!ParseRegisters(chips[kChipNames[chip]], std::string("chip \"") + kChipNames[chip] + "\"", false, bytesOf,
                            reason))
            return false;
        if (parsed.Chips[chip][kChipWriteEnable] & kWriteEnableBits) {
            reason = std::string("chip \"") + kChipNames[chip] + "\" register 08H has write-enable bits set";
            return false;
        }
    }
    const json& controller = document["controller"];
    if (!HasExactly(controller, {"registers", "offsets", "calibration-mode"}, "\"controller\"", reason)) return false;
    auto bytesOf = [&](uint8_t reg) { return parsed.Controller[reg].data(); };
    if (!ParseRegisters(controller["registers"], "the controller", true, bytesOf, reason)) return false;
    const json& offsets = controller["offsets"];
    if (!offsets.is_array() || offsets.size() != kOffsetSlots) {
        reason = "the controller's \"offsets\" are not " + std::to_string(kOffsetSlots) + " numbers";
        return false;
    }
    for (size_t slot = 0; slot < kOffsetSlots; ++slot) {
        const json& offset = offsets[slot];
        // An unsigned number past int64_t would wrap into range if read as one.
        const bool inRange =
            offset.is_number_unsigned()
                ? offset.get<uint64_t>() <= 32767
                : offset.is_number_integer() && offset.get<int64_t>() >= -32768 && offset.get<int64_t>() <= 32767;
        // The parser stores numbers without a minus sign as unsigned, so 40000 fails the first
        // branch and -40000 the second. 1.5 is no integer of either kind and fails too.
        if (!inRange) {
            reason = "the controller's offset " + std::to_string(slot) + " is not a whole number from -32768 to 32767";
            return false;
        }
        parsed.Offsets[slot] = static_cast<int16_t>(offset.get<int64_t>());
    }
    if (!controller["calibration-mode"].is_boolean() || !document["adc-configured"].is_boolean()) {
        reason = "\"calibration-mode\" and \"adc-configured\" are not true or false";
        return false;
    }
    parsed.CalibrationMode = controller["calibration-mode"].get<bool>();
    parsed.AdcConfigured = document["adc-configured"].get<bool>();
    // The one place `state` is written: each failure above returns with the caller's copy
    // untouched.
    state = parsed;
    return true;
}

// ---- the file ----

namespace {

// Reads and checks the state at `target`; a missing file leaves `loaded` false.
bool ReadState(const std::string& target, BoardState& state, bool& loaded, std::string& reason) {
    // Open calls this twice, so a file that vanished between the two reads must not keep the first
    // read's true. `state` is not cleared then, and means something only while `loaded` is true.
    loaded = false;
    // Non-blocking, so a FIFO cannot hold the start waiting for a writer.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        reason = SystemError(errno);
        return false;
    }
    std::string text;
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    // The size is tested before reading and again after each block, since the file may grow in the
    // meantime.
    bool tooLarge = regular && static_cast<uint64_t>(opened.st_size) > kMaxStateFileBytes;
    int readError = 0;
    while (regular && !tooLarge) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Kept aside because close may overwrite errno before the message is built.
        if (n < 0) readError = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        tooLarge = text.size() > kMaxStateFileBytes;
    }
    ::close(fd);
    if (!regular)
        reason = "not a regular file";
    else if (readError != 0)
        reason = SystemError(readError);
    else if (tooLarge)
        reason = "larger than " + std::to_string(kMaxStateFileBytes / 1024) + " KiB, not a state file";
    else if (!ParseBoardState(text, state, reason))
        return false;
    // Covers the first three branches above, and needs `reason` to be empty on entry.
    if (!reason.empty()) return false;
    loaded = true;
    return true;
}

}  // namespace

// On an early return `file` is destroyed, and its destructor closes the lock descriptor if one was
// opened.
std::unique_ptr<StateFile> StateFile::Open(const std::string& path, Arrangement arrangement, std::string& error) {
    auto fail = [&](const std::string& reason) {
        error = "state file " + path + ": " + reason;
        return nullptr;
    };
    if (path.empty()) return fail("no file name");
    std::unique_ptr<StateFile> file(new StateFile());
    file->path_ = path;
    file->target_ = ResolveTarget(path).string();
    // A path that ends in a slash has no file name, and the lock and temporary names are built
    // from one.
    if (fs::path(file->target_).filename().empty()) return fail("not a regular file");

    // Refuse a file that is no state of this board before anything is created beside it.
    auto read = [&](std::string& reason) {
        if (!ReadState(file->target_, file->state_, file->loaded_, reason)) return false;
        if (file->loaded_ && file->state_.Board != arrangement)
            reason = std::string("it holds a ") + ArrangementName(file->state_.Board) + " board, not " +
                     ArrangementName(arrangement);
        return reason.empty();
    };
    std::string reason;
    if (!read(reason)) return fail(reason);

    // The lock is a file of its own because Save renames a new file over the target: a lock on the
    // target would stay with the replaced one and no longer keep others out.
    const std::string lockPath = file->target_ + ".lock";
    file->lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (file->lockFd_ < 0) return fail("cannot create its lock " + lockPath + ": " + SystemError(errno));
    if (::flock(file->lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail("in use by another session (" + lockPath + " is locked)");
        return fail("cannot lock " + lockPath + ": " + SystemError(errno));
    }
    // Again under the lock: a session that ended meanwhile may have replaced it.
    if (!read(reason)) return fail(reason);
    return file;
}

// Closing the descriptor releases the lock. The .lock file itself stays on disk.
StateFile::~StateFile() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool StateFile::Save(const BoardState& state, std::string& error) {
    static std::atomic<unsigned> counter{0};
    const fs::path target(target_);
    // For board.json and process 1234 the first name is ".board.json.partial-1234-0". It lies in
    // the target's directory because rename cannot cross file systems.
    const std::string stem = "." + target.filename().string() + ".partial-" + std::to_string(::getpid()) + "-";
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target.parent_path() / (stem + std::to_string(counter++));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; other errors would repeat.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = "state file " + path_ + ": cannot create a file beside it: " + SystemError(errno);
        return false;
    }
    // A replaced file keeps its permission bits.
    struct stat existing {};
    bool ok = true;
    if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    // The chain stops at the first failure, so errno is that step's. The sync comes before the
    // rename, or a crash could leave the target's name on incomplete contents.
    ok = ok && WriteAll(fd, FormatBoardState(state)) && ::fsync(fd) == 0;
    int saved = errno;
    // A close error counts only if nothing failed earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && std::rename(temp.c_str(), target_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = "state file " + path_ + ": cannot be written: " + SystemError(saved);
        return false;
    }
    // Make the rename durable too; the contents are whole either way.
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // A bare file name has an empty parent, hence "." above. Failing to open or sync the directory
    // does not fail the save, as the new file is already in place.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace qvio32::sim
