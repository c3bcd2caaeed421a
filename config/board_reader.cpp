// The board reader: a configuration's settings as the board holds them, read
// as the pages read them; the board's identity; what it does not offer.
#include "config/board_reader.h"

#include <algorithm>

#include "config/settings_internal.h"
#include "link/firmware_line.h"
#include "link/registers.h"
#include "pages/configure/feature_set_logic.h"

namespace kelvaro::config {
namespace detail {

using pack::ParameterDescriptor;

// Without `wanted_` this is a full reading: the identity, then whatever settings the arrangement
// and the chips found allow. With it, only marked settings are read. A failed read does not stop
// the rest: the value stays empty and goes through Missing().
void BoardReader::ReadAll() {
    const LinkState& link = s_.State.LinkState;
    const bool relay = link.RelayMode != 0;
    const auto& settings = Settings();
    if (!wanted_) {
        c_.Arrangement = relay ? kRelay : kDirect;
        c_.Pack = link.TwoChipPack ? kTwoChip : link.SingleChipPack ? kSingleChip : "";
        c_.Companion = link.CompanionPresent != 0;
        // The version is the one part of the identity fetched from the board here; the others come
        // from the link state. If the read fails, Firmware stays empty and its key goes to
        // NotRead.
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
        // Left out without Missing(), so the setting counts as not offered by this board rather
        // than as a failed read.
        if (!relay && p.group != pack::ParameterGroup::PowerManagement) continue;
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
    // A silent companion on a two-chip pack is a failed reading, so its features go to NotRead;
    // otherwise an absent companion gets neither note nor entry.
    if (link.CompanionPresent) {
        if (WantedChip(1)) ReadFeatures(1);
    } else if (!wanted_ && link.TwoChipPack) {
        Note("The QV5533 does not answer: its feature set cannot be read.");
        MissingAll([](const SettingInfo& s) { return s.kind == SettingKind::Feature && s.index / 8 == 1; });
    }
    // Offsets are copied from the program's own table, so no board read can fail here.
    for (std::size_t i = 0; i < settings.size(); ++i)
        if (settings[i].kind == SettingKind::Offset && Wanted(i))
            c_.Values[i] = s_.State.CellOffsetTable[static_cast<std::size_t>(settings[i].index)];
}

bool BoardReader::WantedAny(SettingKind kind) const {
    const auto& settings = Settings();
    for (std::size_t i = 0; i < settings.size(); ++i)
        if (settings[i].kind == kind && Wanted(i)) return true;
    return false;
}
// A Feature index is chip * 8 + bit, so dividing by 8 gives the chip: index 11 is bit 3 of chip 1,
// the companion.
bool BoardReader::WantedChip(int chip) const {
    const auto& settings = Settings();
    for (std::size_t i = 0; i < settings.size(); ++i)
        if (settings[i].kind == SettingKind::Feature && settings[i].index / 8 == chip && Wanted(i)) return true;
    return false;
}

// A value whose kind and index have no entry in Settings() is dropped silently.
void BoardReader::Put(SettingKind kind, int index, int32_t value) {
    if (const auto i = SettingIndex(kind, index)) c_.Values[*i] = value;
}

// A reading of marked settings leaves NotRead alone; there the empty value itself tells the caller
// that nothing came.
void BoardReader::Missing(std::size_t i) {
    if (!wanted_) c_.NotRead.push_back(Settings()[i].key);
}

// A pack without a companion has no companion partition: the nibble is kept, not shown.
void BoardReader::ReadPartitions() {
    const bool twoChip = s_.State.LinkState.TwoChipPack != 0;
    uint8_t byte = 0;
    if (!s_.Board.ReadByte(Controller, ctrl::CellPartition, byte)) {
        MissingAll(
            [twoChip](const SettingInfo& s) { return s.kind == SettingKind::Partition && (s.index == 0 || twoChip); });
        return;
    }
    // The whole byte is kept so that both halves remain known even when the companion's is not put
    // into Values.
    c_.PartitionByte = byte;
    Put(SettingKind::Partition, 0, ctrl::MainPartitionOf(byte));
    if (twoChip) Put(SettingKind::Partition, 1, ctrl::CompanionPartitionOf(byte));
}

void BoardReader::ReadProtections() {
    uint8_t d = 0, c = 0;
    // The two registers are decoded together, so if either read fails all the lists and flags are
    // marked missing, even if the other byte arrived.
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

void BoardReader::ReadFeatures(int chipIndex) {
    uint8_t v = 0;
    if (!s_.Board.ReadByte(chipIndex == 0 ? Main : Companion, chip::FeatureSet, v)) {
        MissingAll(
            [chipIndex](const SettingInfo& s) { return s.kind == SettingKind::Feature && s.index / 8 == chipIndex; });
        return;
    }
    // One byte holds a chip's features: with v = 0x05, bit 2 gives (0x05 >> 2) & 1 = 1 and bit 1
    // gives 0.
    for (const configure::FeatureInfo& f : configure::kFeatures)
        Put(SettingKind::Feature, chipIndex * 8 + f.bit, (v >> f.bit) & 1);
}

}  // namespace detail

using namespace detail;

// The firmware version has no entry in Settings(), so its key is looked up apart. Captions follow
// the order of Settings(), and a key that matches none adds nothing.
std::vector<std::string> NotReadCaptions(const Configuration& config) {
    std::vector<std::string> captions;
    if (std::find(config.NotRead.begin(), config.NotRead.end(), kFirmwareKey) != config.NotRead.end())
        captions.push_back("the firmware version");
    for (const SettingInfo& s : Settings())
        if (std::find(config.NotRead.begin(), config.NotRead.end(), s.key) != config.NotRead.end())
            captions.push_back(s.caption);
    return captions;
}

BoardReading ReadBoardConfiguration(Services& services) {
    BoardReading r;
    BoardReader(services, r.Config, nullptr, &r.Notes).ReadAll();
    return r;
}

}  // namespace kelvaro::config
