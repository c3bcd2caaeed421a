/*
 * Checks the two directions of register text with tables of cases: FormatRegisterValue turns a
 * 32-bit value into hex with an H suffix, and ParseHexValue reads such text back. Parsing yields
 * an optional, so a typed 0 stays distinct from text that holds no number.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/register_access.h"

namespace {

// Two digits is a minimum width, not a fixed one: 0x05 gains a leading zero, while 0x100 keeps its
// three digits.
TEST(RegisterValue, FormatsLowerCaseWithAtLeastTwoDigits) {
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {{0x00, "00H"},
                 {0x05, "05H"},
                 {0x3F, "3fH"},
                 {0xFF, "ffH"},
                 {0x100, "100H"},
                 {0x1FF, "1ffH"},
                 {0xFFFFFFFF, "ffffffffH"}};
    for (const Case& c : cases) EXPECT_EQ(kelvaro::FormatRegisterValue(c.value), c.text) << c.value;
}

// Reading ends at the first character that is no hex digit, so "12 34" gives 0x12.
TEST(RegisterValue, ReadsOneHexNumberFromTheStart) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"ff", 0xFF},
        {"FF", 0xFF},
        {"0x1F", 0x1F},
        {"0X1f", 0x1F},
        {"1ff", 0x1FF},
        {"3fH", 0x3F},  // what a read shows reads back
        {"  \t12", 0x12},
        {"0", 0},
        {"  0Xa5zz", 0xA5},
        {"00x", 0},
        // A prefix with no digit after it is no number (it is not 0).
        {"0x", std::nullopt},
        {"0X", std::nullopt},
        {"0xg", std::nullopt},
        {"0x 5", std::nullopt},
        {" 0X", std::nullopt},
        {"12 34", 0x12},
        {"123456789", 0xFFFFFFFF},  // beyond 32 bits: saturates
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"zz", std::nullopt},
        {"x12", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kelvaro::ParseHexValue(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
