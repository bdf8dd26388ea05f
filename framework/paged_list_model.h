// The rows of a list, paged by key from a table handle: the model holds a
// window of rows around what the view shows (at most kMaxRows), each with
// its position in the key, and reads more by stepping forward or backward
// from the edge rows' positions. It never reads the whole table: opening a
// list reads one page whatever the table's size, Ctrl+End reads the last
// page backwards from the end of the key, and scrolling adds a page at one
// edge and drops one at the other.
//
// Every read is one short access of the table (the store ends it before it
// answers); nothing stays open while the list sits on screen, so another
// station's commit never waits for it. A refresh reads the rows again from
// the table, so other stations' changes show, and finds the record that
// was current again by its identity, wherever the change moved it.
//
// What is listed: the records of a key, optionally within a range on its
// leading components, accepted by a filter (the window's filter expression
// and its filter locator), and, where the records wanted end before the
// range does (names beginning with a search text, read from that text on),
// up to that end.
//
// The model reads in its window context: the table's open state and
// record buffer are those of the window.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "app/dictionary/table_store.h"
#include "framework/core/field_values.h"
#include "framework/core/picture.h"

namespace kel {

class WindowContext;

class PagedListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr size_t kPage = 40;            // rows one fetch adds
  static constexpr size_t kMaxRows = 4 * kPage;  // rows kept at most
  static constexpr size_t kReadBudget = 500;     // records one access looks at at most

  struct Column {
    QString header;
    QString group;
    FieldSlot slot;
    Picture picture;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::Alignment header_align = Qt::AlignCenter;
  };

  // What the list shows: a key, a range on it, the records accepted, and
  // where the wanted records end.
  struct Order {
    int key = 0;
    dict::KeyRange range;
    std::function<bool(const uint8_t*)> accept;
    std::function<bool(const uint8_t*)> within;
    // When set, the first page starts at this value (the records before it
    // are outside what is wanted), as ReadRequest::Start::kValue.
    dict::RecordImage start_value;
    // Not empty: `accept` keeps few records of many, and this names what
    // it keeps (its filter's text). The table gathers them in one pass in
    // stored order (ReadRequest::gather) and keeps them while its file is
    // unchanged; whenever the rows are read anew - the first or the last
    // page, the rows around a record, a refresh, a locator - the read
    // checks that and gathers again when another station (or this one)
    // committed meanwhile. Paging goes on among what was gathered.
    std::string gather;
  };

  PagedListModel(WindowContext& context, dict::TableId table, QObject* parent = nullptr);

  void SetColumns(std::vector<Column> columns);
  const std::vector<Column>& columns() const { return columns_; }
  // Takes a new order; the rows are read at the next Load.
  void SetOrder(Order order);
  const Order& order() const { return order_; }

  // ---- reading ------------------------------------------------------------
  // No rows (nothing is listed).
  void Clear();
  // The first page (from the start of what is listed) or the last.
  void LoadFirst();
  void LoadLast();
  // A page after the last row / before the first; false when there is none.
  bool FetchAfter();
  bool FetchBefore();
  // Reads the rows around record `id` (as it is stored now); answers its row,
  // or -1 when it is not listed (then the first page is read).
  int LoadAround(const dict::RecordId& id);
  // Reads from the first record at or after the key value of `value`;
  // answers that record's row (or the last row when there is none after).
  int LoadAtValue(const dict::RecordImage& value);
  // Reads the rows again, keeping row `current`'s record: answers its new
  // row (or the row of the record that now stands in its place).
  int Refresh(int current);

  // Shows `record` (record `id`, not stored where the list would list it:
  // a new record the order or filter leaves out) as a row of its own
  // before row `at`, until the rows are next read; answers its row.
  int ShowPending(int at, const dict::RecordId& id, const dict::RecordImage& record);

  bool at_start() const { return at_start_; }
  bool at_end() const { return at_end_; }
  int count() const { return int(rows_.size()); }
  const dict::Row& RowAt(int row) const { return rows_[size_t(row)]; }
  int RowOf(const dict::RecordId& id) const;
  // Records looked at by every read since the model was made (benchmarks
  // and tests), and the answer of the last read that failed.
  uint64_t records_read() const { return records_read_; }
  int last_error() const { return last_error_; }

  // ---- QAbstractTableModel ------------------------------------------------
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  // Rows were put above the first row: a view keeps showing what it showed
  // by moving down as many rows.
  void rowsPrepended(int count);
  // Rows were dropped above what the view shows.
  void rowsDroppedAtTop(int count);
  // A read failed with the store's answer.
  void readFailed(int code);

 private:
  // One fetch: reads until `want` rows are accepted or what is listed ends,
  // in accesses of at most kReadBudget records each.
  int Read(dict::ReadRequest request, size_t want, dict::ReadResult* out);
  dict::ReadRequest Request(bool forward) const;
  void Reset(std::deque<dict::Row> rows, bool at_start, bool at_end);
  void TrimFront();
  void TrimBack();

  WindowContext& context_;
  dict::TableId table_;
  std::vector<Column> columns_;
  Order order_;
  std::deque<dict::Row> rows_;
  bool at_start_ = true, at_end_ = true;
  // With Order::gather: the next read checks that what the table gathered
  // is still the table's.
  bool regather_ = false;
  uint64_t records_read_ = 0;
  int last_error_ = 0;
};

}  // namespace kel
