#pragma once
// The columns of a log for the pack as it is configured now: the cell
// positions the Monitor page's scan takes a reading for (the same row rule,
// without its message) and the temperature units shown.
#include <string>
#include <vector>

#include "recording/csv_format.h"

namespace kelvaro {
struct ProgramState;
}  // namespace kelvaro

namespace kelvaro::recording {

// A single-chip log has the cells the page shows. A two-chip log has every
// cell the scan reads: in the direct arrangement that includes a companion
// cell the page reads but leaves empty (its channel 7 on rows 6 and 7).
Columns ColumnsFor(const ProgramState& state, TempUnit external, TempUnit internal);

// The cells the configured partition names that have no column in `columns`
// ("QV5533 CELL6", or "CELL7" on a single-chip pack): the scan does not
// measure them. Empty when every named cell is logged or a partition is not
// configured (the page then says so itself).
std::vector<std::string> CellsNotLogged(const ProgramState& state, const Columns& columns);

}  // namespace kelvaro::recording
