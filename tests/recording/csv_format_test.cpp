// The log's header and row text: the columns follow the pack, empty fields
// stand for readings not taken, numbers keep a decimal point in any locale.
#include "recording/csv_format.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "recording/readings_columns.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kelvaro;
using namespace kelvaro::recording;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2026-12-18T13:24:51.007Z
const system_clock::time_point kWhen = system_clock::time_point(milliseconds(1797600291007LL));

// The header after the cell columns: 18 names, made of 7 monitor columns, 7 lamps and 4 FET and
// current-flow columns. With six cells that makes 24 fields after the two time fields, which is
// where the 24 commas of the empty rows below come from. The units are fixed text, so it fits only
// columns built with Volts outside and Celsius inside.
const char* const kTail =
    ",Pack Voltage (V),Sum of Cells (V),Pack dV/dt (mV/s),External Temp (V),Internal Temp (degC),Over Voltage,"
    "Under Voltage,WKUP Pin Active,Ext OverTemperature,Int OverTemperature,Load Fail,Short Circuit,Discharge Over "
    "Current,Charge Over Current,DFET,CFET,Discharging,Charging\r\n";

// Exactly one of the two pack flags is set, and the companion is present only with two chips. A
// partition of -1 stands for one that is not configured. RelayMode keeps its default; a test that
// needs it sets it afterwards.
ProgramState Pack(bool single, int mainPartition, int companionPartition) {
    ProgramState s;
    s.LinkState.AdapterOpen = 1;
    s.LinkState.SingleChipPack = single;
    s.LinkState.TwoChipPack = !single;
    s.LinkState.CompanionPresent = !single;
    s.MainCellPartition = mainPartition;
    s.CompanionCellPartition = companionPartition;
    return s;
}

// Values go to the logged cells in order, not by position: a pack that logs CELL1, CELL3, CELL4
// and CELL6 reads 3.701, 3.702, 3.703 and 3.704. The table has 14 values, so the columns may hold
// at most 14 cells.
MonitorReadings FullScan(const Columns& c) {
    static constexpr float kVolts[] = {3.701f, 3.702f, 3.703f, 3.704f, 3.705f, 3.706f, 3.707f,
                                       3.708f, 3.709f, 3.71f,  3.711f, 3.712f, 3.713f, 3.714f};
    MonitorReadings m;
    int next = 0;
    for (int chip = 0; chip < 2; ++chip)
        for (int i = 0; i < kReadingCellPositions; ++i)
            if (c.Cells[chip][i]) m.Cells[chip][i] = kVolts[next++];
    m.PackVoltage = 22.25f;
    m.CellSum = 22.242f;
    m.Rate = -5.0f;
    // Each temperature has a different value in each unit, so the row shows which one the columns
    // chose. 1.5625 is exact in binary and lies halfway between two texts of three decimals; the
    // tests expect the even one, 1.562.
    m.ExternalVolts = 1.5625f;
    m.ExternalCelsius = 26.0f;
    m.InternalVolts = 1.31f;
    m.InternalCelsius = 25.5f;
    m.OverVoltage = false;
    m.UnderVoltage = true;
    return m;
}

struct TextCase {
    const char* name;
    ProgramState state;
    std::string cellHeader;    // the cell columns of the header
    bool failed;               // the scan failed after its first cell
    std::string cellsAndRest;  // the monitor row after the time fields
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. A failing case is then reported by its name.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CsvText, HeaderAndRowsFollowThePack) {
    const TextCase& tc = GetParam();
    const Columns c = ColumnsFor(tc.state, TempUnit::Volts, TempUnit::Celsius);
    EXPECT_EQ(HeaderRow(c), "Time (UTC),Elapsed (s)" + tc.cellHeader + kTail);

    MonitorReadings m = FullScan(c);
    if (tc.failed) {
        // The first cell was read, the next one failed: nothing after it was taken.
        bool first = true;
        // std::exchange returns true once, at the first cell that has a value, so that one is kept
        // and each later one is reset. Empty positions do not use up the flag, because the test
        // for a value comes first.
        for (auto& chip : m.Cells)
            for (auto& cell : chip)
                if (cell && !std::exchange(first, false)) cell.reset();
        // Copying into fresh readings drops the pack voltage, sum, rate and both voltage flags.
        // The two temperatures stay, so their fields must still land in their own columns after
        // eight empty ones: five cells and three pack values.
        MonitorReadings taken;
        taken.Cells = m.Cells;
        taken.ExternalVolts = m.ExternalVolts;
        taken.InternalCelsius = m.InternalCelsius;
        m = taken;
    }
    std::string row;
    // Without status readings the last 11 fields, 7 lamps and 4 FET and current-flow columns, stay
    // empty. They are the 11 commas that end the expected row.
    AppendRow(row, c, {kWhen, 12.5}, &m, nullptr);
    EXPECT_EQ(row, "2026-12-18T13:24:51.007Z,12.500" + tc.cellsAndRest + ",,,,,,,,,,,\r\n");
}

