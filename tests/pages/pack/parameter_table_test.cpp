/*
 * Checks the parameter table for consistency with itself, with the page's fields and with the
 * image's parameter block, then checks the unit conversions built on its rows. The first two tests
 * walk the whole table and count how often each field or block byte is claimed, so gaps and
 * duplicates both show. The last one looks rows up by name and converts sample values.
 */
#include "pages/pack/parameter_table.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "image_patch/image_patch.h"

namespace kelvaro::pack {
namespace {

TEST(ParameterTable, EveryFieldHasOneDescriptionAndNamesAreUnique) {
    std::array<int, kPackFieldCount> perField{};
    std::set<std::string> names;
    std::set<uint16_t> registers;
    for (const ParameterDescriptor& p : ParameterTable()) {
        if (p.field != kNoField) ++perField[static_cast<size_t>(p.field)];
        EXPECT_TRUE(names.insert(p.name).second) << p.name;
        EXPECT_TRUE(registers.insert(p.reg).second) << p.name;
        // Compares addresses, so the lookup must return the table's own row and not a copy.
        EXPECT_EQ(FindParameter(p.name), &p);
        EXPECT_TRUE(p.width == 1 || p.width == 2) << p.name;
        // A kept value's type must match the register it travels in.
        if (p.slot.Kept()) {
            // One-byte registers pair with the u8 slot in both directions; a two-byte row must
            // leave it null.
            EXPECT_EQ(p.width == 1, p.slot.u8 != nullptr) << p.name;
        }
        if (p.slot.s16) {
            EXPECT_TRUE(p.isSigned) << p.name;
        }
        // Group members are shown in a field; the rest are not.
        EXPECT_EQ(p.group == ParameterGroup::None, p.field == kNoField) << p.name;
    }
    for (int f = 0; f < kPackFieldCount; ++f) {
        EXPECT_EQ(perField[static_cast<size_t>(f)], 1) << "field " << f;
        EXPECT_EQ(ParameterOf(static_cast<PackField>(f)).field, f);
    }
    EXPECT_EQ(FindParameter("NoSuchParameter"), nullptr);
}

TEST(ParameterTable, ImagePlacesCoverTheParameterBlockOnce) {
    constexpr size_t kBlock = image_patch::kParameterBlockFirstSize + image_patch::kParameterBlockSecondSize;
    std::array<int, kBlock> uses{};
    const auto mark = [&uses](size_t at, size_t width) {
        // at() throws when a place runs past the end of the block, so a bad offset fails the test
        // instead of writing outside the array.
        for (size_t i = at; i < at + width; ++i) ++uses.at(i);
    };
    // The cell offsets and the three set bytes have no table row, so they are marked by hand.
    mark(0, 2 * kCellOffsetCount);
    mark(image_patch::kImageChargeSetOffset, 1);
    mark(image_patch::kImageDischargeSetOffset, 1);
    mark(image_patch::kImageFeatureSetOffset, 1);
    for (const ParameterDescriptor& p : ParameterTable()) {
        EXPECT_EQ(p.imageOffset != kNotInImage, p.slot.Kept()) << p.name;
        if (p.imageOffset != kNotInImage) mark(static_cast<size_t>(p.imageOffset), p.width);
    }
    // 0 means a byte nobody fills, 2 or more means overlapping places.
    for (size_t i = 0; i < kBlock; ++i) EXPECT_EQ(uses[i], 1) << "block byte " << i;
}

TEST(ParameterTable, UnitsConvertAsTheFieldsDo) {
    struct Case {
        const char* name;
        double units;
        std::optional<int64_t> count;
        const char* shown;
    };
    // 4.2 at 0.01 a count is 420. 2.55 at 0.1 a count keeps 25 and reads back as "2.5". At 0.05 a
    // count, 12.8 would need 256, which is refused.
    const Case cases[] = {
        {"OVTripLevel", 4.2, 420, "4.20"},
        {"OVTripLevel", 25.6, std::nullopt, ""},
        {"UVTripLevel", 2.55, 25, "2.5"},
        {"CellScanDelay", 5.85, 117, "5.85"},
        {"CellScanDelay", 12.8, std::nullopt, ""},
        {"CBOnTime", 0, std::nullopt, ""},
        {"CBUnderTemp", -10, -10, "-10"},
        {"xTempLowerLimit", 301, std::nullopt, ""},
        {"CB_MAXCELLNUM", 6, 6, "6"},
        {"PowerManagementOnTime", 16, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const ParameterDescriptor* p = FindParameter(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(CountFromUnits(*p, c.units), c.count) << c.name << " " << c.units;
        if (c.count) {
            EXPECT_EQ(FormatCount(*p, static_cast<int32_t>(*c.count)), c.shown) << c.name;
        }
    }
}

}  // namespace
}  // namespace kelvaro::pack
