// state=FILE: what the board keeps from one session to the next, and the
// files it refuses before anything goes on the bus.
#include "qvio32/sim/sim_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "qvio32/sim/sim_board.h"

namespace {

namespace fs = std::filesystem;
using qvio32::sim::Arrangement;
using qvio32::sim::SimBoard;

constexpr uint8_t kMain = 0x50;
constexpr uint8_t kCompanion = 0x52;
constexpr uint8_t kAdc = 0x94;
constexpr uint8_t kController = 0xAA;

class SimState : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelvaro-sim-state-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "board.json").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<qvio32::Backend> Make(const std::string& options, std::string& error) {
        return qvio32::sim::MakeSimBackend(options + ",quiet,state=" + path_, error);
    }
    std::unique_ptr<qvio32::Backend> Make(const std::string& options) {
        std::string error;
        auto board = Make(options, error);
        EXPECT_NE(board, nullptr) << error;
        return board;
    }
    static SimBoard& Sim(const std::unique_ptr<qvio32::Backend>& backend) { return dynamic_cast<SimBoard&>(*backend); }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Spit(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    static void ChipWrite(qvio32::Backend& board, uint8_t address, uint8_t reg, uint8_t value) {
        ASSERT_EQ(board.IOWrite(address, reg, 1, &value), 1) << int(address) << "/" << int(reg);
    }
    static void ControllerWrite(qvio32::Backend& board, uint8_t reg, std::vector<uint8_t> bytes) {
        ASSERT_EQ(board.IOWrite(kController, reg, static_cast<uint8_t>(bytes.size()), bytes.data()), 1) << int(reg);
    }

    fs::path dir_;
    std::string path_;
};

// What a host writes in one session, the next one reads back; what the
// session's own conditions and physics decide starts afresh.
TEST_F(SimState, TheNextSessionReadsBackWhatTheHostWrote) {
    {
        auto backend = Make(":direct-two,charger");
        SimBoard& board = Sim(backend);
        for (const uint8_t chip : {kMain, kCompanion}) {
            // The bracket as a host writes it: enable, the protection sets, close with the user flags kept.
            ChipWrite(*backend, chip, 0x08, 0x0A);
            ChipWrite(*backend, chip, 0x08, 0xEA);
            ChipWrite(*backend, chip, 0x05, chip == kMain ? 0x93 : 0x11);
            ChipWrite(*backend, chip, 0x06, 0x2C);
            ChipWrite(*backend, chip, 0x07, 0x18);
            ChipWrite(*backend, chip, 0x08, 0x0A);
            ChipWrite(*backend, chip, 0x02, 0x05);
        }
        ChipWrite(*backend, kMain, 0x03, 0x04);
        ChipWrite(*backend, kMain, 0x04, 0x01);  // CFET off
        ControllerWrite(*backend, 0x02, {0x43});
        ControllerWrite(*backend, 0x03, {0x01, 0x9F});
        ControllerWrite(*backend, 0x14, {0xFF, 0xEC});
        ControllerWrite(*backend, 0x1C, {0x00});  // the host unplugs what `charger` plugged in
        ControllerWrite(*backend, 0x23, {0x02, 0xFF, 0xF9});
        ControllerWrite(*backend, 0x23, {0x0B, 0x00, 0x0C});
        ControllerWrite(*backend, 0x22, {0x01});  // left in calibration mode
        const uint8_t configure = 0x84;
        ASSERT_EQ(backend->IOWrite_Noaddr(kAdc, 1, &configure), 1);
        ControllerWrite(*backend, 0x1E, {0x00, 45});
        board.Trigger(qvio32::sim::Event::ShortCircuit);  // latches 01H bit 2; 05H's No Auto Control keeps DFET on
        EXPECT_EQ(board.GetViolations().Total(), 0u) << qvio32::sim::ViolationReport(board.GetViolations());
    }
    ASSERT_TRUE(fs::is_regular_file(path_));

    auto backend = Make(":direct-two,firmware=6.01,wakeup-pin");
    SimBoard& board = Sim(backend);
    struct Kept {
        int chip;
        uint8_t reg;
        uint8_t value;
    };
    for (const Kept& k : std::vector<Kept>{{0, 0x01, 0x04},
                                           {0, 0x02, 0x05},
                                           {0, 0x03, 0x04},
                                           {0, 0x04, 0x01},
                                           {0, 0x05, 0x93},
                                           {0, 0x06, 0x2C},
                                           {0, 0x07, 0x18},
                                           {0, 0x08, 0x0A},
                                           {1, 0x05, 0x11},
                                           {1, 0x08, 0x0A},
                                           {1, 0x02, 0x05}})
        EXPECT_EQ(board.ChipRegister(k.chip, k.reg), k.value) << "chip " << k.chip << " register " << int(k.reg);
    // 00H is the session's: the pack type and this session's wake-up pin.
    EXPECT_EQ(board.ChipRegister(0, 0x00), 0x50);
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(board.ControllerRegister(0x02), Bytes{0x43});
    EXPECT_EQ(board.ControllerRegister(0x03), (Bytes{0x01, 0x9F}));
    EXPECT_EQ(board.ControllerRegister(0x14), (Bytes{0xFF, 0xEC}));
    EXPECT_EQ(board.ControllerRegister(0x1C), Bytes{0x00});
    EXPECT_EQ(board.ControllerRegister(0x1E), (Bytes{0x00, 45}));
    EXPECT_EQ(board.ControllerRegister(0x20), (Bytes{0x06, 0x01})) << "the firmware is this session's condition";
    EXPECT_EQ(board.ControllerRegister(0x24), Bytes{0x02}) << "no scan outlives its session";
    EXPECT_EQ(board.ControllerOffset(2), -7);
    EXPECT_EQ(board.ControllerOffset(11), 12);
    EXPECT_EQ(board.ControllerOffset(0), 0);
    EXPECT_TRUE(board.CalibrationMode());
    EXPECT_TRUE(board.AdcConfigured());
    // The partition read back decides the pack: three main and four companion cells.
    EXPECT_NEAR(board.PackMillivolts(), 3712 + 3745 + 3698 + 3731 + 3719 + 3752 + 3708, 2);

    // The kept bracket is closed: a protection write now is outside it, as on a fresh board.
    ChipWrite(*backend, kMain, 0x05, 0x00);
    EXPECT_EQ(board.ChipRegister(0, 0x05), 0x93);
    EXPECT_EQ(board.GetViolations().WriteOutsideBracket, 1u);
}

