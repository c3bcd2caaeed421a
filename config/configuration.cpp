/*
 * Reads a board's settings into a configuration, saves it as JSON, loads it back, and applies it
 * to a board. One table of settings gives the order: its positions index Values and the marks of
 * what was written, and its keys name what could not be read. Loading turns file entries into
 * checked counts before they can be applied. Applying compares identities, writes the settings
 * that differ in a fixed order, stops at the first failed write and reads back what it wrote. A
 * file's values can also be laid over a program state to patch a firmware image.
 */
#include "config/configuration.h"

#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "core/replacement_file.h"
#include "core/version.h"
#include "link/firmware_line.h"
#include "link/registers.h"
#include "pages/configure/feature_set_logic.h"
#include "pages/configure/protection_settings.h"
#include "pages/configure/write_enable.h"
#include "pages/pack/pack_messages.h"
#include "pages/pack/parameter_table.h"

namespace kelvaro::config {
namespace {

using Json = nlohmann::ordered_json;
using pack::ParameterDescriptor;

// Section and key names of the file.
constexpr const char* kFormatKey = "format";
constexpr const char* kVersionKey = "version";
constexpr const char* kFirmwareKey = "firmware";
constexpr const char* kArrangementKey = "arrangement";
constexpr const char* kPackKey = "pack";
constexpr const char* kCompanionKey = "companion";
constexpr const char* kProgramKey = "program";
constexpr const char* kSavedKey = "saved";
constexpr const char* kNotReadKey = "not read";
// The section names also begin the settings' keys, as in "cell partitions / QV7731". Renaming one
// changes where the loader looks and no longer matches the keys that saved files list under "not
// read".
constexpr const char* kParametersKey = "firmware parameters";
constexpr const char* kPartitionsKey = "cell partitions";
constexpr const char* kProtectionsKey = "current protections";
constexpr const char* kFeaturesKey = "feature sets";
constexpr const char* kOffsetsKey = "calibration offsets";
constexpr const char* kValueKey = "value";
constexpr const char* kUnitKey = "unit";
constexpr const char* kThresholdKey = "threshold";
constexpr const char* kTimeoutKey = "time-out";
constexpr const char* kNoAutoKey = "no auto control";
constexpr const char* kRelay = "relay";
constexpr const char* kDirect = "direct";
constexpr const char* kSingleChip = "single-chip";
constexpr const char* kTwoChip = "two-chip";
constexpr const char* kProgramName = "Kelvaro";
// The position is the chip number, 0 for the main chip and 1 for the companion. Partition indexes
// and Feature indexes (chip * 8 + bit) rely on this order.
constexpr std::array<const char*, 2> kChipNames = {"QV7731", "QV5533"};
constexpr std::array<int, 2> kPartitionMax = {6, 7};  // the Pack page's lists: "0".."6", "0".."7"
// 1 << 20 is 1048576 bytes. The size is checked before the file is taken into memory; a file of
// exactly this size still passes.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// The partition byte is kept as the two lists the page shows, not as a parameter.
bool IsPartitionByte(const ParameterDescriptor& p) {
    // BuildSettings() and the loader's Parameters() both leave out the entry found here, so a file
    // cannot give the byte twice, once as a parameter and once as partitions.
    return p.reg == ctrl::CellPartition;
}

// Ties the two lists and the flag of one protection to its caption, which serves both as the label
// and as the JSON key, so changing a caption changes the file format.
struct ProtectionRow {
    const char* caption;  // as the Configure page labels the row
    configure::ProtectionList threshold, timeout;
    configure::ProtectionFlag noAuto;
};
// A list or flag without a row here has no setting: Put() drops its reading, and Target() gives 0
// for it when the registers are written.
constexpr ProtectionRow kRows[] = {
    {"Discharge Over Current", configure::ProtectionList::DischargeOcThreshold,
     configure::ProtectionList::DischargeOcTimeout, configure::ProtectionFlag::DischargeOc},
    {"Discharge Short Circuit", configure::ProtectionList::DischargeScThreshold,
     configure::ProtectionList::DischargeScTimeout, configure::ProtectionFlag::DischargeSc},
    {"Charge Over Current", configure::ProtectionList::ChargeOcThreshold, configure::ProtectionList::ChargeOcTimeout,
     configure::ProtectionFlag::ChargeOc},
};

// A part may itself be a joined path, so Path({key, kValueKey}) extends a key: "firmware
// parameters / X" becomes "firmware parameters / X / value".
std::string Path(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
        if (!out.empty()) out += " / ";
        out += p;
    }
    return out;
}

std::string Join(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : separator) + s;
    return out;
}

std::string JoinKeys(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += (out.empty() ? "\"" : ", \"") + k + "\"";
    return out;
}

// The order of the pushes fixes each setting's position, and with it the order of Values,
// comparison rows and captions. `index` means something else for each kind: for a Parameter it is
// the place in ParameterTable(), which differs from the position here after the partition byte is
// skipped.
std::vector<SettingInfo> BuildSettings() {
    std::vector<SettingInfo> s;
    const auto table = pack::ParameterTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (IsPartitionByte(table[i])) continue;
        s.push_back(
            {SettingKind::Parameter, static_cast<int>(i), Path({kParametersKey, table[i].name}), table[i].caption});
    }
    for (int chip = 0; chip < 2; ++chip)
        s.push_back({SettingKind::Partition, chip, Path({kPartitionsKey, kChipNames[chip]}),
                     std::string("CellPartition ") + kChipNames[chip]});
    for (const ProtectionRow& row : kRows) {
        s.push_back({SettingKind::ProtectionList, static_cast<int>(row.threshold),
                     Path({kProtectionsKey, row.caption, kThresholdKey}), std::string(row.caption) + " Threshold"});
        s.push_back({SettingKind::ProtectionList, static_cast<int>(row.timeout),
                     Path({kProtectionsKey, row.caption, kTimeoutKey}), std::string(row.caption) + " Time_out"});
        s.push_back({SettingKind::ProtectionFlag, static_cast<int>(row.noAuto),
                     Path({kProtectionsKey, row.caption, kNoAutoKey}), std::string(row.caption) + " No Auto Control"});
    }
    // The index packs chip and bit into one number: bit 3 of the companion is 1 * 8 + 3 = 11.
    // Dividing by 8 gives back the chip, the remainder gives the bit.
    for (int chip = 0; chip < 2; ++chip)
        for (const configure::FeatureInfo& f : configure::kFeatures)
            s.push_back({SettingKind::Feature, chip * 8 + f.bit, Path({kFeaturesKey, kChipNames[chip], f.caption}),
                         std::string(kChipNames[chip]) + " " + std::string(f.caption)});
    // Keys and captions count from 1, the index from 0: the first offset is "calibration offsets /
    // 1" with index 0.
    for (int i = 0; i < kCellOffsetCount; ++i)
        s.push_back({SettingKind::Offset, i, Path({kOffsetsKey, std::to_string(i + 1)}),
                     "Calibration offset " + std::to_string(i + 1)});
    return s;
}

// Gives nullopt when no setting has this kind and index; the Put() methods then store nothing and
// Target() answers 0.
std::optional<std::size_t> SettingIndex(SettingKind kind, int index) {
    const auto& all = Settings();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].kind == kind && all[i].index == index) return i;
    return std::nullopt;
}

// Valid for settings of kind Parameter only: for other kinds the index does not count places in
// the parameter table, and nothing here checks it.
const ParameterDescriptor& ParameterOf(const SettingInfo& s) {
    return pack::ParameterTable()[static_cast<std::size_t>(s.index)];
}

// A whole number prints without a fraction, so 5.0 gives "5"; the bound keeps the cast within long
// long. Others use the JSON writer's short form: 0.1 gives "0.1", where std::to_string would give
// "0.100000".
std::string FormatNumber(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return Json(v).dump();
}

