// The file format: the JSON text a configuration is kept as, read (with every
// refusal naming its key) and written, and saving a board's reading to a file.
#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "config/configuration.h"
#include "config/settings_internal.h"
#include "core/input_file.h"
#include "core/replacement_file.h"
#include "core/version.h"
#include "pages/configure/feature_set_logic.h"

namespace kelvaro::config {
using namespace detail;
namespace {

using Json = nlohmann::ordered_json;
using pack::ParameterDescriptor;

constexpr const char* kProgramName = "Kelvaro";
constexpr std::array<int, 2> kPartitionMax = {6, 7};  // the Pack page's lists: "0".."6", "0".."7"
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// Whole numbers print without a decimal part (5.0 gives "5"); others use the JSON library's short
// form that reads back the same (4.2 gives "4.2"). Below 1e15 the cast to long long neither
// overflows nor loses digits.
std::string FormatNumber(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return Json(v).dump();
}

// For a minimum of 0 and a maximum of 2.5 in V this gives "0 to 2.5 V", or "above 0 up to 2.5 V"
// when the minimum itself is not accepted.
std::string RangeText(const ParameterDescriptor& p) {
    std::string text = p.minExcluded ? "above " + FormatNumber(p.min) + " up to " + FormatNumber(p.max)
                                     : FormatNumber(p.min) + " to " + FormatNumber(p.max);
    if (*p.unit) text += std::string(" ") + p.unit;
    return text;
}

// Fills a LoadResult from parsed JSON. The section methods check a value before storing it, and
// the first refusal sets Error and returns false all the way up; unknown keys add a warning and
// are passed over. After a refusal the Config may be half filled, so ParseConfiguration clears it.
class Loader {
public:
    explicit Loader(LoadResult& r) : r_(r) {}

    bool Load(const Json& j) {
        if (!j.is_object()) return Fail("(top level)", "must be a JSON object");
        // Runs before the sections wherever its keys stand in the file, so a foreign or newer file
        // is refused for that reason and not for some setting it holds.
        if (!Header(j)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string& key = it.key();
            bool ok = true;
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
        const auto& values = r_.Config.Values;
        // Catches a file whose sections are missing, empty or made up of unknown keys, and an
        // offset list of nulls: these parse without error but leave Values without a single
        // setting.
        if (std::none_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); }))
            return Fail("(top level)", "holds no settings: nothing to compare or apply");
        return true;
    }

private:
    bool Fail(const std::string& key, const std::string& reason) {
        r_.Error = key + ": " + reason;
        return false;
    }
    void Unknown(std::initializer_list<std::string_view> path) {
        r_.Warnings.push_back("unknown key \"" + Path(path) + "\" ignored");
    }
    // Turns the kind and index pair into a Settings() position. A pair without a position there is
    // dropped silently.
    void Put(SettingKind kind, int index, int32_t value) {
        if (const auto i = SettingIndex(kind, index)) r_.Config.Values[*i] = value;
    }
    bool Object(const Json& j, const std::string& key) {
        return j.is_object() || Fail(key, "must be an object (\"{ ... }\")");
    }

    // Format and version are required; the identity, the stamps and the not-read list are
    // optional, and what is absent keeps its empty default, which stands for unknown. A key that
    // is present with the wrong type is refused.
    bool Header(const Json& j) {
        const auto format = j.find(kFormatKey);
        if (format == j.end()) return Fail(kFormatKey, "missing: this is not a Kelvaro configuration file");
        // The type test must come first: get_ref throws when the JSON value is not a string.
        if (!format->is_string() || format->get_ref<const std::string&>() != kFormatName)
            return Fail(kFormatKey, std::string("must be \"") + kFormatName + "\": this is another kind of file");
        const auto version = j.find(kVersionKey);
        if (version == j.end()) return Fail(kVersionKey, "missing");
        if (!version->is_number_integer()) return Fail(kVersionKey, "must be a whole number");
        // The library stores non-negative integers as unsigned. One above INT64_MAX is capped,
        // since a plain conversion would turn 18446744073709551615 into -1 and report it as no
        // version instead of as a newer one.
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
        for (const auto& [key, field] :
             {std::pair{kProgramKey, &Configuration::Program}, std::pair{kSavedKey, &Configuration::Saved}}) {
            const auto it = j.find(key);
            if (it == j.end()) continue;
            if (!it->is_string()) return Fail(key, "must be a text");
            r_.Config.*field = it->get<std::string>();
        }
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
        if (!r_.Config.NotRead.empty())
            r_.Warnings.push_back("the file was saved from an incomplete reading; missing: " +
                                  JoinKeys(r_.Config.NotRead));
        return true;
    }

