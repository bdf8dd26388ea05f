// The rows of a list for an export, read from its table as the list reads
// them: in the order of its key, within its range, through its filter, one
// short access per part, so other stations are never kept waiting longer
// than one part takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/dictionary/table_store.h"
#include "framework/export/export_rows.h"

namespace kel::exporting {

class TableRows : public ExportRows {
 public:
  struct Options {
    int key = 0;                 // the list's sort order
    dict::KeyRange range;        // its range limit (components 0: none)
    // Its filter (and a filter locator's test); null lists every record.
    std::function<bool(const uint8_t* record)> accept;
    // Where the records wanted end before the range does (names beginning
    // with a search text): reading stops at the first record for which it
    // answers false. Null: at the end of the range.
    std::function<bool(const uint8_t* record)> within;
    // When not empty, reading starts at the first record at or after the
    // key value of this image (the records before it are not wanted).
    dict::RecordImage start_value;
    size_t part = 256;           // rows read per access
    size_t budget = 4096;        // records looked at per access at most
  };

  // `table` (not owned) is the list's open table.
  TableRows(dict::StoredTable* table, Options options);

  int Next(const uint8_t** record) override;
  // The entries of the key (of the range: unknown, 0); a filter may list
  // fewer.
  uint64_t Expected() const override { return expected_; }
  std::string ErrorText(int code) const override;

 private:
  dict::StoredTable* table_;
  Options options_;
  dict::ReadResult part_;
  size_t next_ = 0;
  bool started_ = false;
  bool at_end_ = false;
  dict::KeyPosition resume_;
  uint64_t expected_ = 0;
};

}  // namespace kel::exporting
