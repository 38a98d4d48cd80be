// The desk's .xls reader (BIFF5 or BIFF8 records in a compound file, or the plain record stream of
// Excel 2.x to 4.0), from the file's bytes in memory: whether the file's structure holds together, and
// the first worksheet's cells.  It runs in the reader
// program (kelvanorm-xls-reader), a bounded child process of the desk, and is fuzzed on its own
// (fuzz/fuzz_xls_records.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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
    // The first worksheet, its cells kept to the columns asked for: texts, numbers (a Date where the
    // cell's format shows dates, as its serial in the 1900 date system), booleans, error cells as
    // their text ("#DIV/0!"), and formulas as the value computed when the file was last saved.  An
    // empty text is no value.  The used range reaches the last row and column that hold a value in
    // any column.  Empty when refused.
    Sheet sheet;
};

// Whether the file is the plain record stream of Excel 2.x, 3.0 or 4.0 (no compound file around it),
// by its first record: a BOF of one of those versions (0x0009, 0x0209, 0x0409) of a plausible length
// whose kind is a worksheet, a chart, a macro sheet or (Excel 4.0) a workbook.
inline bool IsEarlyBiffStream(std::span<const uint8_t> head) {
    if (head.size() < 8 || head[0] != 0x09 || (head[1] != 0x00 && head[1] != 0x02 && head[1] != 0x04))
        return false;
    const unsigned length = head[2] | head[3] << 8, kind = head[6] | head[7] << 8;
    return length >= (head[1] == 0x00 ? 4u : 6u) && length <= 16 &&
           (kind == 0x0010 || kind == 0x0020 || kind == 0x0040 || (kind == 0x0100 && head[1] == 0x04));
}

// Reads the first worksheet of the .xls in file, keeping the given columns (counted from 1; all when
// empty).
XlsRecords ReadXlsRecords(std::span<const uint8_t> file, const std::vector<int>& columns = {});

}  // namespace desk