    bool Parameters(const Json& j) {
        if (!Object(j, kParametersKey)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            const ParameterDescriptor* p = pack::FindParameter(it.key());
            // The partition byte is among the parameters but has its own section, so here its name
            // counts as unknown.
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
            if (p->conversion == pack::Conversion::Int && v != std::floor(v))
                return Fail(Path({key, kValueKey}), "must be a whole number");
            // An empty count is treated as a value outside the parameter's range; the message
            // gives the parameter's own wording, if it has one, and then the accepted range.
            const std::optional<int64_t> count = pack::CountFromUnits(*p, v);
            if (!count) {
                std::string reason = *p->rangeMessage ? std::string(p->rangeMessage) + " " : std::string();
                return Fail(Path({key, kValueKey}), reason + "(accepted: " + RangeText(*p) + ")");
            }
            // The unit may be left out, but a given one must match exactly: values are not
            // converted between units, so a number meant as mV must not be taken as V.
            for (auto f = e.begin(); f != e.end(); ++f) {
                if (f.key() == kValueKey) continue;
                if (f.key() != kUnitKey) {
                    Unknown({key, f.key()});
                    continue;
                }
                if (!f->is_string() || f->get_ref<const std::string&>() != p->unit)
                    return Fail(Path({key, kUnitKey}), std::string("must be \"") + p->unit + "\"");
            }
            // The setting's index is the descriptor's distance from the start of the table, which
            // needs FindParameter to return a pointer into that same table.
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
            // Negative integers are stored as signed and the rest as unsigned, and both are tested
            // in their own type: -1 fails the signed test, and a huge number fails the unsigned
            // one without wrapping. 7 is refused for the main chip (limit 6) and taken for the
            // companion (limit 7).
            const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(max)
                                                       : it->get<int64_t>() >= 0 && it->get<int64_t>() <= max;
            if (!fits) return Fail(key, "must be a partition from 0 to " + std::to_string(max));
            Put(SettingKind::Partition, chip, static_cast<int32_t>(it->get<int64_t>()));
        }
        return true;
    }

    // Finds the item whose text equals the JSON string and stores its position, so the file keeps
    // readable choices instead of list indexes. The choices string grows along the way and is
    // complete just when nothing matched, which is when the error needs it.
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

    // A row is found by its caption and its fields are taken one by one, so a file may give a
    // threshold without the timeout or the flag; a field left out stays empty.
    bool Protections(const Json& j) {
        if (!Object(j, kProtectionsKey)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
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
                // The index packs chip and bit: bit 3 of the companion is 1 * 8 + 3 = 11, which
                // SerializeConfiguration splits again with 11 / 8 = 1 and 11 % 8 = 3.
                Put(SettingKind::Feature, chip * 8 + feature->bit, f->get<bool>() ? 1 : 0);
            }
        }
        return true;
    }

    // The place in the list decides which offset an entry sets. A null keeps a place without a
    // value, and a list shorter than kCellOffsetCount leaves the remaining offsets out.
    bool Offsets(const Json& j) {
        if (!j.is_array()) return Fail(kOffsetsKey, "must be a list (\"[ ... ]\") of millivolts");
        if (j.size() > static_cast<std::size_t>(kCellOffsetCount))
            return Fail(kOffsetsKey, "has " + std::to_string(j.size()) + " entries; there are " +
                                         std::to_string(kCellOffsetCount) + " offsets");
        for (std::size_t i = 0; i < j.size(); ++i) {
            const Json& v = j[i];
            if (v.is_null()) continue;  // left out
            // Messages count entries from 1 while the setting index counts from 0: a bad third
            // entry has i = 2 and is named 3.
            const std::string key = Path({kOffsetsKey, std::to_string(i + 1)});
            if (!v.is_number_integer()) return Fail(key, "must be a whole number of millivolts");
            const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= INT16_MAX
                                                     : v.get<int64_t>() >= INT16_MIN && v.get<int64_t>() <= INT16_MAX;
            if (!fits) return Fail(key, "must be from -32768 to 32767 mV");
            Put(SettingKind::Offset, static_cast<int>(i), static_cast<int32_t>(v.get<int64_t>()));
        }
        return true;
    }

    LoadResult& r_;
};

