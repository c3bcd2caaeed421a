/*
 * Checks how scanned field text becomes a scaled integer count, and how integers are formatted as
 * text.
 */
#include "pages/pack/field_number.h"

#include <gtest/gtest.h>

namespace kelvaro::pack {
namespace {

// The expected counts are the nearest integers: 0.04 x 20 is 0.8 and gives 1, 0.02 x 20 is 0.4 and
// gives 0.
TEST(ToCount, TruncatesTheSinglePrecisionValue) {
    struct Case {
        const char* text;
        double factor;
        int64_t count;
    } cases[] = {
        {"2.55", 10, 25},  // single-precision 2.55 lies just below it
        {"4.2", 100, 420}, {"25.5", 100, 2550}, {"0.05", 20, 1},     {"12.75", 20, 255},
        {"0.04", 20, 1},   {"0.02", 20, 0},     {"65535", 1, 65535},
    };
    for (const Case& c : cases) {
        const ScannedFloat t = ScanFloat(c.text);
        ASSERT_EQ(t.kind, Scanned::Number);
        EXPECT_EQ(ToCount(t.value, c.factor), c.count) << c.text << " x " << c.factor;
    }
}

TEST(FormatInt, PrintfStyle) {
    EXPECT_EQ(FormatInt(-10), "-10");
    EXPECT_EQ(FormatInt(65535), "65535");
}

}  // namespace
}  // namespace kelvaro::pack
