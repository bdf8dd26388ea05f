/*
 * Keeps a bounded, key-ordered window of rows from a stored table. Pages are read through Read,
 * which splits one fetch into budgeted accesses and reports failures through readFailed. The Load
 * functions replace all rows with a model reset. FetchAfter and FetchBefore insert a page at one
 * edge and trim the other edge to kMaxRows, using rowsDroppedAtTop and rowsPrepended to tell the
 * view how far to shift. Each row keeps its key position, which the next read continues from.
 */
#include "framework/paged_list_model.h"

#include <algorithm>

#include "app/dictionary/handles.h"
#include "framework/core/window_context.h"
#include "framework/picture_validator.h"

namespace kel {

using dict::ReadRequest;
using dict::ReadResult;
using dict::Row;

PagedListModel::PagedListModel(WindowContext& context, dict::TableId table, QObject* parent)
    : QAbstractTableModel(parent), context_(context), table_(table) {}

void PagedListModel::SetColumns(std::vector<Column> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  endResetModel();
}

void PagedListModel::SetOrder(Order order) {
  order_ = std::move(order);
  regather_ = true;
}

ReadRequest PagedListModel::Request(bool forward) const {
  ReadRequest r;
  r.key = order_.key;
  r.range = order_.range;
  r.forward = forward;
  r.accept = order_.accept;
  r.within = order_.within;
  r.budget = kReadBudget;
  r.gather = order_.gather;
  return r;
}

// Each access asks only for the rows still missing. With want 40, an access cut short by its
// budget after 12 asks next for 28, resuming at part.resume. records_read_ counts records even
// from an access that fails.
int PagedListModel::Read(ReadRequest request, size_t want, ReadResult* out) {
  *out = ReadResult();
  WindowContexts::Scope scope(context_);
  dict::StoredTable* stored = dict::File(table_).Stored();
  if (!stored) {
    last_error_ = dict::kStoreNoFile;
    emit readFailed(last_error_);
    return last_error_;
  }
  // Only the first access gets regather_, and it is cleared at once, so one flagged read checks
  // the gathered set once.
  request.regather = regather_;
  regather_ = false;
  for (;;) {
    ReadResult part;
    request.want = want - out->rows.size();
    int rc = stored->Read(request, &part);
    records_read_ += part.looked_at;
    if (rc != 0) {
      last_error_ = rc;
      emit readFailed(rc);
      return rc;
    }
    out->looked_at += part.looked_at;
    for (Row& row : part.rows) out->rows.push_back(std::move(row));
    if (part.at_end) {
      out->at_end = true;
      return 0;
    }
    if (out->rows.size() >= want) return 0;
    // Cut short by its budget: the next access goes on from there.
    request.regather = false;
    request.start = ReadRequest::Start::kAfter;
    request.position = part.resume;
  }
}

void PagedListModel::Reset(std::deque<Row> rows, bool at_start, bool at_end) {
  beginResetModel();
  rows_ = std::move(rows);
  at_start_ = at_start;
  at_end_ = at_end;
  endResetModel();
}

void PagedListModel::Clear() { Reset({}, true, true); }

void PagedListModel::LoadFirst() {
  regather_ = true;
  ReadRequest r = Request(true);
  if (!order_.start_value.empty()) {
    r.start = ReadRequest::Start::kValue;
    r.value = order_.start_value;
  }
  ReadResult res;
  // A failed read leaves the list empty, with both ends marked as reached.
  if (Read(r, kPage, &res) != 0) {
    Reset({}, true, true);
    return;
  }
  Reset(std::deque<Row>(std::make_move_iterator(res.rows.begin()), std::make_move_iterator(res.rows.end())),
        true, res.at_end);
}

void PagedListModel::LoadLast() {
  regather_ = true;
  ReadResult res;
  if (Read(Request(false), kPage, &res) != 0) {
    Reset({}, true, true);
    return;
  }
  std::deque<Row> rows;
  // The backward read yields the last record first, so pushing each to the front restores key
  // order. Reaching the end going backward means the page holds the whole list, so at_start takes
  // res.at_end.
  for (Row& row : res.rows) rows.push_front(std::move(row));
  Reset(std::move(rows), res.at_end, true);
}

bool PagedListModel::FetchAfter() {
  if (at_end_) return false;
  // With no rows there is no edge position to read after, so the first page is read instead.
  if (rows_.empty()) {
    LoadFirst();
    return !rows_.empty();
  }
  ReadRequest r = Request(true);
  r.start = ReadRequest::Start::kAfter;
  r.position = rows_.back().position;
  ReadResult res;
  if (Read(r, kPage, &res) != 0) return false;
  at_end_ = res.at_end;
  if (res.rows.empty()) return false;
  const int first = int(rows_.size());
  beginInsertRows(QModelIndex(), first, first + int(res.rows.size()) - 1);
  for (Row& row : res.rows) rows_.push_back(std::move(row));
  endInsertRows();
  // 160 rows plus 40 make 200: the first 40 are removed, and rowsDroppedAtTop(40) moves the view
  // up by 40.
  TrimFront();
  return true;
}

bool PagedListModel::FetchBefore() {
  if (at_start_ || rows_.empty()) return false;
  ReadRequest r = Request(false);
  // Reads backward from the first row's position; rows come nearest first, so push_front leaves
  // them in key order.
  r.start = ReadRequest::Start::kAfter;
  r.position = rows_.front().position;
  ReadResult res;
  if (Read(r, kPage, &res) != 0) return false;
  at_start_ = res.at_end;
  if (res.rows.empty()) return false;
  const int n = int(res.rows.size());
  beginInsertRows(QModelIndex(), 0, n - 1);
  for (Row& row : res.rows) rows_.push_front(std::move(row));
  endInsertRows();
  // This is emitted before TrimBack, so the view shifts by n while its rows are all still present;
  // trimming below sends no signal.
  emit rowsPrepended(n);
  TrimBack();
  return true;
}

void PagedListModel::TrimFront() {
  if (rows_.size() <= kMaxRows) return;
  const int n = int(rows_.size() - kMaxRows);
  beginRemoveRows(QModelIndex(), 0, n - 1);
  rows_.erase(rows_.begin(), rows_.begin() + n);
  endRemoveRows();
  at_start_ = false;
  emit rowsDroppedAtTop(n);
}

void PagedListModel::TrimBack() {
  if (rows_.size() <= kMaxRows) return;
  const int n = int(rows_.size() - kMaxRows);
  beginRemoveRows(QModelIndex(), int(rows_.size()) - n, int(rows_.size()) - 1);
  rows_.erase(rows_.end() - n, rows_.end());
  endRemoveRows();
  at_end_ = false;
}

int PagedListModel::LoadAround(const dict::RecordId& id) {
  regather_ = true;
  Row found;
  {
    WindowContexts::Scope scope(context_);
    dict::StoredTable* stored = dict::File(table_).Stored();
    if (!stored || stored->Get(id, order_.key, &found) != 0) {
      LoadFirst();
      return -1;
    }
  }
  ReadRequest r = Request(true);
  r.start = ReadRequest::Start::kAt;
  r.position = found.position;
  ReadResult after;
  // The forward read must begin with the record itself; otherwise the range or filter leaves it
  // out, and the first page is shown.
  if (Read(r, kPage, &after) != 0 || after.rows.empty() || !(after.rows.front().id == id)) {
    LoadFirst();
    return -1;
  }
  r = Request(false);
  r.start = ReadRequest::Start::kAfter;
  r.position = found.position;
  ReadResult before;
  // A failed read of the rows above is taken as none, which puts the record on row 0. With 20 rows
  // above, the record is row 20.
  if (Read(r, kPage / 2, &before) != 0) before = ReadResult();
  std::deque<Row> rows;
  for (Row& row : before.rows) rows.push_front(std::move(row));
  const int at = int(rows.size());
  for (Row& row : after.rows) rows.push_back(std::move(row));
  Reset(std::move(rows), before.at_end, after.at_end);
  return at;
}

int PagedListModel::LoadAtValue(const dict::RecordImage& value) {
  regather_ = true;
  ReadRequest r = Request(true);
  r.start = ReadRequest::Start::kValue;
  r.value = value;
  ReadResult after;
  if (Read(r, kPage, &after) != 0) return -1;
  if (after.rows.empty()) {
    LoadLast();
    // Nothing at or after the value: the last page is read and its last row answered, which is -1
    // when the page is empty.
    return count() - 1;
  }
  r = Request(false);
  r.start = ReadRequest::Start::kAfter;
  r.position = after.rows.front().position;
  ReadResult before;
  if (Read(r, kPage / 2, &before) != 0) before = ReadResult();
  std::deque<Row> rows;
  for (Row& row : before.rows) rows.push_front(std::move(row));
  const int at = int(rows.size());
  for (Row& row : after.rows) rows.push_back(std::move(row));
  Reset(std::move(rows), before.at_end, after.at_end);
  return at;
}

int PagedListModel::Refresh(int current) {
  if (current < 0 || current >= count()) {
    LoadFirst();
    return count() > 0 ? 0 : -1;
  }
  // A copy, because LoadAround replaces rows_.
  const Row anchor = rows_[size_t(current)];
  int at = LoadAround(anchor.id);
  if (at >= 0) return at;
  // Gone, or no longer listed: the record that now stands in its place.
  ReadRequest r = Request(true);
  r.start = ReadRequest::Start::kAt;
  r.position = anchor.position;
  ReadResult after;
  // If this read fails, the rows LoadAround loaded stay, and row 0 is answered.
  if (Read(r, kPage, &after) != 0) return count() > 0 ? 0 : -1;
  if (after.rows.empty()) {
    LoadLast();
    return count() - 1;
  }
  r = Request(false);
  r.start = ReadRequest::Start::kAfter;
  r.position = after.rows.front().position;
  ReadResult before;
  if (Read(r, kPage / 2, &before) != 0) before = ReadResult();
  std::deque<Row> rows;
  for (Row& row : before.rows) rows.push_front(std::move(row));
  at = int(rows.size());
  for (Row& row : after.rows) rows.push_back(std::move(row));
  Reset(std::move(rows), before.at_end, after.at_end);
  return at;
}

int PagedListModel::ShowPending(int at, const dict::RecordId& id, const dict::RecordImage& record) {
  // at is clamped to 0..count, where count appends after the last row. The row borrows the
  // position of the row it stands before, or of the last row when appended.
  at = std::clamp(at, 0, count());
  Row row;
  row.id = id;
  // Reads that go on from it start where its neighbour stands: the rows
  // around it are read as if it were not there.
  if (!rows_.empty()) row.position = rows_[size_t(at < count() ? at : at - 1)].position;
  row.record = record;
  beginInsertRows(QModelIndex(), at, at);
  rows_.insert(rows_.begin() + at, std::move(row));
  endInsertRows();
  return at;
}

// Linear scan; the first match wins.
int PagedListModel::RowOf(const dict::RecordId& id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return int(i);
  return -1;
}

int PagedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

int PagedListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

QVariant PagedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count() || index.column() >= int(columns_.size()))
    return QVariant();
  const Column& c = columns_[size_t(index.column())];
  if (role == Qt::DisplayRole)
    return DisplayString(c.picture, c.slot, rows_[size_t(index.row())].record.data());
  // A text longer than its column is read whole in the tooltip.
  if (role == Qt::ToolTipRole && c.picture.kind() == Picture::Kind::kText) {
    const QString text = DisplayString(c.picture, c.slot, rows_[size_t(index.row())].record.data()).trimmed();
    return text.isEmpty() ? QVariant() : QVariant(text);
  }
  if (role == Qt::TextAlignmentRole) return QVariant(int(c.align));
  return QVariant();
}

QVariant PagedListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return QVariant();
  const Column& c = columns_[size_t(section)];
  // A grouped column's header is the group, a newline, then its own text; the view's header splits
  // it at the first newline.
  if (role == Qt::DisplayRole) return c.group.isEmpty() ? c.header : c.group + '\n' + c.header;
  if (role == Qt::TextAlignmentRole) return QVariant(int(c.header_align));
  return QVariant();
}

}  // namespace kel