// The time now as ISO 8601 in UTC, to the second.
std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = {};
    // The text needs 20 characters and a terminator, well within 32. If either call fails the
    // result is empty, and SerializeConfiguration then leaves the time out.
    if (!gmtime_r(&now, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
    return text;
}

// The paths of the keys in a JSON text that repeat a key of the same object,
// in the order they appear: the library would keep one of them silently.
class DuplicateKeys {
public:
    // Called by the parser at its events. It just watches: returning true keeps the element, so
    // the parsed document is the same as without it.
    bool operator()(int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                // ChildName runs before the new frame is pushed, so it names the object or list
                // from its parent, and for a list parent it advances the count.
                frames_.push_back({event == Json::parse_event_t::array_start, ChildName(), {}, 0, {}});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!frames_.empty()) frames_.pop_back();
                break;
            case Json::parse_event_t::key: {
                Frame& f = frames_.back();
                f.lastKey = parsed.get<std::string>();
                if (!f.keys.insert(f.lastKey).second && first.empty()) first = PathTo(f.lastKey);
                break;
            }
            case Json::parse_event_t::value:
                // Called for its effect, not its result: a plain value in a list must advance the
                // count too. In [5, {...}] the object is then named "2".
                ChildName();
                break;
        }
        return true;
    }
    std::string first;  // "" when no key repeats

private:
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
    std::string PathTo(const std::string& key) const {
        std::string out;
        // Frame 0 is the top-level object, which has no name. A repeated "value" inside a
        // parameter gives, for example, "firmware parameters / OVTripLevel / value".
        for (std::size_t i = 1; i < frames_.size(); ++i) out += frames_[i].name + " / ";
        return out + key;
    }
    std::vector<Frame> frames_;
};

}  // namespace

// Empty header fields are left out instead of written as "", so loading gives back the same
// unknown state. The ordered JSON type keeps keys as inserted, so the order of the statements here
// is the order in the file.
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
                // With a factor of 1 the count is the value already, and writing it as an integer
                // avoids a decimal part; other counts are converted to the unit that Parameters
                // converts back from.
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
                // The setting carries a list or flag index, not its row, so the rows are searched
                // for the one using it. Subscripting creates the row's object with its first field
                // and adds later fields to it.
                for (const ProtectionRow& row : kRows) {
                    if (s.kind == SettingKind::ProtectionFlag) {
                        if (static_cast<int>(row.noAuto) == s.index) protections[row.caption][kNoAutoKey] = v != 0;
                    } else if (static_cast<int>(row.threshold) == s.index) {
                        // The text written must equal one of the list's items, because ListItem
                        // accepts nothing else when the file is loaded.
                        protections[row.caption][kThresholdKey] = FormatSetting(s, v);
                    } else if (static_cast<int>(row.timeout) == s.index) {
                        protections[row.caption][kTimeoutKey] = FormatSetting(s, v);
                    }
                }
                break;
            case SettingKind::Feature: {
                const int bit = s.index % 8;
                for (const configure::FeatureInfo& f : configure::kFeatures)
                    if (f.bit == bit) features[kChipNames[static_cast<std::size_t>(s.index / 8)]][f.caption] = v != 0;
                break;
            }
            // Entries are stored by place, so gaps are filled with null: a single value 5 at index
            // 2 gives [null, null, 5]. This needs Settings() to give the offsets in rising index
            // order; a lower index coming later would be appended at the wrong place.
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

