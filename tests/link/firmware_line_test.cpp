// The firmware line's text from the two bytes of the controller's 20H.
#include "link/firmware_line.h"

#include <gtest/gtest.h>

namespace kelvaro {
namespace {

TEST(FirmwareLine, FormatChosenByTheHighBits) {
    const struct {
        uint8_t first, second;
        const char* text;
    } cases[] = {
        {0x45, 0x03, "QV7725 Version  5. 3"},     {0x85, 0x03, "QV5532 Version  5. 3"},
        {0x05, 0x03, "QV7731 Firmware v. 5.03"},  {0x01, 0x05, "QV7731 Firmware v. 1.05"},
        {0xC5, 0x10, "QV5532 Version  5.16"},  // bit 7 wins over bit 6
        {0x3F, 0xFF, "QV7731 Firmware v.63.255"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFirmwareLine(c.first, c.second), c.text) << int(c.first);
}

}  // namespace
}  // namespace kelvaro
