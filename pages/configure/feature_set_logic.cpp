/*
 * Keeps one chip's FEATURESET byte in step with eight check boxes. A refresh reads the register
 * into current_ and paints the boxes; a click changes one bit of current_ without bus traffic, and
 * Write sends the byte.
 */
#include "pages/configure/feature_set_logic.h"

#include "board_writes/chip_writes.h"
#include "core/state.h"

namespace kelvaro::configure {

FeatureSetLogic::FeatureSetLogic(Services& services, FeatureSetView& view, Owner owner, DeviceIndex device)
    : services_(services), view_(view), owner_(owner), device_(device) {}

bool FeatureSetLogic::Enabled() const {
    const LinkState& link = services_.State.LinkState;
    // The companion has its own presence flag; any other device index is judged by the main
    // chip's.
    return device_ == Companion ? link.CompanionPresent != 0 : link.ChipPresent();
}

void FeatureSetLogic::StartUp() {
    if (Enabled())
        RefreshFeatures();
    else
        view_.EnableButtons(false);
}

void FeatureSetLogic::RefreshFeatures() {
    uint8_t value = 0;
    if (!services_.Board.ReadByte(device_, chip::FeatureSet, value)) {
        services_.Prompt.Tell(owner_, kFeatureSetReadFailed);
        return;
    }
    // Reached only after a good read, so a failure leaves current_, the shared copy and the boxes
    // alone.
    current_ = value;
    board_writes::KeepFeatureSet(services_.State, current_);
    ShowFeatures(current_);
}

void FeatureSetLogic::WriteFeatures() {
    board_writes::KeepFeatureSet(services_.State, current_);
    WriteFeatureSetRegister(current_);
}

void FeatureSetLogic::ResetFeatures() {
    current_ = kFeatureDefault;
    board_writes::KeepFeatureSet(services_.State, current_);
    WriteFeatureSetRegister(current_);
    ShowFeatures(current_);
}

void FeatureSetLogic::ShowFeatures(uint8_t value) {
    for (const FeatureInfo& f : kFeatures) {
        int state = (value >> f.bit) & 1;
        bits_[static_cast<size_t>(f.bit)] = state;
        view_.SetFeatureChecked(f.bit, state != 0);
    }
}

void FeatureSetLogic::CheckClicked(int bit) {
    if (bit < 0 || bit > 7) return;
    int& state = bits_[static_cast<size_t>(bit)];
    // Flips the record instead of asking the box, so bits_ must match the box before the click.
    state = !state;
    const auto mask = static_cast<uint8_t>(1u << bit);
    // With current_ at 0x41, a click on bit 2 gives mask 0x04 and 0x45; a second click returns to
    // 0x41.
    current_ = static_cast<uint8_t>(state ? (current_ | mask) : (current_ & ~mask));
}

int FeatureSetLogic::WriteFeatureSetRegister(uint8_t value) {
    return board_writes::TellFailure(services_.Prompt, owner_,
                                     board_writes::WriteFeatureSet(services_.Board, device_, value));
}

}  // namespace kelvaro::configure
