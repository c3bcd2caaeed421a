// The page's fields carry the captions the parameter table gives them, so the
// window, the compare table and the configuration files name a parameter alike.
#include <gtest/gtest.h>

#include "pages/pack/pack_layout.h"
#include "pages/pack/parameter_table.h"

namespace kelvaro::pack {
namespace {

TEST(PackLayout, EveryFieldIsNamedAsItsParameter) {
    int fields = 0;
    for (const LayoutItem& item : PackLayout()) {
        if (item.kind != Kind::Field || item.ref < 0) continue;
        ++fields;
        ASSERT_NE(item.name, nullptr);
        EXPECT_STREQ(item.name, ParameterOf(static_cast<PackField>(item.ref)).caption);
    }
    EXPECT_EQ(fields, kPackFieldCount);
}

}  // namespace
}  // namespace kelvaro::pack
