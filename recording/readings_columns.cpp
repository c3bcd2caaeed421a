#include "recording/readings_columns.h"

#include "pages/monitor/measurement.h"

namespace kelvaro::recording {

namespace {

constexpr int kSingleChipShownPositions = 6;  // a single-chip scan never shows position 6
constexpr int kSingleChipUnconfiguredRow = 2;

}  // namespace

Columns ColumnsFor(const ProgramState& state, TempUnit external, TempUnit internal) {
    Columns c;
    c.External = external;
    c.Internal = internal;
    const bool single = state.LinkState.SingleChipPack != 0;
    c.TwoChip = !single;
    int row;
    if (single) {
        row = state.MainCellPartition == kPartitionNotConfigured ? kSingleChipUnconfiguredRow
                                                                 : state.MainCellPartition - 4;
    } else {
        row = state.MainCellPartition == kPartitionNotConfigured ||
                      state.CompanionCellPartition == kPartitionNotConfigured
                  ? monitor::kTableMaxRow
                  : state.MainCellPartition + state.CompanionCellPartition - 5;
    }
    const auto& positions =
        monitor::CellPositionTable[static_cast<size_t>(monitor::ClampRow(row, monitor::kMonitorMaxRow))];
    const int mainCount = single ? kSingleChipShownPositions : kReadingCellPositions;
    for (int i = 0; i < mainCount; ++i) c.Cells[0][static_cast<size_t>(i)] = positions[static_cast<size_t>(i)] != 0;
    if (!single)
        for (int i = 0; i < kReadingCellPositions; ++i)
            c.Cells[1][static_cast<size_t>(i)] = positions[static_cast<size_t>(monitor::kCompanionEntry + i)] != 0;
    return c;
}

}  // namespace kelvaro::recording