// An excluded minimum is worded apart: a range from 0 to 10 reads "above 0 up to 10" when 0 itself
// is refused, and "0 to 10" otherwise.
std::string RangeText(const ParameterDescriptor& p) {
    std::string text = p.minExcluded ? "above " + FormatNumber(p.min) + " up to " + FormatNumber(p.max)
                                     : FormatNumber(p.min) + " to " + FormatNumber(p.max);
    if (*p.unit) text += std::string(" ") + p.unit;
    return text;
}

// ---- reading the board -------------------------------------------------------

class BoardReader {
public:
    // `wanted` marks settings by their position in Settings(); nullptr asks for a full reading.
    // The reader keeps references and pointers, so what is passed must outlive it. `notes` may be
    // null, and notes are then dropped.
    BoardReader(Services& s, Configuration& c, const std::vector<bool>* wanted, std::vector<std::string>* notes)
        : s_(s), c_(c), wanted_(wanted), notes_(notes) {}

    // Goes from identity to parameters, partitions, protections, feature sets and offsets. Each
    // step is independent: a failed read leaves its values empty and the next step still runs, so
    // one reading gathers as much as the board gives.
    void ReadAll() {
        const LinkState& link = s_.State.LinkState;
        const bool relay = link.RelayMode != 0;
        const auto& settings = Settings();
        if (!wanted_) {
            c_.Arrangement = relay ? kRelay : kDirect;
            c_.Pack = link.TwoChipPack ? kTwoChip : link.SingleChipPack ? kSingleChip : "";
            c_.Companion = link.CompanionPresent != 0;
            uint8_t version[2] = {};
            if (s_.Board.ReadRegister(Controller, ctrl::FirmwareVersion, 2, version))
                c_.Firmware = FormatFirmwareLine(version[0], version[1]);
            else
                c_.NotRead.push_back(kFirmwareKey);
            if (!relay)
                Note(
                    "The direct arrangement does not reach the firmware controller's parameters and cell partitions "
                    "(the Pack page offers only Power Management there): they are left out.");
        }
        for (std::size_t i = 0; i < settings.size(); ++i) {
            const SettingInfo& s = settings[i];
            if (s.kind != SettingKind::Parameter || !Wanted(i)) continue;
            const ParameterDescriptor& p = ParameterOf(s);
            // Passed over without Missing(): the value stays empty but its key is not in NotRead,
            // so Applier::Run() later reports it as skipped, not as unread.
            if (!relay && p.group != pack::ParameterGroup::PowerManagement) continue;
            // Two bytes are the most this buffer takes, so a descriptor's width must not exceed 2.
            uint8_t bytes[2] = {};
            if (s_.Board.ReadRegister(Controller, p.reg, p.width, bytes))
                c_.Values[i] = pack::CountFromBytes(p, bytes);
            else
                Missing(i);
        }
        if (relay && WantedAny(SettingKind::Partition)) ReadPartitions();
        if (link.ChipPresent()) {
            if (WantedAny(SettingKind::ProtectionList) || WantedAny(SettingKind::ProtectionFlag)) ReadProtections();
            if (WantedChip(0)) ReadFeatures(0);
        } else if (!wanted_) {
            Note("No QV7731 was found: its current protections and feature set are left out.");
        }
        // A two-chip pack ought to have a companion, so its silence marks eight-and-up Feature
        // indexes as not read. Without a two-chip pack there is nothing to expect and nothing is
        // recorded.
        if (link.CompanionPresent) {
            if (WantedChip(1)) ReadFeatures(1);
        } else if (!wanted_ && link.TwoChipPack) {
            Note("The QV5533 does not answer: its feature set cannot be read.");
            MissingAll([](const SettingInfo& s) { return s.kind == SettingKind::Feature && s.index / 8 == 1; });
        }
        // The offsets live in the program state, not in a register, so they are available whatever
        // the link can reach.
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (settings[i].kind == SettingKind::Offset && Wanted(i))
                c_.Values[i] = s_.State.CellOffsetTable[static_cast<std::size_t>(settings[i].index)];
    }

private:
    bool Wanted(std::size_t i) const { return !wanted_ || (*wanted_)[i]; }
    bool WantedAny(SettingKind kind) const {
        const auto& settings = Settings();
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (settings[i].kind == kind && Wanted(i)) return true;
        return false;
    }
    bool WantedChip(int chip) const {
        const auto& settings = Settings();
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (settings[i].kind == SettingKind::Feature && settings[i].index / 8 == chip && Wanted(i)) return true;
        return false;
    }
    void Note(const std::string& text) {
        if (notes_) notes_->push_back(text);
    }
    void Put(SettingKind kind, int index, int32_t value) {
        if (const auto i = SettingIndex(kind, index)) c_.Values[*i] = value;
    }
    // A setting the board should have given: the reading is incomplete.
    void Missing(std::size_t i) {
        // Only a full reading records the key. In the reading after an apply the value just stays
        // empty, and ReadBack() counts that as not taken.
        if (!wanted_) c_.NotRead.push_back(Settings()[i].key);
    }
    template <typename Pred>
    void MissingAll(Pred pred) {
        const auto& settings = Settings();
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (pred(settings[i])) Missing(i);
    }

    // A pack without a companion has no companion partition: the nibble is kept, not shown.
    void ReadPartitions() {
        const bool twoChip = s_.State.LinkState.TwoChipPack != 0;
        uint8_t byte = 0;
        if (!s_.Board.ReadByte(Controller, ctrl::CellPartition, byte)) {
            MissingAll([twoChip](const SettingInfo& s) {
                return s.kind == SettingKind::Partition && (s.index == 0 || twoChip);
            });
            return;
        }
        // Target() needs the whole byte when the pack has no companion: the companion half is not
        // among the settings then, yet must be written back unchanged with the main half.
        c_.PartitionByte = byte;
        Put(SettingKind::Partition, 0, byte & ctrl::CellPartition_MainMask);
        if (twoChip) Put(SettingKind::Partition, 1, byte >> ctrl::CellPartition_CompanionShift);
    }

    void ReadProtections() {
        uint8_t d = 0, c = 0;
        // Decoding needs both bytes, so one failed read gives up the whole group; the second read
        // is not tried when the first fails.
        if (!s_.Board.ReadByte(Main, chip::DischargeSet, d) || !s_.Board.ReadByte(Main, chip::ChargeSet, c)) {
            MissingAll([](const SettingInfo& s) {
                return s.kind == SettingKind::ProtectionList || s.kind == SettingKind::ProtectionFlag;
            });
            return;
        }
        const configure::ProtectionSettings settings = configure::DecodeProtectionSettings(d, c);
        for (const configure::ProtectionListInfo& info : configure::kProtectionLists)
            Put(SettingKind::ProtectionList, static_cast<int>(info.list), SettingOf(settings, info.list));
        for (int f = 0; f < configure::kProtectionFlagCount; ++f)
            Put(SettingKind::ProtectionFlag, f, SettingOf(settings, static_cast<configure::ProtectionFlag>(f)));
    }

    void ReadFeatures(int chipIndex) {
        uint8_t v = 0;
        if (!s_.Board.ReadByte(chipIndex == 0 ? Main : Companion, chip::FeatureSet, v)) {
            MissingAll([chipIndex](const SettingInfo& s) {
                return s.kind == SettingKind::Feature && s.index / 8 == chipIndex;
            });
            return;
        }
        // Spreads one register byte over the settings of this chip, one bit each: v = 0x09 turns
        // on the features at bits 0 and 3 and turns the others off.
        for (const configure::FeatureInfo& f : configure::kFeatures)
            Put(SettingKind::Feature, chipIndex * 8 + f.bit, (v >> f.bit) & 1);
    }

    Services& s_;
    Configuration& c_;
    const std::vector<bool>* wanted_;
    std::vector<std::string>* notes_;
};

