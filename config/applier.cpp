// The applier: writes a file's settings that differ from the board's, as the
// pages write them, keeps what the pages keep, and reads the written ones back.
#include <algorithm>

#include "board_writes/chip_writes.h"
#include "board_writes/controller_writes.h"
#include "config/board_reader.h"
#include "config/configuration.h"
#include "config/settings_internal.h"
#include "link/registers.h"
#include "pages/configure/feature_set_logic.h"
#include "pages/pack/pack_messages.h"

namespace kelvaro::config {
using namespace detail;
namespace {

using pack::ParameterDescriptor;

// One object serves one apply. Run sorts out what cannot be compared, groups the differing
// settings into units that must be written together, writes unit by unit until one fails, then
// reads back what was written. Settings are addressed throughout by their index in Settings(),
// which the value lists of both configurations and written_ share.
class Applier {
public:
    Applier(Services& s, const Configuration& board, const Configuration& file, ApplyReport& r)
        : s_(s), board_(board), file_(file), r_(r), written_(Settings().size(), false) {}

    void Run() {
        const auto& settings = Settings();
        for (std::size_t i = 0; i < settings.size(); ++i) {
            // What passes this line is named by the file but cannot be compared with the board. If
            // the pack has the setting and the reading listed it as failed, it goes to NotRead and
            // spoils Ok; otherwise it goes to Skipped, which does not.
            if (!file_.Values[i] || (board_.Values[i] && OnThisPack(i))) continue;
            const bool notRead = OnThisPack(i) && std::find(board_.NotRead.begin(), board_.NotRead.end(),
                                                            settings[i].key) != board_.NotRead.end();
            (notRead ? r_.NotRead : r_.Skipped).push_back(settings[i].caption);
        }
        // Units in writing order: each parameter, the partition byte, the two
        // protection registers together, each chip's feature set, the offsets.
        std::vector<std::vector<std::size_t>> units;
        std::vector<std::size_t> partition, protections, features[2];
        for (std::size_t i = 0; i < settings.size(); ++i) {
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
                    // A feature's index holds chip and bit together: index 11 gives 11 / 8 = 1,
                    // the companion, and bit 3.
                    features[settings[i].index / 8].push_back(i);
                    break;
            }
        }
        // Offsets last, after the board's units.
        std::vector<std::vector<std::size_t>> ordered;
        for (const auto& u : units)
            if (settings[u[0]].kind == SettingKind::Parameter) ordered.push_back(u);
        // An empty group makes no unit, so a register with no differing setting is not written at
        // all.
        for (const auto* group : {&partition, &protections, &features[0], &features[1]})
            if (!group->empty()) ordered.push_back(*group);
        for (const auto& u : units)
            if (settings[u[0]].kind == SettingKind::Offset) ordered.push_back(u);

        // The first failure ends the writing. With five units and the third failing, units one and
        // two stay in Written and units three to five go to NotWritten.
        for (std::size_t n = 0; n < ordered.size(); ++n) {
            const std::vector<std::size_t>& unit = ordered[n];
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
        // Runs after a failure too, because the units before it did reach their destination and
        // still need checking.
        ReadBack();
        r_.Ok = r_.Failure.empty() && r_.NotTaken.empty() && r_.NotRead.empty();
    }

private:
    // The pack itself, not the reading, says whether it has a companion: its
    // partition belongs to a two-chip pack, its feature set to one that answers.
    bool OnThisPack(std::size_t i) const {
        // On a two-chip pack whose companion is silent, the companion's partition still counts as
        // present while its feature set does not.
        const SettingInfo& s = Settings()[i];
        if (!IsCompanionSetting(s)) return true;
        const LinkState& link = s_.State.LinkState;
        return s.kind == SettingKind::Partition ? link.TwoChipPack != 0 : link.CompanionPresent != 0;
    }
    // A value missing on either side is not a difference, so it starts no write by itself.
    bool Differs(std::size_t i) const {
        return OnThisPack(i) && file_.Values[i] && board_.Values[i] && *file_.Values[i] != *board_.Values[i];
    }
    // The value to write for a setting: the file's, else the board's, else 0. The fallback matters
    // where several settings share a register, since the ones the file leaves out must go back
    // unchanged.
    int32_t Target(std::size_t i) const {
        if (!OnThisPack(i)) {
            // Written back as the board holds it (only the partition byte carries one).
            if (Settings()[i].kind == SettingKind::Partition && board_.PartitionByte)
                return ctrl::CompanionPartitionOf(*board_.PartitionByte);
            return board_.Values[i].value_or(0);
        }
        return file_.Values[i] ? *file_.Values[i] : board_.Values[i].value_or(0);
    }
    // Gives 0 for a pair the settings table does not hold, so the callers can loop over whole
    // lists without checking each entry.
    int32_t Target(SettingKind kind, int index) const {
        const auto i = SettingIndex(kind, index);
        return i ? Target(*i) : 0;
    }
    // Returns false so that a write can end in "|| Fail(...)". It overwrites an earlier text,
    // which is fine while Run stops at the first failure.
    bool Fail(const std::string& text) {
        r_.Failure = text;
        return false;
    }

