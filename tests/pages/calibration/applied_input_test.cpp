#include "pages/calibration/applied_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kelvaro::calibration::ComputeOffset;
using kelvaro::calibration::FormatVolts;
using kelvaro::calibration::ParseAppliedInput;

TEST(AppliedInput, ReadsTheNumberAtTheStartOfTheText) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    const Case cases[] = {
        {"3.300", 3.3f},       {"3.3", 3.3f},         {"", 0.0f},
        {"4.2", 4.2f},         {"-0.5", -0.5f},       {"3.6V", 3.6f},
        {"  2.5", 2.5f},       {"\t+1.25x", 1.25f},   {".5", 0.5f},
        {"-.5", -0.5f},        {"1e1", 10.0f},        {"7.", 7.0f},
        {"abc", std::nullopt}, {"V3", std::nullopt},  {" ", std::nullopt},
        {"-", std::nullopt},   {".", std::nullopt},   {"+-3", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e99", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(ParseAppliedInput(c.text), c.value);
    }
}

TEST(AppliedInput, FormatsThreeDecimals) {
    EXPECT_EQ(FormatVolts(3.3f), "3.300");
    EXPECT_EQ(FormatVolts(0.0f), "0.000");
    EXPECT_EQ(FormatVolts(-0.5f), "-0.500");
    EXPECT_EQ(FormatVolts(0.0499999523f), "0.050");
    EXPECT_EQ(FormatVolts(12345.6789f), "12345.679");  // the width of four is a minimum
}

// A controller reading of n millivolts, as the measurement produces it.
float Millivolts(int n) {
    return static_cast<float>(n / 1000.0);
}

TEST(AppliedInput, OffsetCodeIsTheTruncatedSinglePrecisionDifference) {
    struct Case {
        const char* applied;
        int measuredMv;
        const char* shown;
        std::optional<int16_t> code;
    };
    const Case cases[] = {
        {"3.300", 3250, "0.050", 49},  // the float difference lies just below 0.05
        {"3.300", 3350, "-0.050", -49},         {"3.300", 3299, "0.001", 0},           {"", 3200, "-3.200", -3200},
        {"35.900", 3200, "32.700", 32700},      {"100", 3300, "96.700", std::nullopt},  // beyond 16 bits
        {"-30", 3000, "-33.000", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.applied) + " against " + std::to_string(c.measuredMv) + " mV");
        auto result = ComputeOffset(*ParseAppliedInput(c.applied), Millivolts(c.measuredMv));
        EXPECT_EQ(FormatVolts(result.offset), c.shown);
        EXPECT_EQ(result.code, c.code);
    }
}

}  // namespace
