/*
 * Works out which cell columns a log gets from the configured partitions, and names the configured
 * cells left without one. ColumnsFor turns the partitions into a row of the Monitor scan's tables
 * and marks the positions read there. CellsNotLogged compares the partitions' cell counts with
 * those marks, so it needs columns built from the same state.
 */
#include "recording/readings_columns.h"

#include "core/state.h"
#include "pages/monitor/measurement.h"

namespace kelvaro::recording {

namespace {

constexpr int kSingleChipShownPositions = 6;  // a single-chip scan never shows position 6
constexpr int kSingleChipUnconfiguredRow = 2;
constexpr int kTwoChipMainPositions = 5;  // the two-chip scan reads the main chip's positions 0..4

}  // namespace

Columns ColumnsFor(const ProgramState& state, TempUnit external, TempUnit internal) {
    Columns c;
    c.External = external;
    c.Internal = internal;
    const bool single = state.LinkState.SingleChipPack != 0;
    c.TwoChip = !single;
    int row;
    if (single) {
        // Partition 5 gives row 1, partition 7 gives row 3.
        row = state.MainCellPartition == kPartitionNotConfigured ? kSingleChipUnconfiguredRow
                                                                 : state.MainCellPartition - 4;
    } else {
        // Partitions 5 and 6 give row 6; one unconfigured chip is enough to fall back to
        // kTableMaxRow.
        row = state.MainCellPartition == kPartitionNotConfigured ||
                      state.CompanionCellPartition == kPartitionNotConfigured
                  ? monitor::kTableMaxRow
                  : state.MainCellPartition + state.CompanionCellPartition - 5;
    }
    // The row indexes the tables unchecked below, and a negative one would become a huge size_t,
    // so it is clamped before the cast.
    const auto r = static_cast<size_t>(monitor::ClampRow(row, monitor::kMonitorMaxRow));
    const auto& positions = monitor::CellPositionTable[r];
    if (single) {
        for (int i = 0; i < kSingleChipShownPositions; ++i)
            c.Cells[0][static_cast<size_t>(i)] = positions[static_cast<size_t>(i)] != 0;
        return c;
    }
    for (int chip = 0; chip < 2; ++chip) {
        const int count = chip == 0 ? kTwoChipMainPositions : kReadingCellPositions;
        const size_t base = chip == 0 ? 0 : static_cast<size_t>(monitor::kCompanionEntry);
        for (int k = 0; k < count; ++k) {
            const size_t entry = base + static_cast<size_t>(k);
            if (state.LinkState.RelayMode) {
                // Relayed, the controller answers channel k + 1 for position k.
                if (positions[entry]) c.Cells[static_cast<size_t>(chip)][static_cast<size_t>(k)] = true;
            } else if (monitor::DirectChannelTable[r][entry]) {
                // The channel entry only tells that something is read; the column comes from the
                // position table, and a position out of range gets none.
                const int position = monitor::DirectPositionTable[r][entry];
                if (position >= 0 && position < kReadingCellPositions)
                    c.Cells[static_cast<size_t>(chip)][static_cast<size_t>(position)] = true;
            }
        }
    }
    return c;
}

std::vector<std::string> CellsNotLogged(const ProgramState& state, const Columns& columns) {
    std::vector<std::string> missing;
    const bool single = state.LinkState.SingleChipPack != 0;
    // With 0 companion cells the second pass adds nothing for a single-chip pack.
    const int named[2] = {state.MainCellPartition, single ? 0 : state.CompanionCellPartition};
    if (named[0] == kPartitionNotConfigured || named[1] == kPartitionNotConfigured) return missing;
    for (int chip = 0; chip < 2; ++chip) {
        int logged = 0;
        // Only the number of columns counts, not their positions: 6 companion cells with 5 columns
        // marked give just "QV5533 CELL6".
        for (const bool cell : columns.Cells[static_cast<size_t>(chip)]) logged += cell ? 1 : 0;
        // The chip's cells in order: the n-th column holds its n-th cell.
        for (int n = logged + 1; n <= named[chip]; ++n)
            missing.push_back(std::string(single      ? ""
                                          : chip == 0 ? "QV7731 "
                                                      : "QV5533 ") +
                              "CELL" + std::to_string(n));
    }
    return missing;
}

}  // namespace kelvaro::recording
