#include "pages/pack/field_number.h"

#include <gtest/gtest.h>

namespace kelvaro::pack {
namespace {

TEST(TakeReal, ScansLikePercentF) {
    struct Case {
        const char* text;
        Taken kind;
        float value;
    } cases[] = {
        {"", Taken::None, 0},           {"   ", Taken::None, 0},           {"abc", Taken::None, 0},
        {".", Taken::None, 0},          {"--1", Taken::None, 0},           {"+-1", Taken::None, 0},
        {"4.2", Taken::Number, 4.2f},   {"  -1.5", Taken::Number, -1.5f},  {"+3", Taken::Number, 3.0f},
        {".5", Taken::Number, 0.5f},    {"12.75V", Taken::Number, 12.75f},  // trailing text ignored
        {"1e2", Taken::Number, 100.0f}, {"0x10", Taken::Number, 16.0f},    {"nan", Taken::Unfit, 0},
        {"-inf", Taken::Unfit, 0},      {"1e40", Taken::Unfit, 0},  // beyond single precision
    };
    for (const Case& c : cases) {
        const RealTaken t = TakeReal(c.text);
        EXPECT_EQ(t.kind, c.kind) << '"' << c.text << '"';
        if (c.kind == Taken::Number) {
            EXPECT_EQ(t.value, c.value) << c.text;
        }
    }
}

TEST(TakeInt, ScansLikePercentD) {
    struct Case {
        const char* text;
        Taken kind;
        int value;
    } cases[] = {
        {"", Taken::None, 0},
        {"x1", Taken::None, 0},
        {"-", Taken::None, 0},
        {"-300", Taken::Number, -300},
        {" +15", Taken::Number, 15},
        {"2.9", Taken::Number, 2},
        {"65536", Taken::Number, 65536},
        {"-2147483648", Taken::Number, -2147483647 - 1},
        {"2147483648", Taken::Unfit, 0},
        {"99999999999999999999", Taken::Unfit, 0},
    };
    for (const Case& c : cases) {
        const IntTaken t = TakeInt(c.text);
        EXPECT_EQ(t.kind, c.kind) << '"' << c.text << '"';
        if (c.kind == Taken::Number) {
            EXPECT_EQ(t.value, c.value) << c.text;
        }
    }
}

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
        const RealTaken t = TakeReal(c.text);
        ASSERT_EQ(t.kind, Taken::Number);
        EXPECT_EQ(ToCount(t.value, c.factor), c.count) << c.text << " x " << c.factor;
    }
}

TEST(Format, PrintfStyle) {
    EXPECT_EQ(FormatFixed(117 * 50 / 1000.0, 4, 2), "5.85");
    EXPECT_EQ(FormatFixed(420 * 0.01, 3, 2), "4.20");
    EXPECT_EQ(FormatFixed(25 * 0.1, 3, 1), "2.5");
    EXPECT_EQ(FormatFixed(0, 3, 1), "0.0");
    EXPECT_EQ(FormatFixed(1.5, 6, 2), "  1.50");
    EXPECT_EQ(FormatInt(-10), "-10");
}

}  // namespace
}  // namespace kelvaro::pack