// Works in three steps, and a failure in one ends the load: JSON syntax, repeated keys, then the
// content through Loader. Only the last adds warnings or fills Config.
LoadResult ParseConfiguration(std::string_view text) {
    LoadResult r;
    Json j;
    DuplicateKeys duplicates;
    try {
        // std::ref is needed because the parser copies its callback: without it `first` would be
        // set in the copy and stay empty here.
        j = Json::parse(text.begin(), text.end(), std::ref(duplicates));
    } catch (const Json::exception& e) {
        // The library's message after its "[json.exception...] " tag.
        std::string what = e.what();
        if (const auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
        r.Error = "not a JSON file (" + what + ")";
        return r;
    }
    if (!duplicates.first.empty()) {
        r.Error = duplicates.first + ": given more than once";
        return r;
    }
    if (!Loader(r).Load(j)) {
        // A refused file yields its error alone: settings stored before the failing key must not
        // be taken for a usable configuration.
        r.Config = {};
        r.Warnings.clear();
        return r;
    }
    r.Ok = true;
    return r;
}

LoadResult LoadConfigurationFile(const std::string& path) {
    LoadResult r;
    std::string text;
    InputFileError error;
    // Only a regular file of a configuration's size: a FIFO or a device would hold the window.
    if (!ReadInputFile(path, kMaxFileSize, text, error)) {
        r.Error = error.Problem == InputProblem::Missing ? "it cannot be opened" : "it " + error.Text;
        return r;
    }
    return ParseConfiguration(text);
}

SaveResult SaveBoardReading(const BoardReading& reading, const std::string& path, bool partial) {
    SaveResult r;
    r.Notes = reading.Notes;
    r.NotRead = NotReadCaptions(reading.Config);
    // An incomplete reading stops here unless the caller agreed to a partial file, and an existing
    // file is left as it was.
    if (!reading.Complete() && !partial) {
        r.Error =
            "not everything could be read from the board, so nothing was saved (not read: " + Join(r.NotRead) + ")";
        return r;
    }
    // The stamps go on a copy, so the reading stays as it came from the board. NotRead travels
    // along in it and ends up listed in the file.
    Configuration config = reading.Config;
    config.Program = std::string(kProgramName) + " " + kPackageVersion;
    config.Saved = NowUtc();
    r.Program = config.Program;
    r.Saved = config.Saved;
    std::string reason;
    if (!ReplaceFileContents(path, SerializeConfiguration(config), &reason)) {
        r.Error = "it cannot be written: " + reason;
        return r;
    }
    r.Ok = true;
    return r;
}

SaveResult SaveConfigurationFile(Services& services, const std::string& path, bool partial) {
    return SaveBoardReading(ReadBoardConfiguration(services), path, partial);
}

// Asks for the file first and reads the board after, so a cancelled or declined choice costs no
// board access.
void SaveConfigurationInteractive(Services& services, Owner owner) {
    Prompts& prompts = services.Prompt;
    const std::optional<std::string> path = prompts.ChooseFileToSave(owner, kConfigurationFilter);
    if (!path) return;
    // With an error code, exists does not throw; a path that cannot be examined counts as absent,
    // and a write that fails then reports the trouble.
    std::error_code ignored;
    if (std::filesystem::exists(*path, ignored) &&
        prompts.Ask(owner, "Configuration file " + *path + " already exists.\nDo you want to overwrite it?") !=
            Answer::Yes)
        return;
    const BoardReading reading = ReadBoardConfiguration(services);
    const bool partial = !reading.Complete();
    if (partial &&
        prompts.Ask(owner,
                    "Not everything could be read from the board. Not read: " + Join(NotReadCaptions(reading.Config)) +
                        ".\nSave a partial configuration file, which lists what is missing?") != Answer::Yes)
        return;
    // Saves the reading the question was about, not a new one, so the file lacks just what the
    // user was told. `partial` is true here only after a Yes.
    const SaveResult r = SaveBoardReading(reading, *path, partial);
    if (!r.Ok) {
        prompts.Tell(owner, "Error: Cannot write configuration file " + *path + ": " + r.Error);
        return;
    }
    if (!r.Notes.empty()) {
        std::string text = "Configuration saved to " + *path + ".";
        for (const std::string& note : r.Notes) text += "\n" + note;
        prompts.Tell(owner, text);
    }
}

}  // namespace kelvaro::config
