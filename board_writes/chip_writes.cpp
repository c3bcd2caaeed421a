/*
 * The Write functions give WriteEnabled the register values and the matching enable bits, while
 * the Keep functions only store into ProgramState. WriteFeatureSet takes no state, so keeping its
 * byte is a separate KeepFeatureSet call.
 */
#include "board_writes/chip_writes.h"

#include "core/state.h"
#include "link/registers.h"

namespace kelvaro::board_writes {

void KeepProtections(ProgramState& state, uint8_t dischargeSet, uint8_t chargeSet) {
    state.SharedDischargeSet = dischargeSet;
    state.SharedChargeSet = chargeSet;
}

BracketResult WriteProtections(Link& board, ProgramState& state, uint8_t dischargeSet, uint8_t chargeSet) {
    // The pair is stored first, so it holds the requested values even when the bracket fails.
    KeepProtections(state, dischargeSet, chargeSet);
    return WriteEnabled(board, Main, chip::WriteEnable_ProtectionSets,
                        {{chip::DischargeSet, dischargeSet}, {chip::ChargeSet, chargeSet}});
}

void KeepFeatureSet(ProgramState& state, uint8_t featureSet) {
    state.SharedFeatureSet = featureSet;
}

BracketResult WriteFeatureSet(Link& board, DeviceIndex device, uint8_t featureSet) {
    return WriteEnabled(board, device, chip::WriteEnable_FeatureSet, {{chip::FeatureSet, featureSet}});
}

}  // namespace kelvaro::board_writes
