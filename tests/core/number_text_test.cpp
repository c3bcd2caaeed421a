/*
 * Pins down how typed text becomes a float or an int, and how a double becomes fixed-point text.
 * The two scanning tests run tables that separate text with no number, a usable number and a
 * number that is unfit for the type; the formatting test compares whole strings.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvaro {
namespace {

TEST(ScanFloat, ScansLikePercentF) {
    struct Case {
        const char* text;
        Scanned kind;
        // Compared only in Number rows; the zeros beside None and Unfit are fillers.
        float value;
    } cases[] = {
        {"", Scanned::None, 0},
        {"   ", Scanned::None, 0},
        {"abc", Scanned::None, 0},
        {".", Scanned::None, 0},
        {"--1", Scanned::None, 0},
        {"+-1", Scanned::None, 0},
        {"4.2", Scanned::Number, 4.2f},
        {"  -1.5", Scanned::Number, -1.5f},
        {"+3", Scanned::Number, 3.0f},
        {".5", Scanned::Number, 0.5f},
        {"12.75V", Scanned::Number, 12.75f},  // trailing text ignored
        {"1e2", Scanned::Number, 100.0f},
        {"0x10", Scanned::Number, 16.0f},
        {"nan", Scanned::Unfit, 0},
        {"-inf", Scanned::Unfit, 0},
        {"1e40", Scanned::Unfit, 0},  // beyond single precision
        {"1e-50", Scanned::Number, 0.0f},
        {"-1e-400", Scanned::Number, 0.0f},  // too small is zero
        {"0x1p-200", Scanned::Number, 0.0f},
        {"1e+50", Scanned::Unfit, 0},
    };
    for (const Case& c : cases) {
        const ScannedFloat t = ScanFloat(c.text);
        EXPECT_EQ(t.kind, c.kind) << '"' << c.text << '"';
        if (c.kind == Scanned::Number) {
            // Negative zero equals zero here, so the sign of a result such as the one for -1e-400
            // is not checked.
            EXPECT_EQ(t.value, c.value) << c.text;
        }
    }
}

TEST(ScanInt, ScansLikePercentD) {
    struct Case {
        const char* text;
        Scanned kind;
        // The lowest int is written as a subtraction because 2147483648 by itself does not fit an
        // int.
        int value;
    } cases[] = {
        {"", Scanned::None, 0},
        {"x1", Scanned::None, 0},
        {"-", Scanned::None, 0},
        {"-300", Scanned::Number, -300},
        {" +15", Scanned::Number, 15},
        {"2.9", Scanned::Number, 2},
        {"65536", Scanned::Number, 65536},
        {"-2147483648", Scanned::Number, -2147483647 - 1},
        {"2147483648", Scanned::Unfit, 0},
        {"99999999999999999999", Scanned::Unfit, 0},
    };
    for (const Case& c : cases) {
        const ScannedInt t = ScanInt(c.text);
        EXPECT_EQ(t.kind, c.kind) << '"' << c.text << '"';
        if (c.kind == Scanned::Number) {
            EXPECT_EQ(t.value, c.value) << c.text;
        }
    }
}

TEST(FormatFixed, PrintfStyle) {
    // The integer product 5850 is divided as a double, giving 5.85.
    EXPECT_EQ(FormatFixed(117 * 50 / 1000.0, 4, 2), "5.85");
    EXPECT_EQ(FormatFixed(420 * 0.01, 3, 2), "4.20");
    EXPECT_EQ(FormatFixed(25 * 0.1, 3, 1), "2.5");
    EXPECT_EQ(FormatFixed(0, 3, 1), "0.0");
    EXPECT_EQ(FormatFixed(1.5, 6, 2), "  1.50");
    EXPECT_EQ(FormatFixed(12345.6789, 4, 3), "12345.679");  // the width is a minimum
    // The double nearest 0.05 lies slightly above it, so one decimal rounds to -0.1; three spaces
    // then fill the width of 7.
    EXPECT_EQ(FormatFixed(-0.05, 7, 1), "   -0.1");
    // 301 digits, the point and 3 decimals make 305 characters, so no fixed-size buffer may cut
    // the result short.
    EXPECT_EQ(FormatFixed(1e300, 4, 3).size(), 305u);
    // Comes back without padding, although the width is 4.
    EXPECT_EQ(FormatFixed(std::nan(""), 4, 3), "nan");
}

}  // namespace
}  // namespace kelvaro