// ---- the file ---------------------------------------------------------------

class Loader {
public:
    // Fills the result while it checks, so a file refused halfway has already left values and
    // warnings in it; ParseConfiguration() clears them.
    explicit Loader(LoadResult& r) : r_(r) {}

    // The header is checked before the sections, so a file of another kind or a newer version is
    // refused for that reason and not for some detail inside it. Sections may come in whatever
    // order, and the first error ends the loading.
    bool Load(const Json& j) {
        if (!j.is_object()) return Fail("(top level)", "must be a JSON object");
        if (!Header(j)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string& key = it.key();
            bool ok = true;
            // Header() has already dealt with these keys; they are passed over here so that they
            // are not reported as unknown.
            if (key == kFormatKey || key == kVersionKey || key == kFirmwareKey || key == kArrangementKey ||
                key == kPackKey || key == kCompanionKey || key == kProgramKey || key == kSavedKey || key == kNotReadKey)
                continue;
            else if (key == kParametersKey)
                ok = Parameters(it.value());
            else if (key == kPartitionsKey)
                ok = Partitions(it.value());
            else if (key == kProtectionsKey)
                ok = Protections(it.value());
            else if (key == kFeaturesKey)
                ok = Features(it.value());
            else if (key == kOffsetsKey)
                ok = Offsets(it.value());
            else
                Unknown({key});
            if (!ok) return false;
        }
        // Catches files that are well formed but empty in effect, such as one with empty sections
        // or with nothing but nulls in the offsets list.
        const auto& values = r_.Config.Values;
        if (std::none_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); }))
            return Fail("(top level)", "holds no settings: nothing to compare or apply");
        return true;
    }

