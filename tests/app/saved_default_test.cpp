// Save Default's pair in the settings file, and across two windows (runs) on
// the simulated board.
#include "app/saved_default.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pages/configure/configure_tab.h"
#include "tests/app/sim_window.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::testing::main_window {
namespace {

using configure::ProtectionBytes;

// The settings folder of one test, and the environment put back after it.
class SavedDefault : public ::testing::Test {
protected:
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // An unset variable leaves old_ empty, which TearDown tells apart from one set to an empty
    // string.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        // The final 1 overwrites a value that is already set; with 0 the tests would work on the
        // settings folder of whoever runs them.
        setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (old_)
            setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Spelled out here rather than taken from the store, so that comparing it with SettingsFile()
    // checks the real location.
    std::string File() const { return (dir_.Path() / "kelvaro" / "kelvaro.conf").string(); }
    // Gives an empty string when the file does not exist.
    std::string Read() const {
        std::ifstream in(File());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Opening the stream truncates the file, so each broken text replaces the one before it.
    void Write(const std::string& text) const {
        std::filesystem::create_directories(dir_.Path() / "kelvaro");
        std::ofstream(File()) << text;
    }

    TempDir dir_{"kelvaro-settings"};
    std::optional<std::string> old_;
};

TEST_F(SavedDefault, TheFileKeepsOnePairPerKindOfBoard) {
    // The flag picks the kind of board: false for a real one, true for the simulated one.
    SettingsDefaultStore real(false), simulated(true);
    std::string error;
    EXPECT_EQ(real.Load(error), std::nullopt) << "no file yet";
    EXPECT_EQ(error, "");
    EXPECT_EQ(SettingsDefaultStore::SettingsFile(), File());

    ASSERT_TRUE(real.Save({0x46, 0xA9}, error)) << error;
    // The pair is given as discharge, then charge, but the file lists ChargeSet first: {0x46,
    // 0xA9} puts 0xa9 on the first line under the heading.
    EXPECT_NE(Read().find("[BoardDefault]\nChargeSet=0xa9\nDischargeSet=0x46\n"), std::string::npos) << Read();
    // A new store has nothing in memory, so the pair must come from the file.
    EXPECT_EQ(SettingsDefaultStore(false).Load(error), (ProtectionBytes{0x46, 0xA9}));
    EXPECT_EQ(simulated.Load(error), std::nullopt) << "the simulated board's pair is its own";
    ASSERT_TRUE(simulated.Save({0x00, 0x0C}, error)) << error;
    // Saving the simulated pair must leave the real one as it was, though both share one file.
    EXPECT_EQ(real.Load(error), (ProtectionBytes{0x46, 0xA9}));
    EXPECT_EQ(simulated.Load(error), (ProtectionBytes{0x00, 0x0C}));
}

TEST_F(SavedDefault, AFileThatCannotBeReadOrWrittenIsNamed) {
    // 0x146 is 326, above a byte's 255; cut to its low byte it would pass as 0x46, so the range
    // has to be checked before narrowing.
    const char* broken[] = {
        "[BoardDefault]\nDischargeSet=0x146\nChargeSet=0xA9\n",  // not a byte
        "[BoardDefault]\nDischargeSet=0x46\n",                   // half a pair
        "[BoardDefault]\nDischargeSet=high\nChargeSet=0xA9\n",
    };
    for (const char* text : broken) {
        Write(text);
        std::string error;
        EXPECT_EQ(SettingsDefaultStore(false).Load(error), std::nullopt) << text;
        EXPECT_EQ(error, File() + " holds no pair of register bytes under [BoardDefault]") << text;
    }

    // The folder for the file is a file: nothing can be kept.
    std::filesystem::remove_all(dir_.Path() / "kelvaro");
    // A plain file in the folder's place makes the save fail even for root, which permission bits
    // would not.
    std::ofstream(dir_.Path() / "kelvaro") << "not a folder";
    std::string error;
    EXPECT_FALSE(SettingsDefaultStore(false).Save({0x46, 0xA9}, error));
    EXPECT_EQ(error, File() + " cannot be written");
}

// The user saves the chip's settings as the default; in the next run, on a
// chip that holds others, Recall Default writes the saved ones.
TEST_F(SavedDefault, RecallDefaultInTheNextRunWritesWhatSaveDefaultKept) {
    // Declared outside the loop because both windows get a pointer to it, so it must outlive them.
    SettingsDefaultStore store(true);
    for (Arrangement arrangement : {Arrangement::RelaySingle, Arrangement::DirectSingle}) {
        // Without this, the direct board's run could pass on the pair that the relay run saved.
        std::filesystem::remove_all(dir_.Path() / "kelvaro");
        {
            // The inner block destroys this window before the next one opens, as between two runs.
            // The callback sets the registers before the window starts, so its first read already
            // finds 0x46 and 0xA9.
            SimWindow first(
                arrangement,
                [](SimBoard& b) {
                    b.SetChipRegister(0, chip::DischargeSet, 0x46);
                    b.SetChipRegister(0, chip::ChargeSet, 0xA9);
                },
                &store);
            first.Settle();
            QTest::mouseClick(first.dlg->ConfigurePage()->SaveButton(), Qt::LeftButton);
            first.Settle();
            EXPECT_TRUE(first.prompts.Messages().empty());
        }
        SimWindow next(
            arrangement,
            [](SimBoard& b) {
                // Both bytes differ from the saved pair, so finding 0x46 and 0xA9 in the chip at
                // the end shows that the recall wrote them.
                b.SetChipRegister(0, chip::DischargeSet, 0x00);
                b.SetChipRegister(0, chip::ChargeSet, 0x0C);
            },
            &store);
        next.Settle();
        QTest::mouseClick(next.dlg->ConfigurePage()->RecallButton(), Qt::LeftButton);
        // The click's work runs on the board thread; checking the registers before it is done
        // could still find the old bytes.
        next.Settle();
        EXPECT_EQ(next.sim->ChipRegister(0, chip::DischargeSet), 0x46);
        EXPECT_EQ(next.sim->ChipRegister(0, chip::ChargeSet), 0xA9);
        EXPECT_TRUE(next.prompts.Messages().empty());
    }
}

}  // namespace
}  // namespace kelvaro::testing::main_window
