#pragma once
// The columns of a log for the pack as it is configured now: the cell positions
// the Monitor page shows for the cell partition (the same row rule, without
// its message) and the temperature units shown.
#include "core/state.h"
#include "recording/csv_format.h"

namespace kelvaro::recording {

Columns ColumnsFor(const ProgramState& state, TempUnit external, TempUnit internal);

}  // namespace kelvaro::recording