private:
    // Returns false so that a check can end with `return Fail(...)`; the false travels up to
    // Load(), which stops.
    bool Fail(const std::string& key, const std::string& reason) {
        r_.Error = key + ": " + reason;
        return false;
    }
    // An unknown key is a warning and not an error, so the known settings beside it are still
    // loaded.
    void Unknown(std::initializer_list<std::string_view> path) {
        r_.Warnings.push_back("unknown key \"" + Path(path) + "\" ignored");
    }
    void Put(SettingKind kind, int index, int32_t value) {
        if (const auto i = SettingIndex(kind, index)) r_.Config.Values[*i] = value;
    }
    bool Object(const Json& j, const std::string& key) {
        return j.is_object() || Fail(key, "must be an object (\"{ ... }\")");
    }

    // The format and the version are required, the rest is optional. A field that is absent leaves
    // its member empty, and CompareIdentity() then does not check it; a field that is present with
    // a wrong type or value fails the file.
    bool Header(const Json& j) {
        const auto format = j.find(kFormatKey);
        if (format == j.end()) return Fail(kFormatKey, "missing: this is not a Kelvaro configuration file");
        if (!format->is_string() || format->get_ref<const std::string&>() != kFormatName)
            return Fail(kFormatKey, std::string("must be \"") + kFormatName + "\": this is another kind of file");
        const auto version = j.find(kVersionKey);
        if (version == j.end()) return Fail(kVersionKey, "missing");
        if (!version->is_number_integer()) return Fail(kVersionKey, "must be a whole number");
        // A number beyond INT64_MAX is capped instead of wrapping to a negative one:
        // 18446744073709551615 becomes 9223372036854775807 and is refused as newer, where a cast
        // would give -1 and the wrong message.
        const auto v = version->is_number_unsigned()
                           ? static_cast<int64_t>(std::min<uint64_t>(version->get<uint64_t>(), INT64_MAX))
                           : version->get<int64_t>();
        if (v > kFormatVersion)
            return Fail(kVersionKey, std::to_string(v) + " is newer than this program reads (" +
                                         std::to_string(kFormatVersion) + ")");
        if (v < 1) return Fail(kVersionKey, std::to_string(v) + " is not a version of this format");
        if (const auto fw = j.find(kFirmwareKey); fw != j.end()) {
            if (!fw->is_string()) return Fail(kFirmwareKey, "must be a text");
            r_.Config.Firmware = fw->get<std::string>();
        }
        if (const auto a = j.find(kArrangementKey); a != j.end()) {
            if (!a->is_string() ||
                (a->get_ref<const std::string&>() != kRelay && a->get_ref<const std::string&>() != kDirect))
                return Fail(kArrangementKey, "must be \"relay\" or \"direct\"");
            r_.Config.Arrangement = a->get<std::string>();
        }
        if (const auto p = j.find(kPackKey); p != j.end()) {
            if (!p->is_string() ||
                (p->get_ref<const std::string&>() != kSingleChip && p->get_ref<const std::string&>() != kTwoChip))
                return Fail(kPackKey, "must be \"single-chip\" or \"two-chip\"");
            r_.Config.Pack = p->get<std::string>();
        }
        if (const auto c = j.find(kCompanionKey); c != j.end()) {
            if (!c->is_boolean()) return Fail(kCompanionKey, "must be true or false");
            r_.Config.Companion = c->get<bool>();
        }
        // Both fields are plain texts, so one loop handles them through pointers to members.
        for (const auto& [key, field] :
             {std::pair{kProgramKey, &Configuration::Program}, std::pair{kSavedKey, &Configuration::Saved}}) {
            const auto it = j.find(key);
            if (it == j.end()) continue;
            if (!it->is_string()) return Fail(key, "must be a text");
            r_.Config.*field = it->get<std::string>();
        }
        // The keys are kept as written, without being matched against Settings(); they serve the
        // warning below and NotReadCaptions().
        if (const auto n = j.find(kNotReadKey); n != j.end()) {
            if (!n->is_array()) return Fail(kNotReadKey, "must be a list (\"[ ... ]\") of keys");
            for (const Json& k : *n) {
                if (!k.is_string()) return Fail(kNotReadKey, "must be a list of keys in quotes");
                r_.Config.NotRead.push_back(k.get<std::string>());
            }
        }
        // What the file does not say about its board cannot be checked against one.
        std::string unrecorded;
        for (const char* key : {kArrangementKey, kPackKey, kCompanionKey, kFirmwareKey})
            if (j.find(key) == j.end()) unrecorded += (unrecorded.empty() ? "" : ", ") + std::string(key);
        if (!unrecorded.empty())
            r_.Warnings.push_back("the file does not record the board it was read from (" + unrecorded +
                                  "): that is not checked against the board");
        // Loading still succeeds: an incomplete file can be compared and applied for the settings
        // it does hold.
        if (!r_.Config.NotRead.empty())
            r_.Warnings.push_back("the file was saved from an incomplete reading; missing: " +
                                  JoinKeys(r_.Config.NotRead));
        return true;
    }

    // Each entry goes from name to descriptor to count: the file holds values in units,
    // Configuration holds counts as the board does. Parameters the file leaves out stay empty and
    // are not applied.
    bool Parameters(const Json& j) {
        if (!Object(j, kParametersKey)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            const ParameterDescriptor* p = pack::FindParameter(it.key());
            if (!p || IsPartitionByte(*p)) {
                Unknown({kParametersKey, it.key()});
                continue;
            }
            const std::string key = Path({kParametersKey, p->name});
            const Json& e = it.value();
            if (!Object(e, key)) return false;
            const auto value = e.find(kValueKey);
            if (value == e.end()) return Fail(key, "\"value\" is missing");
            if (!value->is_number()) return Fail(Path({key, kValueKey}), "must be a number");
            const double v = value->get<double>();
            // An Int parameter with a fraction is refused rather than rounded: 12.0 passes, 12.5
            // does not.
            if (p->conversion == pack::Conversion::Int && v != std::floor(v))
                return Fail(Path({key, kValueKey}), "must be a whole number");
            // No count means the value is not accepted; the error then joins the parameter's own
            // message, if it has one, with the accepted range.
            const std::optional<int64_t> count = pack::CountFromUnits(*p, v);
            if (!count) {
                std::string reason = *p->rangeMessage ? std::string(p->rangeMessage) + " " : std::string();
                return Fail(Path({key, kValueKey}), reason + "(accepted: " + RangeText(*p) + ")");
            }
            // The unit may be left out, but if given it must match exactly. A value meant in "V"
            // is thus refused for a parameter in "mV" instead of being taken as a number a
            // thousand times too small.
            for (auto f = e.begin(); f != e.end(); ++f) {
                if (f.key() == kValueKey) continue;
                if (f.key() != kUnitKey) {
                    Unknown({key, f.key()});
                    continue;
                }
                if (!f->is_string() || f->get_ref<const std::string&>() != p->unit)
                    return Fail(Path({key, kUnitKey}), std::string("must be \"") + p->unit + "\"");
            }
            // The pointer difference gives the place in ParameterTable(), the same index
            // BuildSettings() stored. This holds only while FindParameter() returns a pointer into
            // that table.
            Put(SettingKind::Parameter, static_cast<int>(p - pack::ParameterTable().data()),
                static_cast<int32_t>(*count));
        }
        return true;
    }

    bool Partitions(const Json& j) {
        if (!Object(j, kPartitionsKey)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            int chip = -1;
            for (int c = 0; c < 2; ++c)
                if (it.key() == kChipNames[c]) chip = c;
            if (chip < 0) {
                Unknown({kPartitionsKey, it.key()});
                continue;
            }
            const std::string key = Path({kPartitionsKey, it.key()});
            const int max = kPartitionMax[static_cast<std::size_t>(chip)];
            if (!it->is_number_integer()) return Fail(key, "must be a whole number");
            // The JSON library keeps non-negative numbers as unsigned, and reading a huge one as
            // signed could wrap below the limit, so each form is compared in its own type. For the
            // main chip 6 passes, while 7 and -1 fail.
            const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(max)
                                                       : it->get<int64_t>() >= 0 && it->get<int64_t>() <= max;
            if (!fits) return Fail(key, "must be a partition from 0 to " + std::to_string(max));
            Put(SettingKind::Partition, chip, static_cast<int32_t>(it->get<int64_t>()));
        }
        return true;
    }

    // The file holds the item's text and the setting holds its position in the list, so the third
    // item is stored as 2. The choices gathered on the way serve the error message when nothing
    // matches.
    bool ListItem(const Json& j, const std::string& key, configure::ProtectionList list) {
        const configure::ProtectionListInfo& info = InfoOf(list);
        std::string choices;
        for (int i = 0; i < info.count; ++i) {
            const std::string_view item = info.items[static_cast<std::size_t>(i)];
            if (j.is_string() && j.get_ref<const std::string&>() == item) {
                Put(SettingKind::ProtectionList, static_cast<int>(list), i);
                return true;
            }
            choices += (i ? ", \"" : "\"") + std::string(item) + "\"";
        }
        return Fail(key, "must be one of " + choices);
    }

    bool Protections(const Json& j) {
        if (!Object(j, kProtectionsKey)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // The row found by caption tells which two lists and which flag the fields below
            // belong to; a field that is left out keeps its setting empty.
            const ProtectionRow* row = nullptr;
            for (const ProtectionRow& r : kRows)
                if (it.key() == r.caption) row = &r;
            if (!row) {
                Unknown({kProtectionsKey, it.key()});
                continue;
            }
            const std::string key = Path({kProtectionsKey, row->caption});
            if (!Object(*it, key)) return false;
            for (auto f = it->begin(); f != it->end(); ++f) {
                const std::string fieldKey = Path({key, f.key()});
                if (f.key() == kThresholdKey) {
                    if (!ListItem(*f, fieldKey, row->threshold)) return false;
                } else if (f.key() == kTimeoutKey) {
                    if (!ListItem(*f, fieldKey, row->timeout)) return false;
                } else if (f.key() == kNoAutoKey) {
                    if (!f->is_boolean()) return Fail(fieldKey, "must be true or false");
                    Put(SettingKind::ProtectionFlag, static_cast<int>(row->noAuto), f->get<bool>() ? 1 : 0);
                } else {
                    Unknown({key, f.key()});
                }
            }
        }
        return true;
    }

    // Features are found by caption and stored one by one, so a file may name just a few.
    // WriteFeatures() later takes the unnamed bits from the board's reading.
    bool Features(const Json& j) {
        if (!Object(j, kFeaturesKey)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            int chip = -1;
            for (int c = 0; c < 2; ++c)
                if (it.key() == kChipNames[c]) chip = c;
            if (chip < 0) {
                Unknown({kFeaturesKey, it.key()});
                continue;
            }
            const std::string key = Path({kFeaturesKey, it.key()});
            if (!Object(*it, key)) return false;
            for (auto f = it->begin(); f != it->end(); ++f) {
                const configure::FeatureInfo* feature = nullptr;
                for (const configure::FeatureInfo& info : configure::kFeatures)
                    if (f.key() == info.caption) feature = &info;
                if (!feature) {
                    Unknown({key, f.key()});
                    continue;
                }
                if (!f->is_boolean()) return Fail(Path({key, f.key()}), "must be true or false");
                Put(SettingKind::Feature, chip * 8 + feature->bit, f->get<bool>() ? 1 : 0);
            }
        }
        return true;
    }

    // The place in the list is the offset's index, so a null is needed to leave one out in the
    // middle. A shorter list leaves the remaining offsets empty.
    bool Offsets(const Json& j) {
        if (!j.is_array()) return Fail(kOffsetsKey, "must be a list (\"[ ... ]\") of millivolts");
        if (j.size() > static_cast<std::size_t>(kCellOffsetCount))
            return Fail(kOffsetsKey, "has " + std::to_string(j.size()) + " entries; there are " +
                                         std::to_string(kCellOffsetCount) + " offsets");
        for (std::size_t i = 0; i < j.size(); ++i) {
            const Json& v = j[i];
            if (v.is_null()) continue;  // left out
            const std::string key = Path({kOffsetsKey, std::to_string(i + 1)});
            if (!v.is_number_integer()) return Fail(key, "must be a whole number of millivolts");
            // The offset table takes int16_t, so values are limited here before Run() or
            // WithConfiguration() narrows them: 40000 would otherwise turn into -25536.
            const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= INT16_MAX
                                                     : v.get<int64_t>() >= INT16_MIN && v.get<int64_t>() <= INT16_MAX;
            if (!fits) return Fail(key, "must be from -32768 to 32767 mV");
            Put(SettingKind::Offset, static_cast<int>(i), static_cast<int32_t>(v.get<int64_t>()));
        }
        return true;
    }

    LoadResult& r_;
};

// ---- applying ---------------------------------------------------------------

class Applier {
public:
    // `board` is the reading taken before the apply, from which differences and unchanged
    // neighbours are worked out; it is not updated while writing. The report is filled as the run
    // goes on.
    Applier(Services& s, const Configuration& board, const Configuration& file, ApplyReport& r)
        : s_(s), board_(board), file_(file), r_(r), written_(Settings().size(), false) {}