// The seven monitor fields that FullScan fills, in kTail's order. Trailing zeros are gone (-5.0 is
// -5) and the flags are 0 and 1.
const std::string kFullTail = ",22.25,22.242,-5,1.562,25.5,0,1";

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores. In the two-chip case the main chip's five cells come first, 3.701 to 3.705, then
// the companion's six, 3.706 to 3.711.
INSTANTIATE_TEST_SUITE_P(
    Packs, CsvText,
    ::testing::Values(TextCase{"SingleChipSixCells", Pack(true, 6, -1),
                               ",CELL1 (V),CELL2 (V),CELL3 (V),CELL4 (V),CELL5 (V),CELL6 (V)", false,
                               ",3.701,3.702,3.703,3.704,3.705,3.706" + kFullTail},
                      TextCase{"SingleChipFourCellsSkipTheUnusedPositions", Pack(true, 4, -1),
                               ",CELL1 (V),CELL3 (V),CELL4 (V),CELL6 (V)", false,
                               ",3.701,3.702,3.703,3.704" + kFullTail},
                      TextCase{"TwoChipNamesTheChips", Pack(false, 5, 6),
                               ",QV7731 CELL1 (V),QV7731 CELL2 (V),QV7731 CELL3 (V),QV7731 CELL4 (V),QV7731 CELL5 (V)"
                               ",QV5533 CELL1 (V),QV5533 CELL2 (V),QV5533 CELL3 (V),QV5533 CELL4 (V),QV5533 CELL5 (V)"
                               ",QV5533 CELL6 (V)",
                               false, ",3.701,3.702,3.703,3.704,3.705,3.706,3.707,3.708,3.709,3.71,3.711" + kFullTail},
                      TextCase{"FailedReadingsAreEmptyFields", Pack(true, 6, -1),
                               ",CELL1 (V),CELL2 (V),CELL3 (V),CELL4 (V),CELL5 (V),CELL6 (V)", true,
                               ",3.701,,,,,,,,,1.562,25.5,,"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvText, StatusRowFillsOnlyTheLampsAndFets) {
    const Columns c = ColumnsFor(Pack(true, 6, -1), TempUnit::Celsius, TempUnit::Volts);
    StatusReadings s;
    s.Lamps = {false, false, false, false, true, false, false};
    s.Dfet = true;
    s.Cfet = false;
    s.Discharging = 1;
    s.Charging = 0;
    std::string row;
    // Six cells and seven monitor columns are empty, so 14 commas precede the first lamp. Lamps[4]
    // is the fifth of them, Short Circuit.
    AppendRow(row, c, {kWhen, 0.0}, nullptr, &s);
    EXPECT_EQ(row, "2026-12-18T13:24:51.007Z,0.000,,,,,,,,,,,,,,0,0,0,0,1,0,0,1,0,1,0\r\n");
    // A refresh whose first read failed is still a row, with nothing in it.
    row.clear();
    const StatusReadings nothing;
    // Readings never taken give empty fields, not 0, so a lamp that was not read cannot pass for
    // one that is off.
    AppendRow(row, c, {kWhen, 1.0}, nullptr, &nothing);
    EXPECT_EQ(row, "2026-12-18T13:24:51.007Z,1.000" + std::string(24, ',') + "\r\n");
}

// Runs `format` in a child process under a German locale (built into a private
// directory, so no installed locales are needed) and returns what it wrote. The
// child keeps the locale's allocations, which glibc never frees, out of this process.
std::optional<std::string> UnderGermanLocale(const std::function<std::string()>& format) {
    // A private directory: parallel test runs must not compile into one another's.
    const kelvaro::testing::TempDir locales("kelvaro-test-locale");
    const std::filesystem::path& dir = locales.Path();
    const std::string compile = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // A nonzero exit status alone does not count as failure: the locale is usable if its output
    // exists. Only when both are missing does the caller get nullopt and skip.
    if (std::system(compile.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) return std::nullopt;
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Must come before setlocale, which looks for the locale in this directory. Set after the
        // fork, it leaves the parent's environment alone.
        setenv("LOCPATH", dir.c_str(), 1);
        // Sent back if the locale does not load, so the caller's comparison fails instead of
        // passing under the default locale.
        std::string out = "no locale";
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            // Sets the C++ locale too, so that streams built inside format() would also write a
            // decimal comma.
            std::locale::global(std::locale("de_DE.UTF-8"));
            out = format();
        }
        const ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        // Ends the child without running destructors or exit handlers or flushing inherited stdio
        // buffers again, and keeps it from returning into the test runner.
        _exit(0);
    }
    // The parent's copy of the write end must be closed before the loop, or read would never
    // report the end of the data and the loop would hang.
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child once the pipe is drained. Its exit status is not looked at; the text alone
    // decides the test.
    waitpid(child, &status, 0);
    return text;
}

TEST(CsvText, DecimalCommaLocaleStillWritesPoints) {
    const Columns c = ColumnsFor(Pack(true, 6, -1), TempUnit::Volts, TempUnit::Celsius);
    const std::optional<std::string> written = UnderGermanLocale([&] {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);  // the child really writes a decimal comma
        const MonitorReadings m = FullScan(c);
        std::string row = std::string(probe) + "|";
        AppendRow(row, c, {kWhen, 1234.5678}, &m, nullptr);
        return row;
    });
    if (!written) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
    // The leading 1,5 proves that the locale was active in the child. Without it, points in the
    // row would prove nothing.
    EXPECT_EQ(*written, "1,5|2026-12-18T13:24:51.007Z,1234.568,3.701,3.702,3.703,3.704,3.705,3.706" + kFullTail +
                            ",,,,,,,,,,,\r\n");
}

