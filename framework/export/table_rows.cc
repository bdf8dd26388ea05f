/*
 * Hands export rows out one at a time from parts read through StoredTable::Read. Each part after
 * the first resumes just after the position where the previous one stopped. The returned pointer
 * points into the part currently held in part_.
 */
#include "framework/export/table_rows.h"

#include "app/dictionary/handles.h"

namespace kel::exporting {

TableRows::TableRows(dict::StoredTable* table, Options options) : table_(table), options_(std::move(options)) {
  uint64_t count = 0;
  // Expected() is known only without a range, from the key's entry count; otherwise it stays 0.
  if (options_.range.components == 0 && table_ && table_->Count(options_.key, &count) == 0) expected_ = count;
}

int TableRows::Next(const uint8_t** record) {
  *record = nullptr;
  if (!table_) return dict::kStoreNoFile;
  while (next_ >= part_.rows.size()) {
    if (at_end_) return 0;
    dict::ReadRequest request;
    request.key = options_.key;
    request.range = options_.range;
    request.forward = true;
    if (started_) request.start = dict::ReadRequest::Start::kAfter;
    else if (!options_.start_value.empty()) request.start = dict::ReadRequest::Start::kValue;
    else request.start = dict::ReadRequest::Start::kEdge;
    request.position = resume_;
    request.value = options_.start_value;
    request.within = options_.within;
    request.want = options_.part;
    request.budget = options_.budget;
    request.accept = options_.accept;
    int rc = table_->Read(request, &part_);
    if (rc != 0) return rc;
    started_ = true;
    next_ = 0;
    at_end_ = part_.at_end;
    // A part may hold no rows yet have looked at records, because all were filtered out within the
    // budget; reading then goes on. Only a part that looked at nothing ends the loop, so it cannot
    // spin.
    if (part_.looked_at == 0) at_end_ = true;  // nothing more after the resume point
    resume_ = part_.resume;
  }
  *record = part_.rows[next_++].record.data();
  return 0;
}

std::string TableRows::ErrorText(int code) const { return dict::Store().ErrorText(code); }

}  // namespace kel::exporting