    // Works in four steps: sort out the settings that cannot be applied, group the differing ones
    // into units that share a register, write the units until one fails, then read back what was
    // written.
    void Run() {
        const auto& settings = Settings();
        for (std::size_t i = 0; i < settings.size(); ++i) {
            // What remains after this line is in the file but has no usable value on the board. It
            // is NotRead if the pack has it and its read failed, else Skipped; only the former
            // keeps the apply from being Ok.
            if (!file_.Values[i] || (board_.Values[i] && OnThisPack(i))) continue;
            const bool notRead = OnThisPack(i) && std::find(board_.NotRead.begin(), board_.NotRead.end(),
                                                            settings[i].key) != board_.NotRead.end();
            (notRead ? r_.NotRead : r_.Skipped).push_back(settings[i].caption);
        }
        // Units in writing order: each parameter, the partition byte, the two
        // protection registers together, each chip's feature set, the offsets.
        std::vector<std::vector<std::size_t>> units;
        // Settings that share a byte are gathered so that the byte goes out once with all its
        // changes. The two chips' feature sets stay apart because they are different registers.
        std::vector<std::size_t> partition, protections, features[2];
        for (std::size_t i = 0; i < settings.size(); ++i) {
            // A setting that already holds the file's value is neither written nor named in the
            // report.
            if (!Differs(i)) continue;
            switch (settings[i].kind) {
                case SettingKind::Parameter:
                case SettingKind::Offset:
                    units.push_back({i});
                    break;
                case SettingKind::Partition:
                    partition.push_back(i);
                    break;
                case SettingKind::ProtectionList:
                case SettingKind::ProtectionFlag:
                    protections.push_back(i);
                    break;
                case SettingKind::Feature:
                    features[settings[i].index / 8].push_back(i);
                    break;
            }
        }
        // Offsets last, after the board's units.
        std::vector<std::vector<std::size_t>> ordered;
        // Parameters and offsets were collected in one list, so two passes pick them out, one
        // before and one after the shared registers.
        for (const auto& u : units)
            if (settings[u[0]].kind == SettingKind::Parameter) ordered.push_back(u);
        for (const auto* group : {&partition, &protections, &features[0], &features[1]})
            if (!group->empty()) ordered.push_back(*group);
        for (const auto& u : units)
            if (settings[u[0]].kind == SettingKind::Offset) ordered.push_back(u);

        for (std::size_t n = 0; n < ordered.size(); ++n) {
            const std::vector<std::size_t>& unit = ordered[n];
            // The first failure ends the writing: with five units and a failure in the third,
            // units one and two are Written and units three to five are NotWritten. Nothing
            // already written is undone.
            if (!WriteUnit(unit)) {
                for (std::size_t m = n; m < ordered.size(); ++m)
                    for (std::size_t i : ordered[m]) r_.NotWritten.push_back(settings[i].caption);
                break;
            }
            for (std::size_t i : unit) {
                written_[i] = true;
                r_.Written.push_back(settings[i].caption);
            }
        }
        // Runs after a failure too, so the units written before it are still checked.
        ReadBack();
        // Skipped settings do not spoil the result; a failure, a value that did not take or one
        // that could not be read does.
        r_.Ok = r_.Failure.empty() && r_.NotTaken.empty() && r_.NotRead.empty();
    }

private:
    // The pack itself, not the reading, says whether it has a companion: its
    // partition belongs to a two-chip pack, its feature set to one that answers.
    bool OnThisPack(std::size_t i) const {
        const SettingInfo& s = Settings()[i];
        if (!IsCompanionSetting(s)) return true;
        const LinkState& link = s_.State.LinkState;
        // On a two-chip pack whose companion is silent, the companion partition can still be
        // written, since the controller holds it, but the companion's feature set cannot.
        return s.kind == SettingKind::Partition ? link.TwoChipPack != 0 : link.CompanionPresent != 0;
    }
    // Both sides must have a value: without the board's there is nothing to compare with, and the
    // setting is left alone.
    bool Differs(std::size_t i) const {
        return OnThisPack(i) && file_.Values[i] && board_.Values[i] && *file_.Values[i] != *board_.Values[i];
    }
    // The value a shared register should carry for this setting: the file's if it gives one, else
    // the board's. This lets a whole byte be written while settings the file does not mention stay
    // as they were.
    int32_t Target(std::size_t i) const {
        if (!OnThisPack(i)) {
            // Written back as the board holds it (only the partition byte carries one).
            if (Settings()[i].kind == SettingKind::Partition && board_.PartitionByte)
                return *board_.PartitionByte >> ctrl::CellPartition_CompanionShift;
            return board_.Values[i].value_or(0);
        }
        return file_.Values[i] ? *file_.Values[i] : board_.Values[i].value_or(0);
    }
    // A kind and index with no setting give 0, so the register is written with 0 in that place.
    int32_t Target(SettingKind kind, int index) const {
        const auto i = SettingIndex(kind, index);
        return i ? Target(*i) : 0;
    }
    bool Fail(const std::string& text) {
        r_.Failure = text;
        return false;
    }

    // The first setting of the unit stands for the rest: the writers of shared registers fetch the
    // whole group through Target(). In each writer, a failure leaves its text in the report and
    // returns false, which stops Run().
    bool WriteUnit(const std::vector<std::size_t>& unit) {
        const SettingInfo& first = Settings()[unit[0]];
        switch (first.kind) {
            case SettingKind::Parameter:
                return WriteParameter(ParameterOf(first), Target(unit[0]));
            case SettingKind::Offset:
                // An offset goes to the program state without a board write, so this unit cannot
                // fail.
                s_.State.CellOffsetTable[static_cast<std::size_t>(first.index)] = static_cast<int16_t>(Target(unit[0]));
                return true;
            case SettingKind::Partition:
                return WritePartition();
            case SettingKind::ProtectionList:
            case SettingKind::ProtectionFlag:
                return WriteProtections();
            case SettingKind::Feature:
                return WriteFeatures(first.index / 8);
        }
        return false;
    }

    // As the Pack page (and the cell-balance panel for CB_MAXCELLNUM): kept first, then written.
    bool WriteParameter(const ParameterDescriptor& p, int32_t count) {
        // The state takes the new count before the write and keeps it even if the write fails.
        pack::StoreCount(s_.State.FirmwareParameters, p, count);
        uint8_t bytes[2] = {};
        pack::CountToBytes(count, p, bytes);
        return s_.Board.WriteRegister(Controller, p.reg, p.width, bytes) || Fail(p.failMessage);
    }

    // Both partitions sit in one byte, so both are written even if just one differs. On a pack
    // without a companion, Target() supplies the companion half from the byte that was read.
    bool WritePartition() {
        const int main = Target(SettingKind::Partition, 0);
        const int companion = Target(SettingKind::Partition, 1);
        // The Pack page never writes this pair either.
        if (main == 0 && companion == 0) return Fail("A cell partition of 0 and 0 is not written.");
        ProgramState& state = s_.State;
        state.MainCellPartition = main;
        state.CompanionCellPartition = companion;
        // Adding works like OR only while `main` fits under the main mask; a larger value would
        // carry into the companion's bits. The loader's limit on partitions keeps a loaded value
        // small.
        const auto byte = static_cast<uint8_t>((companion << ctrl::CellPartition_CompanionShift) + main);
        state.FirmwareParameters.CellPartition = byte;
        return s_.Board.WriteByte(Controller, ctrl::CellPartition, byte) || Fail(pack::msg::WriteCellPartitionFailed);
    }

    // Turns the result of the write-enable sequence into the report's failure text. WriteFailed
    // leaves the switch and shares the last return, which also gives the compiler a return on each
    // path.
    bool Bracket(DeviceIndex device, uint8_t enableBits, std::initializer_list<configure::RegisterByte> writes) {
        switch (configure::WriteEnabled(s_.Board, device, enableBits, writes)) {
            case configure::BracketResult::Done:
                return true;
            case configure::BracketResult::ReadFailed:
                return Fail(configure::kWriteEnableReadFailed);
            case configure::BracketResult::WriteFailed:
                break;
        }
        return Fail(configure::kWriteEnableWriteFailed);
    }

