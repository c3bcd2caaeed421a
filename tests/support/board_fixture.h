/*
 * Builds a link and its services on fakes, so logic runs without real prompts or waits. A test
 * calls Relay or Direct to fill in the link state that detection would otherwise set.
 */
#pragma once
// A fresh program state with a recording fake behind the link, for logic tests.
#include "core/state.h"
#include "link/link.h"
#include "link/services.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/recording_fake.h"

namespace kelvaro::testing {

struct FakeBoard {
    ProgramState state;
    qvio32::RecordingFake io;
    FakePrompts prompts;
    FakeSleeper sleeper;
    // Initialised from the members above, so link and then services must stay declared after them.
    Link link{io, state.LinkState, prompts};
    Services services{state, link, prompts, sleeper};

    // Sets the arrangement without running detection.
    void Relay(bool singleChip = true) {
        // Starts from defaults so that nothing from an earlier arrangement remains.
        state.LinkState = {};
        state.LinkState.AdapterOpen = 1;
        state.LinkState.RelayMode = 1;
        state.LinkState.SingleChipPack = singleChip;
        state.LinkState.TwoChipPack = !singleChip;
        state.LinkState.CompanionPresent = !singleChip;
    }
    void Direct(bool singleChip = true, bool companion = false) {
        state.LinkState = {};
        state.LinkState.AdapterOpen = 1;
        state.LinkState.SingleChipPack = singleChip;
        state.LinkState.TwoChipPack = !singleChip;
        // Set apart from the chip count, unlike in Relay.
        state.LinkState.CompanionPresent = companion;
    }
};

}  // namespace kelvaro::testing
