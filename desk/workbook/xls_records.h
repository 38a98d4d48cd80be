// The desk's own reading of a .xls file (BIFF5 or BIFF8 records in a compound file), from its bytes in
// memory: whether the file's structure holds together, and the cells that freexl gives wrongly or not at
// all.  It runs in the reader program before freexl does, so that freexl never sees a file whose
// structure is broken, and it is fuzzed on its own (fuzz/fuzz_xls_records.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "workbook.h"

namespace desk {

// A larger .xls is refused unread: a full BIFF8 sheet (65 536 rows of 256 columns) of real cells stays
// far below.
inline constexpr size_t kMaxXlsBytes = size_t{256} << 20;
// What a BIFF8 sheet can hold.
inline constexpr int kXlsMaxRows = 65536;
inline constexpr int kXlsMaxColumns = 256;

struct XlsRecords {
    // Why the file cannot be read, when it cannot: not a compound file, no workbook in it, no worksheet,
    // a structure that is broken or that the file ends in the middle of, or too large a file.
    std::optional<WorkbookError> refusal;
    // By zero-based (row, column) of the first worksheet: booleans as Boolean, error cells as their text
    // ("#DIV/0!"), and formulas as the value computed when the file was last saved: a number (a Date
    // where the cell's format shows dates), a text, a boolean or an error's text; a formula whose value
    // is an empty text as Empty.  Empty when refused.
    std::map<std::pair<uint32_t, uint32_t>, CellValue> cells;
    // The rows times the columns of the first worksheet's used range as its DIMENSIONS record gives it
    // (freexl allocates a cell for each).
    uint64_t first_sheet_cells = 0;
};

XlsRecords ReadXlsRecords(std::span<const uint8_t> file);

}  // namespace desk