    // As the Configure page's Write: both registers inside one bracket.
    bool WriteProtections() {
        // Starts from blank settings and fills in each list and flag through Target(), so changed
        // ones come from the file and the rest from the board before the two bytes are encoded.
        configure::ProtectionSettings settings;
        for (const configure::ProtectionListInfo& info : configure::kProtectionLists)
            SettingOf(settings, info.list) = Target(SettingKind::ProtectionList, static_cast<int>(info.list));
        for (int f = 0; f < configure::kProtectionFlagCount; ++f)
            SettingOf(settings, static_cast<configure::ProtectionFlag>(f)) = Target(SettingKind::ProtectionFlag, f);
        const configure::ProtectionBytes bytes = configure::EncodeProtectionSettings(settings);
        s_.State.SharedDischargeSet = bytes.DischargeSet;
        s_.State.SharedChargeSet = bytes.ChargeSet;
        return Bracket(Main, chip::WriteEnable_ProtectionSets,
                       {{chip::DischargeSet, bytes.DischargeSet}, {chip::ChargeSet, bytes.ChargeSet}});
    }

    bool WriteFeatures(int chipIndex) {
        uint8_t value = 0;
        // The byte is built from 0, so a bit that kFeatures does not list goes out as 0. With the
        // features at bits 0 and 3 on, the value is 0x01 | 0x08 = 0x09.
        for (const configure::FeatureInfo& f : configure::kFeatures)
            if (Target(SettingKind::Feature, chipIndex * 8 + f.bit)) value |= static_cast<uint8_t>(1u << f.bit);
        // The firmware image carries the main chip's feature set.
        if (chipIndex == 0) s_.State.SharedFeatureSet = value;
        return Bracket(chipIndex == 0 ? Main : Companion, chip::WriteEnable_FeatureSet, {{chip::FeatureSet, value}});
    }

    // Uses the marks in `written_` as the reader's `wanted`, so only settings written in this run
    // are read, without identity or notes.
    void ReadBack() {
        Configuration now;
        BoardReader(s_, now, &written_, nullptr).ReadAll();
        const auto& settings = Settings();
        // An empty optional differs from every number, so a setting that cannot be read back is
        // reported as not taken, just like one that came back with another value.
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (written_[i] && now.Values[i] != Target(i)) r_.NotTaken.push_back(settings[i].caption);
    }

    Services& s_;
    const Configuration& board_;
    const Configuration& file_;
    ApplyReport& r_;
    std::vector<bool> written_;
};

// The time now as ISO 8601 in UTC, to the second.
std::string NowUtc() {
    // Gives an empty text if the time cannot be converted or formatted; the file is then saved
    // without its "saved" key.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = {};
    if (!gmtime_r(&now, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
    return text;
}

// The paths of the keys in a JSON text that repeat a key of the same object,
// in the order they appear: the library would keep one of them silently.
class DuplicateKeys {
public:
    // Called by the JSON parser for each event. `frames_` follows the nesting: one frame per
    // object or array still open, pushed at its start and popped at its end. Returning true keeps
    // the element, so the parsed result is not altered.
    bool operator()(int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                // The name is taken from the parent's frame before the new one is pushed;
                // afterwards back() would be the new frame itself.
                frames_.push_back({event == Json::parse_event_t::array_start, ChildName(), {}, 0, {}});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!frames_.empty()) frames_.pop_back();
                break;
            case Json::parse_event_t::key: {
                Frame& f = frames_.back();
                f.lastKey = parsed.get<std::string>();
                // insert() reports false for a key this object already has. Keys are compared per
                // frame, so the same key in two different objects is no repeat.
                if (!f.keys.insert(f.lastKey).second && first.empty()) first = PathTo(f.lastKey);
                break;
            }
            case Json::parse_event_t::value:
                // The name is not used; the call is made to advance the count when the value sits
                // in a list, so that later elements get the right place.
                ChildName();
                break;
        }
        return true;
    }
    std::string first;  // "" when no key repeats

private:
    // `count` matters in arrays, `keys` and `lastKey` in objects; `name` is how the parent refers
    // to this element.
    struct Frame {
        bool array;
        std::string name;
        std::set<std::string> keys;
        std::size_t count;
        std::string lastKey;
    };
    // The name of the element starting now: its key, or its place in a list (from 1).
    std::string ChildName() {
        if (frames_.empty()) return {};
        Frame& parent = frames_.back();
        return parent.array ? std::to_string(++parent.count) : parent.lastKey;
    }
    // Frame 0 is the top level and has no name, so the path starts at 1. For {"a": [{"b": 1, "b":
    // 2}]} the frames are "", "a" and "1", and the result is "a / 1 / b".
    std::string PathTo(const std::string& key) const {
        std::string out;
        for (std::size_t i = 1; i < frames_.size(); ++i) out += frames_[i].name + " / ";
        return out + key;
    }
    std::vector<Frame> frames_;
};

}  // namespace

// Built at the first call and not changed after it, so positions and references stay valid for the
// rest of the run. `Configuration::Values` is indexed by these positions.
const std::vector<SettingInfo>& Settings() {
    static const std::vector<SettingInfo> settings = BuildSettings();
    return settings;
}

// Index 1 of the partitions and indexes from 8 to 15 of the features belong to the companion;
// OnThisPack() asks the link state about these.
bool IsCompanionSetting(const SettingInfo& s) {
    return (s.kind == SettingKind::Partition && s.index == 1) || (s.kind == SettingKind::Feature && s.index / 8 == 1);
}

// Checks run from the file's side: what it does not record is not compared, but what it records
// and the board could not tell is a mismatch. An apply without `force` is refused on a single one.
IdentityCheck CompareIdentity(const Configuration& board, const Configuration& file) {
    IdentityCheck check;
    auto text = [](const std::string& what, const std::string& theFiles, const std::string& boards) {
        return what + ": the file's is " + theFiles + ", this board's " + boards;
    };
    if (!file.Arrangement.empty() && file.Arrangement != board.Arrangement)
        check.Mismatches.push_back(
            text("arrangement", file.Arrangement, board.Arrangement.empty() ? "unknown" : board.Arrangement));
    if (!file.Pack.empty() && file.Pack != board.Pack)
        check.Mismatches.push_back(text("pack", file.Pack, board.Pack.empty() ? "unknown" : board.Pack));
    // Comparing the optionals themselves makes an unset board value differ from both true and
    // false, and the lambda words it as "unknown".
    if (file.Companion && file.Companion != board.Companion) {
        auto answering = [](std::optional<bool> c) {
            return !c   ? std::string("unknown")
                   : *c ? std::string("QV5533 answering")
                        : std::string("no QV5533 answering");
        };
        check.Mismatches.push_back(text("companion", answering(file.Companion), answering(board.Companion)));
    }
    if (!file.Firmware.empty() && file.Firmware != board.Firmware)
        check.Mismatches.push_back(
            text("firmware", "\"" + file.Firmware + "\"",
                 board.Firmware.empty() ? std::string("could not be read") : "\"" + board.Firmware + "\""));
    return check;
}

std::string DescribeIdentity(const Configuration& c) {
    std::vector<std::string> parts;
    if (!c.Arrangement.empty()) parts.push_back(c.Arrangement + " arrangement");
    if (!c.Pack.empty()) parts.push_back(c.Pack + " pack");
    // A single-chip pack has no companion to mention.
    if (c.Companion && (*c.Companion || c.Pack != kSingleChip))
        parts.push_back(*c.Companion ? "QV5533 answering" : "no QV5533 answering");
    parts.push_back(c.Firmware.empty() ? "unknown firmware" : c.Firmware);
    std::string text = Join(parts);
    if (!c.Program.empty() || !c.Saved.empty()) {
        text += "; saved";
        if (!c.Program.empty()) text += " by " + c.Program;
        if (!c.Saved.empty()) text += " at " + c.Saved;
    }
    return text;
}

