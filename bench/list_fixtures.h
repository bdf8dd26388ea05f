// What the list benchmarks share: temporary directories, the orders of
// `kelstore demo` made once per size with the same orders copied into
// SQLite, the columns of the order lists, one screen of a list formatted as
// the view asks for it, and a list window opened from its declaration
// (built offscreen) over a store.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dictionary/handles.h"
#include "app/windows/behaviour.h"
#include "bench/fixtures.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"
#include "framework/core/window_context.h"
#include "framework/list_panel.h"
#include "framework/list_window.h"
#include "framework/paged_list_model.h"
#include "tools/demo.h"

namespace kel::bench {


// The columns of the current order list, as the paged model shows them.
inline std::vector<PagedListModel::Column> OrderColumns() {
  const TableDecl& d = dict::Decl(dict::TableId::kRabota);
  const struct {
    const char* field;
    const char* picture;
  } cols[] = {{"RAB:NUM", "@n_7"},         {"RAB:NOM_KLIENT", "@s50"},  {"RAB:TIP", "@s50"},
              {"RAB:TN", "@n_5"},          {"RAB:V", "@n_6"},           {"RAB:VID1", "@n1b"},
              {"RAB:VID2", "@n1b"},        {"RAB:VID3", "@n1b"},        {"RAB:FIRMA_PEREVOZ", "@s50"},
              {"RAB:NUM_PEREVOZ", "@n_7"}, {"RAB:NOM_PEREVOZ", "@s50"}, {"RAB:GOROD_N", "@s50"},
              {"RAB:DATA_N", "@d17"},      {"RAB:DATA_NF", "@d17"},     {"RAB:GOROD_K", "@s50"},
              {"RAB:DATA_K", "@d17"},      {"RAB:DATA_KF", "@d17"}};
  std::vector<PagedListModel::Column> out;
  for (const auto& c : cols) {
    PagedListModel::Column col;
    col.slot = SlotOf(d.fields[size_t(d.FieldIndex(c.field))]);
    col.picture = *Picture::Parse(c.picture);
    out.push_back(col);
  }
  return out;
}

// The demo data with `orders` orders, and the same orders in SQLite.
struct DemoOrders {
  std::string dir;
  std::unique_ptr<dict::TableStore> store;
  std::string db_path;
};

inline std::map<int, DemoOrders>& DemoOrderSets() {
  static std::map<int, DemoOrders> sets;
  return sets;
}

// Copies the orders into SQLite (trimmed strings, dates as their stored
// numbers), with an index on the number only: the list's key (no key of
// the table has the unloading date, so both sides filter by reading).
inline void CopyOrdersToSqlite(DemoOrders& set) {
  constexpr dict::TableId kRab = dict::TableId::kRabota;
  set.db_path = set.dir + "/orders.db";
  sqlite3* db = nullptr;
  sqlite3_open(set.db_path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE rabota(num INTEGER UNIQUE, nom_klient TEXT, tip TEXT, tn INTEGER, v "
               "INTEGER, vid1 INTEGER, vid2 INTEGER, vid3 INTEGER, firma_perevoz TEXT, num_perevoz "
               "INTEGER, nom_perevoz TEXT, gorod_n TEXT, data_n INTEGER, data_nf INTEGER, gorod_k TEXT, "
               "data_k INTEGER, data_kf INTEGER);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rabota VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  std::unique_ptr<dict::StoredTable> t;
  set.store->Open(kRab, false, &t);
  const auto cols = OrderColumns();
  dict::ReadRequest r;
  r.want = 1000;
  for (;;) {
    dict::ReadResult res;
    t->Read(r, &res);
    for (const dict::Row& row : res.rows) {
      for (size_t c = 0; c < cols.size(); ++c) {
        const FieldSlot& s = cols[c].slot;
        if (s.type == FieldType::kString) {
          std::string text = AnsiToUtf8(StringBytes(s, row.record.data()));
          sqlite3_bind_text(ins, int(c + 1), text.c_str(), -1, SQLITE_TRANSIENT);
        } else if (s.type == FieldType::kDate) {
          sqlite3_bind_int64(ins, int(c + 1), GetDateValue(s, row.record.data()));
        } else {
          sqlite3_bind_int64(ins, int(c + 1), GetNumber(s, row.record.data()));
        }
      }
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    if (res.at_end || res.rows.empty()) break;
    r.start = dict::ReadRequest::Start::kAfter;
    r.position = res.rows.back().position;
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Made at the first call for a size, in a temporary directory that
// RemoveDemoOrders() deletes.
inline DemoOrders& DemoOrderData(int orders) {
  auto it = DemoOrderSets().find(orders);
  if (it != DemoOrderSets().end()) return it->second;
  DemoOrders& set = DemoOrderSets()[orders];
  set.dir = TempDir("demo_orders");
  tool::DemoOptions options;
  options.orders = uint64_t(orders);
  std::string error = tool::CreateDemo(set.dir, options);
  if (!error.empty()) {
    std::fprintf(stderr, "demo data: %s\n", error.c_str());
    abort();
  }
  set.store = dict::MakeFileStore(set.dir);
  CopyOrdersToSqlite(set);
  return set;
}

inline void RemoveDemoOrders() {
  for (auto& [orders, set] : DemoOrderSets()) std::filesystem::remove_all(set.dir);
}

// SQLite: open, run `sql` (the first page of a list's order, with its
// filter), format one screen of it; the seconds it took.
inline double FirstPageSqlite(const std::string& db_path, const std::string& sql, size_t* chars) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW)
    if (rows++ < kScreenRows)
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        *chars += t ? std::strlen(reinterpret_cast<const char*>(t)) : 0;
      }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Formats the rows of one screen, as the view asks for them.
inline size_t FormatScreen(PagedListModel& model) {
  size_t chars = 0;
  for (int r = 0; r < std::min(kScreenRows, model.count()); ++r)
    for (int c = 0; c < model.columnCount(); ++c)
      chars += size_t(model.data(model.index(r, c)).toString().size());
  return chars;
}

// A list window opened as the menu opens it, over `store`: built, its
// tables opened, its first page read.
class OpenList {
 public:
  OpenList(dict::TableStore* store, const ListDecl& decl) {
    dict::InstallStore(store);
    context_ = WindowContexts::Instance().Start(decl.procedure, 0);
    WindowContexts::Scope scope(*context_);
    window_ = OpenListWindow(*context_, decl);
    if (!window_) abort();
  }
  ~OpenList() {
    window_->Finish(kResponseCancelled);
    delete window_;
    WindowContexts::Instance().End(context_);
    dict::InstallStore(nullptr);
  }
  ListWindow& window() { return *window_; }
  ListPanel& panel() { return *window_->panel(); }
  // Records looked at by the list (and the list below it) since they were
  // made.
  uint64_t records_read() const {
    return window_->panel()->model()->records_read() +
           (window_->detail() ? window_->detail()->model()->records_read() : 0);
  }

 private:
  WindowContext* context_ = nullptr;
  ListWindow* window_ = nullptr;
};

}  // namespace kel::bench
