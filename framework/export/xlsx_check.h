// Reads a finished XLSX package back and checks that every worksheet holds
// all the rows written into it.
//
// The workbook library stages each worksheet in temporary files and does
// not see a write to them fail (a full disk, a size limit): it then packs a
// shortened worksheet into a well-formed package and reports success. So a
// workbook is only taken as written when its worksheets, inflated again,
// end as a worksheet ends and hold exactly the rows that went in. The check
// streams each part through a small buffer: its memory does not grow with
// the rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::exporting {

// `rows[i]` is the number of rows (header rows included) written into
// worksheet i + 1. True when the package at `path` has them all; false with
// *problem (English, for the message's detail) otherwise.
bool CheckWorkbookRows(const std::string& path, const std::vector<uint64_t>& rows, std::string* problem);

}  // namespace kel::exporting
