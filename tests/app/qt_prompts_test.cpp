#include "app/qt_prompts.h"

#include <gtest/gtest.h>

namespace {

TEST(QtFileFilter, TranslatesTheClassicFilterString) {
    struct Case {
        const char* classic;
        const char* qt;
    } cases[] = {
        {"Quorvane QV7731 Calibration Input Files (*.civ)|*.civ||", "Quorvane QV7731 Calibration Input Files (*.civ)"},
        {"Original Quorvane QV7731 Files (*.s19)|*.s19||", "Original Quorvane QV7731 Files (*.s19)"},
        {"Images|*.png;*.xpm|All (*.*)|*.*||", "Images (*.png *.xpm);;All (*.*)"},
        // The patterns decide what is listed, whatever the description says.
        {"Text (*.txt)|*.log||", "Text (*.log)"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kelvaro::QtFileFilter(c.classic).toStdString(), c.qt) << c.classic;
}

}  // namespace