// A session that ends with a bracket open keeps neither the bracket nor a
// violation count: the referee counted it in its own session.
TEST_F(SimState, AnOpenBracketIsSavedClosed) {
    {
        auto backend = Make(":direct-single");
        ChipWrite(*backend, kMain, 0x08, 0x03);
        ChipWrite(*backend, kMain, 0x08, 0xE3);
        ChipWrite(*backend, kMain, 0x07, 0x08);
        EXPECT_EQ(Sim(backend).GetViolations().BracketLeftOpen, 1u);
    }
    const nlohmann::json saved = nlohmann::json::parse(Slurp(path_));
    EXPECT_EQ(saved["chips"]["main"]["08"], "03");
    EXPECT_EQ(saved["chips"]["main"]["07"], "08");
    auto backend = Make(":direct-single");
    EXPECT_EQ(Sim(backend).ChipRegister(0, 0x08), 0x03);
    EXPECT_EQ(Sim(backend).GetViolations().Total(), 0u);
}

// Every refusal is one line naming the file and the reason; the board is
// not made (nothing on the bus), the file is left as it was and nothing is
// created beside it.
TEST_F(SimState, RefusesFilesThatAreNoStateOfThisBoard) {
    std::string good;
    { auto backend = Make(":relay-two"); }
    good = Slurp(path_);
    fs::remove(path_ + ".lock");
    auto edit = [&](auto change) {
        nlohmann::ordered_json state = nlohmann::ordered_json::parse(good);
        change(state);
        return state.dump(2);
    };
    struct Case {
        const char* name;
        std::string contents;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another arrangement", good, "it holds a relay-two board, not relay-single"},
        {"not JSON", "OVTripLevel=4.2\n", "not a Kelvaro simulated board state"},
        {"a Kelvaro configuration", R"({"format": "Kelvaro configuration", "version": 2})",
         "not a Kelvaro simulated board state"},
        {"empty", "", "not a Kelvaro simulated board state"},
        {"a newer version", edit([](auto& s) { s["version"] = 2; }), "state format version 2 is not known"},
        {"an unknown entry", edit([](auto& s) { s["pack"] = "charged"; }), "unknown entry \"pack\""},
        {"a register missing", edit([](auto& s) { s["controller"]["registers"].erase("03"); }),
         "the controller holds 34 registers, not 35"},
        {"a register of the wrong width", edit([](auto& s) { s["controller"]["registers"]["03"] = "A4"; }),
         "the controller register 03H is not 4 hex digits"},
        {"a register that is no hex", edit([](auto& s) { s["chips"]["main"]["05"] = "0G"; }),
         "chip \"main\" register 05H is not 2 hex digits"},
        {"an open bracket", edit([](auto& s) { s["chips"]["companion"]["08"] = "60"; }),
         "chip \"companion\" register 08H has write-enable bits set"},
        {"an offset out of range", edit([](auto& s) { s["controller"]["offsets"][3] = 40000; }),
         "offset 3 is not a whole number"},
        {"an offset that wraps into range", edit([](auto& s) { s["controller"]["offsets"][4] = UINT64_MAX; }),
         "offset 4 is not a whole number"},
        {"an offset with a fraction", edit([](auto& s) { s["controller"]["offsets"][5] = 1.5; }),
         "offset 5 is not a whole number"},
        {"too few offsets", edit([](auto& s) { s["controller"]["offsets"].erase(13); }), "are not 14 numbers"},
        {"an unknown arrangement", edit([](auto& s) { s["arrangement"] = "relay-three"; }),
         "arrangement \"relay-three\" is not known"},
        {"too large", good + std::string(qvio32::sim::kMaxStateFileBytes, ' '), "larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        Spit(path_, c.contents);
        std::string error;
        EXPECT_EQ(Make(":relay-single", error), nullptr) << c.name;
        EXPECT_EQ(error.rfind("state file " + path_ + ": ", 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(Slurp(path_), c.contents) << c.name;
        EXPECT_FALSE(fs::exists(path_ + ".lock")) << c.name;
    }

    fs::remove(path_);
    fs::create_directory(path_);
    std::string error;
    EXPECT_EQ(Make(":relay-single", error), nullptr);
    EXPECT_EQ(error, "state file " + path_ + ": not a regular file");
    fs::remove(path_);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(Make(":relay-single", error), nullptr);  // at once: no writer is waited for
    EXPECT_EQ(error, "state file " + path_ + ": not a regular file");
    EXPECT_FALSE(fs::exists(path_ + ".lock"));
    EXPECT_EQ(qvio32::sim::MakeSimBackend(",state=", error), nullptr);
    EXPECT_EQ(error, "bad simulated board condition \"state=\"");
}

// One session at a time: a second is refused while the first runs, and
// starts from what the first saved once it has ended.
TEST_F(SimState, ASecondSessionOnTheFileIsRefusedUntilTheFirstEnds) {
    auto first = Make(":direct-single");
    ChipWrite(*first, kMain, 0x02, 0x21);
    std::string error;
    EXPECT_EQ(Make(":direct-single", error), nullptr);
    EXPECT_EQ(error, "state file " + path_ + ": in use by another session (" + path_ + ".lock is locked)");
    first.reset();
    auto second = Make(":direct-single");
    EXPECT_EQ(Sim(second).ChipRegister(0, 0x02), 0x21);
}

// The file is replaced whole: through a symbolic link (the link stays), its
// permission bits kept, nothing left beside it.
TEST_F(SimState, ReplacesTheFileWholeThroughALink) {
    const std::string real = (dir_ / "real.json").string();
    {
        std::string error;
        auto backend = qvio32::sim::MakeSimBackend(":direct-single,state=" + real, error);
        ASSERT_NE(backend, nullptr) << error;
    }
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, path_);
    {
        auto backend = Make(":direct-single");
        ChipWrite(*backend, kMain, 0x09, 0x5A);
    }
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(nlohmann::json::parse(Slurp(real))["chips"]["main"]["09"], "5A");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"board.json", "real.json", "real.json.lock"}));
}

// A save that cannot be written says why and leaves the old file as it was.
TEST_F(SimState, ASaveThatFailsSaysWhy) {
    const fs::path sub = dir_ / "gone";
    fs::create_directory(sub);
    const std::string path = (sub / "board.json").string();
    std::string error;
    auto file = qvio32::sim::StateFile::Open(path, Arrangement::RelaySingle, error);
    ASSERT_NE(file, nullptr) << error;
    SimBoard board(Arrangement::RelaySingle);
    board.KeepStateIn(std::move(file), false);
    fs::remove_all(sub);
    EXPECT_FALSE(board.SaveState(error));
    EXPECT_EQ(error, "state file " + path + ": cannot create a file beside it: No such file or directory");
    fs::create_directory(sub);
    EXPECT_TRUE(board.SaveState(error)) << error;
    EXPECT_TRUE(fs::is_regular_file(path));
}

}  // namespace
