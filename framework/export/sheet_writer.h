// The two file formats of an export behind one small interface (internal to
// the exporter).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/export/export_column.h"
#include "framework/export/pending_file.h"

namespace kel::exporting {

class SheetWriter {
 public:
  virtual ~SheetWriter() = default;
  // Writes the header rows.
  virtual bool Begin(std::string* message) = 0;
  // Writes one row: one cell per column, in column order.
  virtual bool Row(const std::vector<Cell>& cells, std::string* message) = 0;
  // Completes the temporary file (the caller commits it).
  virtual bool Finish(std::string* message) = 0;
};

std::unique_ptr<SheetWriter> MakeCsvWriter(const std::vector<ExportColumn>& columns, PendingFile* file);

struct XlsxSettings {
  std::string sheet_name;
  uint64_t rows_per_sheet = 0;  // 0: the format's limit
  bool zip64 = false;           // parts of the package may pass 4 GB
};
std::unique_ptr<SheetWriter> MakeXlsxWriter(const std::vector<ExportColumn>& columns, PendingFile* file,
                                            const XlsxSettings& settings);

// Text made safe for an XML document: characters XML 1.0 cannot carry
// (control characters other than tab and line breaks) become U+FFFD.
std::string XmlSafe(const std::string& utf8);

}  // namespace kel::exporting
