#pragma once
// Writes of the chips' protected settings, each inside the write-enable
// bracket, and the program's shared copies of them (ProgramState's
// SharedDischargeSet, SharedChargeSet and SharedFeatureSet, which the firmware
// image carries). The Configure page, its feature-set pages and the
// configuration files' Apply write through these.
#include <cstdint>

#include "board_writes/write_enable.h"
#include "link/link.h"

namespace kelvaro {
struct ProgramState;
}  // namespace kelvaro

namespace kelvaro::board_writes {

// The main chip's DISCHARGESET (05H) and CHARGESET (06H) as the shared pair.
void KeepProtections(ProgramState& state, uint8_t dischargeSet, uint8_t chargeSet);

// Keeps the pair, then writes both registers of the main chip inside one bracket.
BracketResult WriteProtections(Link& board, ProgramState& state, uint8_t dischargeSet, uint8_t chargeSet);

// A FEATURESET (07H) as the shared one. The callers decide whose: the
// feature-set pages keep the byte of the page last read or written, whichever
// chip it is; Apply keeps only the main chip's, the one the image is for.
void KeepFeatureSet(ProgramState& state, uint8_t featureSet);

// Writes one chip's FEATURESET inside its bracket; `device` is Main or Companion.
BracketResult WriteFeatureSet(Link& board, DeviceIndex device, uint8_t featureSet);

}  // namespace kelvaro::board_writes