// The firmware key is handled apart since it is not a setting. Keys that are neither, as a loaded
// file may hold, produce no caption.
std::vector<std::string> NotReadCaptions(const Configuration& config) {
    std::vector<std::string> captions;
    if (std::find(config.NotRead.begin(), config.NotRead.end(), kFirmwareKey) != config.NotRead.end())
        captions.push_back("the firmware version");
    for (const SettingInfo& s : Settings())
        if (std::find(config.NotRead.begin(), config.NotRead.end(), s.key) != config.NotRead.end())
            captions.push_back(s.caption);
    return captions;
}

// Turns a stored count into the text used in comparisons, and for protection lists into the text
// the file holds, which ListItem() must find again among the items.
std::string FormatSetting(const SettingInfo& s, int32_t value) {
    switch (s.kind) {
        case SettingKind::Parameter: {
            const ParameterDescriptor& p = ParameterOf(s);
            std::string text = pack::FormatCount(p, value);
            if (*p.unit) text += std::string(" ") + p.unit;
            return text;
        }
        case SettingKind::ProtectionList: {
            const configure::ProtectionListInfo& info = InfoOf(static_cast<configure::ProtectionList>(s.index));
            // The bounds are checked because the value indexes the item array; a number outside
            // the list is shown as it is.
            if (value >= 0 && value < info.count) return std::string(info.items[static_cast<std::size_t>(value)]);
            return std::to_string(value);
        }
        case SettingKind::ProtectionFlag:
        case SettingKind::Feature:
            return value ? "on" : "off";
        case SettingKind::Offset:
            return std::to_string(value) + " mV";
        case SettingKind::Partition:
            break;
    }
    return std::to_string(value);
}

// The ordered JSON type keeps keys in the order they are added, so the header comes first and the
// same configuration gives the same text. Settings without a value are left out, and so are
// sections that end up empty.
std::string SerializeConfiguration(const Configuration& c) {
    Json j;
    j[kFormatKey] = kFormatName;
    j[kVersionKey] = kFormatVersion;
    if (!c.Firmware.empty()) j[kFirmwareKey] = c.Firmware;
    if (!c.Arrangement.empty()) j[kArrangementKey] = c.Arrangement;
    if (!c.Pack.empty()) j[kPackKey] = c.Pack;
    if (c.Companion) j[kCompanionKey] = *c.Companion;
    if (!c.Program.empty()) j[kProgramKey] = c.Program;
    if (!c.Saved.empty()) j[kSavedKey] = c.Saved;
    if (!c.NotRead.empty()) j[kNotReadKey] = c.NotRead;
    const auto& settings = Settings();
    Json parameters = Json::object(), partitions = Json::object(), protections = Json::object(),
         features = Json::object(), offsets = Json::array();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const SettingInfo& s = settings[i];
        if (!c.Values[i]) continue;
        const int32_t v = *c.Values[i];
        switch (s.kind) {
            case SettingKind::Parameter: {
                const ParameterDescriptor& p = ParameterOf(s);
                Json e;
                // With a factor of 1 the count already is the value in units, so it is written as
                // the integer it is.
                if (p.factor == 1)
                    e[kValueKey] = v;
                else
                    e[kValueKey] = pack::CountToUnits(p, v);
                if (*p.unit) e[kUnitKey] = p.unit;
                parameters[p.name] = e;
                break;
            }
            case SettingKind::Partition:
                partitions[kChipNames[static_cast<std::size_t>(s.index)]] = v;
                break;
            case SettingKind::ProtectionList:
            case SettingKind::ProtectionFlag:
                // Lists and flags are numbered separately, so the kind is checked first; otherwise
                // a flag's index could match a list with the same number.
                for (const ProtectionRow& row : kRows) {
                    if (s.kind == SettingKind::ProtectionFlag) {
                        if (static_cast<int>(row.noAuto) == s.index) protections[row.caption][kNoAutoKey] = v != 0;
                    } else if (static_cast<int>(row.threshold) == s.index) {
                        protections[row.caption][kThresholdKey] = FormatSetting(s, v);
                    } else if (static_cast<int>(row.timeout) == s.index) {
                        protections[row.caption][kTimeoutKey] = FormatSetting(s, v);
                    }
                }
                break;
            case SettingKind::Feature: {
                // Reverses chip * 8 + bit: index 11 gives bit 3 here and chip 1 below.
                const int bit = s.index % 8;
                for (const configure::FeatureInfo& f : configure::kFeatures)
                    if (f.bit == bit) features[kChipNames[static_cast<std::size_t>(s.index / 8)]][f.caption] = v != 0;
                break;
            }
            // Nulls fill the gaps so that place in the list stays equal to the index: with only
            // offsets 0 and 3 present the list is [a, null, null, b]. This relies on Settings()
            // naming the offsets in rising order. Missing ones at the end are not padded.
            case SettingKind::Offset:
                while (offsets.size() < static_cast<std::size_t>(s.index)) offsets.push_back(nullptr);
                offsets.push_back(v);
                break;
        }
    }
    if (!parameters.empty()) j[kParametersKey] = parameters;
    if (!partitions.empty()) j[kPartitionsKey] = partitions;
    if (!protections.empty()) j[kProtectionsKey] = protections;
    if (!features.empty()) j[kFeaturesKey] = features;
    if (!offsets.empty()) j[kOffsetsKey] = offsets;
    return j.dump(2) + "\n";
}

// Problems with the text are returned in `Error`, not thrown. The steps go from syntax to repeated
// keys to meaning, and each needs the one before it.
LoadResult ParseConfiguration(std::string_view text) {
    LoadResult r;
    Json j;
    DuplicateKeys duplicates;
    try {
        // std::ref matters: the parser takes its callback by value, and a copy would keep the
        // repeated key it found to itself, leaving `duplicates.first` empty.
        j = Json::parse(text.begin(), text.end(), std::ref(duplicates));
    } catch (const Json::exception& e) {
        // The library's message after its "[json.exception...] " tag.
        std::string what = e.what();
        if (const auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
        r.Error = "not a JSON file (" + what + ")";
        return r;
    }
    // Checked before the Loader runs, since the parsed object no longer shows that a key was there
    // twice.
    if (!duplicates.first.empty()) {
        r.Error = duplicates.first + ": given more than once";
        return r;
    }
    if (!Loader(r).Load(j)) {
        // The Loader may have stored values before it failed; clearing them leaves a refused file
        // with nothing but its error.
        r.Config = {};
        r.Warnings.clear();
        return r;
    }
    r.Ok = true;
    return r;
}

LoadResult LoadConfigurationFile(const std::string& path) {
    LoadResult r;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // If the size cannot be told, the check is passed over and opening the file decides.
    if (!ec && size > kMaxFileSize) {
        r.Error = "larger than a configuration file can be (" + std::to_string(kMaxFileSize) + " bytes)";
        return r;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.Error = "it cannot be opened";
        return r;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        r.Error = "it cannot be read";
        return r;
    }
    return ParseConfiguration(text);
}

BoardReading ReadBoardConfiguration(Services& services) {
    BoardReading r;
    BoardReader(services, r.Config, nullptr, &r.Notes).ReadAll();
    return r;
}

// An incomplete reading is refused unless the caller accepts a partial file. Notes and captions
// are filled in before that, so the caller can show them in either case.
SaveResult SaveBoardReading(const BoardReading& reading, const std::string& path, bool partial) {
    SaveResult r;
    r.Notes = reading.Notes;
    r.NotRead = NotReadCaptions(reading.Config);
    if (!reading.Complete() && !partial) {
        r.Error =
            "not everything could be read from the board, so nothing was saved (not read: " + Join(r.NotRead) + ")";
        return r;
    }
    // The program name and time are stamped on a copy, so the caller's reading stays as it was
    // taken.
    Configuration config = reading.Config;
    config.Program = std::string(kProgramName) + " " + kPackageVersion;
    config.Saved = NowUtc();
    r.Program = config.Program;
    r.Saved = config.Saved;
    if (!ReplaceFileContents(path, SerializeConfiguration(config))) {
        r.Error = "it cannot be written";
        return r;
    }
    r.Ok = true;
    return r;
}

// Reads the board afresh; a caller that has already shown a reading to the user should pass it to
// SaveBoardReading() instead, or the saved values may differ from those shown.
SaveResult SaveConfigurationFile(Services& services, const std::string& path, bool partial) {
    return SaveBoardReading(ReadBoardConfiguration(services), path, partial);
}

std::vector<ComparedSetting> CompareConfigurations(const Configuration& board, const Configuration& file) {
    std::vector<ComparedSetting> rows;
    const auto& settings = Settings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto& b = board.Values[i];
        const auto& f = file.Values[i];
        if (!b && !f) continue;
        // Tells a failed read apart from a setting the board does not offer: both leave the
        // board's text empty, but only the first has its key in NotRead.
        const bool notRead =
            f && !b && std::find(board.NotRead.begin(), board.NotRead.end(), settings[i].key) != board.NotRead.end();
        // The difference is judged on the counts and needs both sides, so a row with one empty
        // side is not marked as different.
        rows.push_back({i, b ? FormatSetting(settings[i], *b) : std::string(),
                        f ? FormatSetting(settings[i], *f) : std::string(), b && f && *b != *f, notRead});
    }
    return rows;
}