    // The first setting can choose the write for the whole unit because only the two protection
    // kinds mix, and both lead to the same call. The grouped writes gather their values through
    // Target, not from the unit's list.
    bool WriteUnit(const std::vector<std::size_t>& unit) {
        const SettingInfo& first = Settings()[unit[0]];
        switch (first.kind) {
            case SettingKind::Parameter:
                return WriteParameter(ParameterOf(first), Target(unit[0]));
            case SettingKind::Offset:
                // An offset is passed to the program state alone, without the board, so this unit
                // has no failure to report.
                board_writes::KeepOffset(s_.State, first.index, static_cast<int16_t>(Target(unit[0])));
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
        pack::StoreCount(s_.State.FirmwareParameters, p, count);
        return board_writes::WriteParameter(s_.Board, p.reg, p.width, count) || Fail(p.failMessage);
    }

    // Both partitions go out in one call even when one differs. If the file changes the main one
    // to 6 and the board's companion one is 4, the pair written is 6 and 4.
    bool WritePartition() {
        const int main = Target(SettingKind::Partition, 0);
        const int companion = Target(SettingKind::Partition, 1);
        switch (board_writes::WritePartition(s_.Board, s_.State, main, companion)) {
            case board_writes::PartitionWrite::Written:
                return true;
            case board_writes::PartitionWrite::ZeroPair:
                // The Pack page never writes this pair either, though it says nothing.
                return Fail("A cell partition of 0 and 0 is not written.");
            case board_writes::PartitionWrite::Failed:
                break;
        }
        return Fail(pack::msg::WriteCellPartitionFailed);
    }

    // BracketFailure gives null for success; any other result is the text to report.
    bool Bracket(board_writes::BracketResult result) {
        const char* failure = board_writes::BracketFailure(result);
        return !failure || Fail(failure);
    }

    // As the Configure page's Write: both registers inside one bracket.
    bool WriteProtections() {
        // Every list and flag is filled in, not just the differing ones, because the encoding
        // produces both registers whole.
        configure::ProtectionSettings settings;
        for (const configure::ProtectionListInfo& info : configure::kProtectionLists)
            SettingOf(settings, info.list) = Target(SettingKind::ProtectionList, static_cast<int>(info.list));
        for (int f = 0; f < configure::kProtectionFlagCount; ++f)
            SettingOf(settings, static_cast<configure::ProtectionFlag>(f)) = Target(SettingKind::ProtectionFlag, f);
        const configure::ProtectionBytes bytes = configure::EncodeProtectionSettings(settings);
        return Bracket(board_writes::WriteProtections(s_.Board, s_.State, bytes.DischargeSet, bytes.ChargeSet));
    }

    // Builds the chip's whole byte from all feature bits. If the board has bits 0 and 5 set (0x21)
    // and the file only turns bit 3 on, the value is 0x29.
    bool WriteFeatures(int chipIndex) {
        uint8_t value = 0;
        for (const configure::FeatureInfo& f : configure::kFeatures)
            if (Target(SettingKind::Feature, chipIndex * 8 + f.bit)) value |= static_cast<uint8_t>(1u << f.bit);
        // The firmware image carries the main chip's feature set.
        if (chipIndex == 0) board_writes::KeepFeatureSet(s_.State, value);
        return Bracket(board_writes::WriteFeatureSet(s_.Board, chipIndex == 0 ? Main : Companion, value));
    }

    // An empty reading also compares unequal to the target, so a written setting that cannot be
    // read back lands in NotTaken just like one that came back with another value.
    void ReadBack() {
        Configuration now;
        BoardReader(s_, now, &written_, nullptr).ReadAll();
        const auto& settings = Settings();
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (written_[i] && now.Values[i] != Target(i)) r_.NotTaken.push_back(settings[i].caption);
    }

    Services& s_;
    // The reading from before the writing. Target falls back on it during ReadBack as well, so it
    // must stay unchanged for the whole run.
    const Configuration& board_;
    const Configuration& file_;
    ApplyReport& r_;
    std::vector<bool> written_;
};

}  // namespace

// The values in board decide what is written, so they should be a current reading of the board
// behind services. A mismatch without force returns before any write; with force the mismatches
// stay in the report for DescribeApply to mention.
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

std::string DescribeApply(const ApplyReport& r) {
    if (r.Refused)
        return "The file was read from another kind of board; nothing was written.\n" +
               Join(r.Identity.Mismatches, "\n");
    std::vector<std::string> lines;
    if (!r.Identity.Matches())
        lines.push_back("Applied although the file was read from another kind of board (" +
                        Join(r.Identity.Mismatches, "; ") + ").");
    if (!r.Failure.empty()) lines.push_back(r.Failure);
    // With nothing written and no failure, the board is said to match only if no setting went
    // unread.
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

}  // namespace kelvaro::config