TEST(CsvText, WallTimeIsUtcWithMilliseconds) {
    EXPECT_EQ(IsoUtc(system_clock::time_point(milliseconds(0))), "1970-01-01T00:00:00.000Z");
    // The milliseconds are kept as they are: .999 must not carry into second 52.
    EXPECT_EQ(IsoUtc(system_clock::time_point(milliseconds(1797600291999LL))), "2026-12-18T13:24:51.999Z");
}

TEST(CsvText, NumbersAreTheShownNumbersInTheirShortestText) {
    struct Case {
        float value;
        int decimals;
        const char* text;
    };
    // A single-precision sum the page shows as 22.380; a rate it shows as 638.0.
    const Case cases[] = {{22.380001f, 3, "22.38"}, {637.9967f, 1, "638"},    {3.7f, 3, "3.7"},      {-0.0004f, 3, "0"},
                          {-4.0016174f, 1, "-4"},   {1.3067871f, 3, "1.307"}, {std::nanf(""), 3, ""}};
    for (const Case& c : cases) {
        std::string out;
        AppendShown(out, c.value, c.decimals);
        EXPECT_EQ(out, c.text) << c.value;
    }
}

TEST(CsvText, TheMessageColumnIsLastAndQuotedWhereItMustBe) {
    Columns c = ColumnsFor(Pack(true, 6, -1), TempUnit::Volts, TempUnit::Celsius);
    c.Messages = true;
    const std::string header = HeaderRow(c);
    // 19 is the length of the expected ending, line end included.
    EXPECT_EQ(header.substr(header.size() - 19), ",Charging,Message\r\n");
    std::string row;
    AppendRow(row, c, {kWhen, 1.0}, nullptr, nullptr, "Read Analog Out failed!");
    EXPECT_EQ(row, "2026-12-18T13:24:51.007Z,1.000" + std::string(25, ',') + "Read Analog Out failed!\r\n");
    row.clear();
    // A quote or comma forces quoting, with inner quotes doubled. The line break becomes a space,
    // so a row stays one line of the file.
    AppendRow(row, c, {kWhen, 1.0}, nullptr, nullptr, "a \"b\", c\nd");
    EXPECT_EQ(row.substr(row.find("\"")), "\"a \"\"b\"\", c d\"\r\n");
    // Without the column a message has nowhere to go, and the row keeps its width.
    c.Messages = false;
    row.clear();
    AppendRow(row, c, {kWhen, 1.0}, nullptr, nullptr, "lost");
    EXPECT_EQ(row, "2026-12-18T13:24:51.007Z,1.000" + std::string(24, ',') + "\r\n");
}

TEST(CsvColumns, TwoChipLogsHaveEveryCellTheScanReadsAndNameTheOthers) {
    struct Case {
        const char* name;
        bool relay;
        bool single;
        int main, companion;
        int mainCells, companionCells;
        std::vector<std::string> notLogged;
    };
    // Where a partition has more cells than the scan reads, the rest are named: relay 5+7 logs
    // five companion cells and names CELL6 and CELL7. Names carry the chip only in two-chip packs.
    // With no partition configured there is nothing to name.
    const Case cases[] = {
        // 75H as the simulated relay pack has it: the page's row 6 reads five companion cells.
        {"relay 5+7", true, false, 5, 7, 5, 5, {"QV5533 CELL6", "QV5533 CELL7"}},
        {"relay 5+6", true, false, 5, 6, 5, 5, {"QV5533 CELL6"}},
        // Direct, channel 7 carries the companion's sixth cell.
        {"direct 5+6", false, false, 5, 6, 5, 6, {}},
        {"direct 5+7", false, false, 5, 7, 5, 6, {"QV5533 CELL7"}},
        {"direct, not configured", false, false, -1, -1, 5, 6, {}},
        // Row 4 has three main-chip cells.
        {"relay 4+5", true, false, 4, 5, 3, 5, {"QV7731 CELL4"}},
        {"single 6", true, true, 6, -1, 6, 0, {}},
        {"single 7", true, true, 7, -1, 6, 0, {"CELL7"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ProgramState s = Pack(tc.single, tc.main, tc.companion);
        s.LinkState.RelayMode = tc.relay;
        const Columns c = ColumnsFor(s, TempUnit::Volts, TempUnit::Volts);
        int counts[2] = {0, 0};
        for (int chip = 0; chip < 2; ++chip)
            for (const bool cell : c.Cells[static_cast<size_t>(chip)]) counts[chip] += cell ? 1 : 0;
        EXPECT_EQ(counts[0], tc.mainCells);
        EXPECT_EQ(counts[1], tc.companionCells);
        EXPECT_EQ(CellsNotLogged(s, c), tc.notLogged);
    }
}

}  // namespace
