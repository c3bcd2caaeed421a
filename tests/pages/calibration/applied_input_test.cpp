/*
 * Follows an applied voltage from typed text to the offset code. Two functions read the text:
 * ParseAppliedInput accepts a number at its start and takes empty text as 0, while
 * ReadAppliedVoltage wants the whole text to be one number with an optional unit and names the
 * problem otherwise. ComputeOffset then subtracts a measured voltage in single precision and gives
 * a 16-bit code when one fits. Floats are compared exactly, so the rounding of each step is part
 * of what is checked.
 */
#include "pages/calibration/applied_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kelvaro::calibration::ComputeOffset;
using kelvaro::calibration::FormatVolts;
using kelvaro::calibration::ParseAppliedInput;
using kelvaro::calibration::ReadAppliedVoltage;

// Reading stops at the first character that cannot continue the number, so "3.6V" gives 3.6. Empty
// text is 0 but a lone blank is no number, and 1e99 is refused because a float cannot hold it.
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

// What an offset is computed from: the forms the page always took, and nothing
// that would make a number out of a blank, a decimal comma or trailing junk.
TEST(AppliedInput, AnOffsetIsComputedOnlyFromAWholeNumberWithItsUnit) {
    using Problem = kelvaro::calibration::AppliedProblem;
    struct Case {
        const char* text;
        std::optional<float> volts;
        Problem problem;
    };
    // "3.7x" is refused here although ParseAppliedInput takes "+1.25x". "0x1p1" is hexadecimal
    // notation, which strtof would read as 2.
    const Case cases[] = {
        {"3.300", 3.3f, Problem::None},
        {"  3.3", 3.3f, Problem::None},
        {"-0.5", -0.5f, Problem::None},
        {"+4.2", 4.2f, Problem::None},
        {"3.6V", 3.6f, Problem::None},
        {"3.6 v", 3.6f, Problem::None},
        {"3.700\r\n", 3.7f, Problem::None},  // a recalled line with its line end
        {".5", 0.5f, Problem::None},
        {"1e1", 10.0f, Problem::None},
        {"", std::nullopt, Problem::Empty},
        {" \t\r\n", std::nullopt, Problem::Empty},
        {"3,700", std::nullopt, Problem::NotANumber},
        {"3.7x", std::nullopt, Problem::NotANumber},
        {"3.6VV", std::nullopt, Problem::NotANumber},
        {"3.6 mV", std::nullopt, Problem::NotANumber},
        {"3.6 V 4", std::nullopt, Problem::NotANumber},
        {"V3", std::nullopt, Problem::NotANumber},
        {"+-3", std::nullopt, Problem::NotANumber},
        {"- 3", std::nullopt, Problem::NotANumber},
        {".", std::nullopt, Problem::NotANumber},
        {"0x1p1", std::nullopt, Problem::NotANumber},
        {"inf", std::nullopt, Problem::NotANumber},
        {"nan", std::nullopt, Problem::NotANumber},
        {"1e99", std::nullopt, Problem::NotANumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const auto read = ReadAppliedVoltage(c.text);
        EXPECT_EQ(read.volts, c.volts);
        EXPECT_EQ(read.problem, c.problem);
    }
}

TEST(AppliedInput, FormatsThreeDecimals) {
    EXPECT_EQ(FormatVolts(3.3f), "3.300");
    EXPECT_EQ(FormatVolts(0.0f), "0.000");
    EXPECT_EQ(FormatVolts(-0.5f), "-0.500");
    // The value lies below 0.05 but rounds up to it, so the text can show one millivolt more than
    // the truncated code.
    EXPECT_EQ(FormatVolts(0.0499999523f), "0.050");
    EXPECT_EQ(FormatVolts(12345.6789f), "12345.679");  // the width of four is a minimum
}

// A controller reading of n millivolts, as the measurement produces it.
float Millivolts(int n) {
    // Divides in double and rounds to float at the end, so 3299 gives the same float as the
    // literal 3.299f.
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
