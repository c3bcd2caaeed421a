/*
 * Runs RegisterAccess on a fake board and a fake view, so both the selections and the chip's
 * presence can be set freely. One test covers the refusals before a read or write, the other the
 * state that Init leaves in the view.
 */
#include "app/register_access.h"

#include <gtest/gtest.h>

#include "tests/support/board_fixture.h"

namespace {

// A view whose lists may have no selection, which the window never allows.
struct FakeView final : kelvaro::RegisterAccessView {
    int device = 0, address = 0;
    std::string contents = "7";
    bool enabled = true;
    int DeviceSelection() const override { return device; }
    int AddressSelection() const override { return address; }
    std::string ContentsText() const override { return contents; }
    void SetContentsText(const std::string& text) override { contents = text; }
    void SelectFirstItems() override { device = address = 0; }
    void EnableButtons(bool enable) override { enabled = enable; }
};

// The device is checked before the address: with both at -1, only the device message appears.
TEST(RegisterAccess, MissingSelectionsAreReportedAndNothingIsSent) {
    struct Case {
        int device, address;
        const char* message;
    } cases[] = {{-1, 3, "Please pick a device"}, {-1, -1, "Please pick a device"}, {0, -1, "Please pick an address"}};
    for (const Case& c : cases) {
        for (bool write : {false, true}) {
            kelvaro::testing::FakeBoard b;
            b.Direct();
            FakeView view;
            view.device = c.device;
            view.address = c.address;
            // Board, view and panel are new for each case and direction, so the message list must
            // hold exactly one entry and the "7" in the contents can only be the view's starting
            // text.
            kelvaro::RegisterAccess panel(b.link, b.prompts, view, nullptr);
            write ? panel.Write() : panel.Read();
            EXPECT_TRUE(b.io.Calls().empty());
            EXPECT_EQ(b.prompts.Messages(), std::vector<std::string>{c.message});
            EXPECT_EQ(view.contents, "7");
        }
    }
}

TEST(RegisterAccess, InitSelectsFirstItemsAndDisablesWithoutAChip) {
    for (bool chip : {true, false}) {
        kelvaro::testing::FakeBoard b;
        b.Direct();
        if (!chip) b.state.LinkState.SingleChipPack = 0;
        FakeView view;
        // Starting from -1 makes the 0 expected below proof that Init made the selection, with or
        // without a chip.
        view.device = view.address = -1;
        kelvaro::RegisterAccess panel(b.link, b.prompts, view, nullptr);
        panel.Init();
        EXPECT_EQ(view.device, 0);
        EXPECT_EQ(view.address, 0);
        EXPECT_EQ(view.enabled, chip);
    }
}

}  // namespace