// The identity check comes before the Applier exists, so a refused apply has written nothing. Its
// result stays in the report even with `force`, so that DescribeApply() can mention it.
ApplyReport ApplyConfiguration(Services& services, const Configuration& board, const Configuration& file, bool force) {
    ApplyReport r;
    r.Identity = CompareIdentity(board, file);
    if (!r.Identity.Matches() && !force) {
        r.Refused = true;
        return r;
    }
    Applier(services, board, file, r).Run();
    return r;
}

// A refused report has no lists to show, so it returns early with the mismatches. Otherwise a line
// is added for each outcome that occurred.
std::string DescribeApply(const ApplyReport& r) {
    if (r.Refused)
        return "The file was read from another kind of board; nothing was written.\n" +
               Join(r.Identity.Mismatches, "\n");
    std::vector<std::string> lines;
    if (!r.Identity.Matches())
        lines.push_back("Applied although the file was read from another kind of board (" +
                        Join(r.Identity.Mismatches, "; ") + ").");
    if (!r.Failure.empty()) lines.push_back(r.Failure);
    // With no failure and nothing written, the board is said to hold the whole file only if no
    // setting was left unread; otherwise that could not be known.
    if (r.Written.empty() && r.Failure.empty())
        lines.push_back(r.NotRead.empty() ? "The board already holds every setting of the file; nothing was written."
                                          : "Nothing was written.");
    if (!r.Written.empty()) lines.push_back("Written: " + Join(r.Written) + ".");
    if (!r.NotWritten.empty()) lines.push_back("Not written: " + Join(r.NotWritten) + ".");
    if (!r.NotTaken.empty()) lines.push_back("Read back otherwise (did not take): " + Join(r.NotTaken) + ".");
    if (!r.NotRead.empty()) lines.push_back("Not read from the board, left alone: " + Join(r.NotRead) + ".");
    if (!r.Skipped.empty()) lines.push_back("Not on this board, left alone: " + Join(r.Skipped) + ".");
    return Join(lines, "\n");
}

// Lays the file's settings over a copy of the state, and the board is not touched. Settings the
// file leaves out keep the base's values. Unlike an apply, nothing is compared first: each value
// present is stored.
ProgramState WithConfiguration(const ProgramState& base, const Configuration& file) {
    ProgramState s = base;
    configure::ProtectionSettings protections =
        configure::DecodeProtectionSettings(base.SharedDischargeSet, base.SharedChargeSet);
    const auto& settings = Settings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (!file.Values[i]) continue;
        const int32_t v = *file.Values[i];
        const SettingInfo& info = settings[i];
        switch (info.kind) {
            case SettingKind::Parameter:
                pack::StoreCount(s.FirmwareParameters, ParameterOf(info), v);
                break;
            case SettingKind::Partition: {
                uint8_t& byte = s.FirmwareParameters.CellPartition;
                if (info.index == 0) {
                    // Clears the main half and puts the new one in, keeping the companion's bits;
                    // the other branch does the reverse. A file that gives one partition thus
                    // leaves the other as the base has it.
                    byte = static_cast<uint8_t>((byte & ~ctrl::CellPartition_MainMask) | v);
                    s.MainCellPartition = v;
                } else {
                    byte = static_cast<uint8_t>((byte & ctrl::CellPartition_MainMask) |
                                                (v << ctrl::CellPartition_CompanionShift));
                    s.CompanionCellPartition = v;
                }
                break;
            }
            case SettingKind::ProtectionList:
                SettingOf(protections, static_cast<configure::ProtectionList>(info.index)) = v;
                break;
            case SettingKind::ProtectionFlag:
                SettingOf(protections, static_cast<configure::ProtectionFlag>(info.index)) = v;
                break;
            case SettingKind::Feature:
                // Only the main chip's features have a place in the shared byte; those of the
                // companion are passed over.
                if (info.index / 8 == 0) {
                    // Index 3 gives mask 0x08: switched on, 0x01 becomes 0x09; switched off, 0x09
                    // becomes 0x01.
                    const auto mask = static_cast<uint8_t>(1u << (info.index % 8));
                    s.SharedFeatureSet =
                        static_cast<uint8_t>(v ? (s.SharedFeatureSet | mask) : (s.SharedFeatureSet & ~mask));
                }
                break;
            case SettingKind::Offset:
                s.CellOffsetTable[static_cast<std::size_t>(info.index)] = static_cast<int16_t>(v);
                break;
        }
    }
    // The lists and flags were collected in decoded form, because several share a byte, and are
    // encoded once after the loop.
    const configure::ProtectionBytes bytes = configure::EncodeProtectionSettings(protections);
    s.SharedDischargeSet = bytes.DischargeSet;
    s.SharedChargeSet = bytes.ChargeSet;
    return s;
}

image_patch::PatchResult PatchImageFileFromConfiguration(const ProgramState& base, const Configuration& file,
                                                         const std::string& inputPath, const std::string& outputPath) {
    return image_patch::PatchImageFile(WithConfiguration(base, file), inputPath, outputPath);
}

// The questions come before the work they concern: path and overwriting before the board is read,
// a partial file before it is written. A refusal at each point returns with nothing saved.
void SaveConfigurationInteractive(Services& services, Owner owner) {
    Prompts& prompts = services.Prompt;
    const std::optional<std::string> path = prompts.ChooseFileToSave(owner, kConfigurationFilter);
    if (!path) return;
    std::error_code ignored;
    if (std::filesystem::exists(*path, ignored) &&
        prompts.Ask(owner, "Configuration file " + *path + " already exists.\nDo you want to overwrite it?") !=
            Answer::Yes)
        return;
    // The same reading is used for the question and for the file, so the user agrees to exactly
    // the gaps that are saved.
    const BoardReading reading = ReadBoardConfiguration(services);
    const bool partial = !reading.Complete();
    if (partial &&
        prompts.Ask(owner,
                    "Not everything could be read from the board. Not read: " + Join(NotReadCaptions(reading.Config)) +
                        ".\nSave a partial configuration file, which lists what is missing?") != Answer::Yes)
        return;
    const SaveResult r = SaveBoardReading(reading, *path, partial);
    if (!r.Ok) {
        prompts.Tell(owner, "Error: Cannot write configuration file " + *path + ": " + r.Error);
        return;
    }
    // A successful save is announced only if there are notes to pass on.
    if (!r.Notes.empty()) {
        std::string text = "Configuration saved to " + *path + ".";
        for (const std::string& note : r.Notes) text += "\n" + note;
        prompts.Tell(owner, text);
    }
}

}  // namespace kelvaro::config
