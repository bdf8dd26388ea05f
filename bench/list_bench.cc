// Lists over the order table: opening a list and showing its first screen
// on 100k orders against 100, scrolling to the end of 100k a page at a time,
// and the memory an open list takes - through the table handles and the
// paged list model, side by side with SQLite paging the same rows.
//
//   open     open the table, read the first page of the current order list
//            (number order) and format the rows of one screen, as a list
//            window does when it opens              vs  open, SELECT ...
//            ORDER BY num LIMIT page, format
//   open-filtered  the same with the current-order filter "(RAB:data_kf='')"
//            vs  ... WHERE data_kf = 0 ORDER BY num LIMIT page; no key
//            has the date, so both read in number order until a page of
//            current orders is found - on the demo data, whose current
//            orders are the latest few, nearly every order.
//   scroll   from the first page to the end of 100k, a page at a time, each
//            page its own short read               vs  keyset paging
//            (WHERE num > last ORDER BY num LIMIT page)
//
// Counters: rows read per page shown (records looked at / pages), time per
// page, and the resident set size of the process with the list open, after
// the first page and after scrolling to the end (it stays flat: the list
// keeps at most a few pages of rows).
//
// The data is the demo data of `kelstore demo --orders N`, made once per run
// in a temporary directory; SQLite gets the same orders.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/dictionary/handles.h"
#include "framework/core/error_reporter.h"
#include "framework/core/filter.h"
#include "framework/core/text_1251.h"
#include "framework/core/window_context.h"
#include "framework/paged_list_model.h"
#include "tools/demo.h"

namespace {

using namespace kel;
constexpr dict::TableId kRab = dict::TableId::kRabota;
constexpr int kScreenRows = 30;

std::string TempDir() {
  const char* t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/list_bench_XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  return tmpl;
}

long RssKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The columns of the current order list.
std::vector<PagedListModel::Column> OrderColumns() {
  const TableDecl& d = dict::Decl(kRab);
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

struct DataSet {
  std::string dir;
  std::unique_ptr<dict::TableStore> store;
  sqlite3* db = nullptr;
  std::string db_path;
};

std::map<int, DataSet>& Sets() {
  static std::map<int, DataSet> sets;
  return sets;
}

// Copies the orders into SQLite (trimmed strings, dates as their stored
// numbers), with an index on the number only: the list's key (no key of
// the table has the unloading date, so both sides filter by reading).
void CopyToSqlite(DataSet& set) {
  set.db_path = set.dir + "/orders.db";
  sqlite3_open(set.db_path.c_str(), &set.db);
  sqlite3_exec(set.db,
               "CREATE TABLE rabota(num INTEGER UNIQUE, nom_klient TEXT, tip TEXT, tn INTEGER, v "
               "INTEGER, vid1 INTEGER, vid2 INTEGER, vid3 INTEGER, firma_perevoz TEXT, num_perevoz "
               "INTEGER, nom_perevoz TEXT, gorod_n TEXT, data_n INTEGER, data_nf INTEGER, gorod_k TEXT, "
               "data_k INTEGER, data_kf INTEGER);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(set.db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(set.db, "INSERT INTO rabota VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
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
  sqlite3_exec(set.db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(set.db);
  set.db = nullptr;
}

DataSet& Data(int orders) {
  auto it = Sets().find(orders);
  if (it != Sets().end()) return it->second;
  DataSet& set = Sets()[orders];
  set.dir = TempDir();
  tool::DemoOptions options;
  options.orders = uint64_t(orders);
  std::string error = tool::CreateDemo(set.dir, options);
  if (!error.empty()) {
    std::fprintf(stderr, "demo data: %s\n", error.c_str());
    abort();
  }
  set.store = dict::MakeFileStore(set.dir);
  CopyToSqlite(set);
  return set;
}

// Formats the rows of one screen, as the view asks for them.
size_t FormatScreen(PagedListModel& model) {
  size_t chars = 0;
  for (int r = 0; r < std::min(kScreenRows, model.count()); ++r)
    for (int c = 0; c < model.columnCount(); ++c)
      chars += size_t(model.data(model.index(r, c)).toString().size());
  return chars;
}

class ListFixture {
 public:
  explicit ListFixture(int orders, bool filtered) : set_(Data(orders)) {
    dict::InstallStore(set_.store.get());
    if (!dict::File(kRab).Open()) abort();
    model_ = std::make_unique<PagedListModel>(WindowContexts::Instance().Main(), kRab);
    model_->SetColumns(OrderColumns());
    PagedListModel::Order order;
    order.key = dict::Decl(kRab).KeyIndex("RAB:NUM_KEY");
    if (filtered) {
      FilterError error;
      filter_ = *Filter::Compile("(RAB:data_kf='')", fields_, bindings_, &error);
      order.accept = [this](const uint8_t* r) { return filter_.Matches(r); };
    }
    model_->SetOrder(std::move(order));
  }
  ~ListFixture() {
    model_.reset();
    dict::File(kRab).Close();
    dict::InstallStore(nullptr);
  }
  PagedListModel& model() { return *model_; }

 private:
  DataSet& set_;
  TableFields fields_{dict::Decl(kRab)};
  FilterBindings bindings_;
  Filter filter_;
  std::unique_ptr<PagedListModel> model_;
};

void BM_Open(benchmark::State& state) {
  const int orders = int(state.range(0));
  const bool filtered = state.range(1) != 0;
  Data(orders);
  size_t chars = 0;
  uint64_t read = 0;
  for (auto _ : state) {
    ListFixture list(orders, filtered);
    list.model().LoadFirst();
    chars += FormatScreen(list.model());
    read += list.model().records_read();
  }
  state.counters["rows_read"] = benchmark::Counter(double(read) / double(state.iterations()));
  benchmark::DoNotOptimize(chars);
}

void BM_OpenSqlite(benchmark::State& state) {
  const int orders = int(state.range(0));
  const bool filtered = state.range(1) != 0;
  DataSet& set = Data(orders);
  const std::string sql = std::string("SELECT * FROM rabota ") + (filtered ? "WHERE data_kf = 0 " : "") +
                          "ORDER BY num LIMIT " + std::to_string(PagedListModel::kPage);
  size_t chars = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(set.db_path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (rows++ < kScreenRows)
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const unsigned char* t = sqlite3_column_text(st, c);
          chars += t ? std::strlen(reinterpret_cast<const char*>(t)) : 0;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  benchmark::DoNotOptimize(chars);
}

void BM_ScrollToEnd(benchmark::State& state) {
  const int orders = int(state.range(0));
  Data(orders);
  uint64_t pages = 0, read = 0;
  long rss_first = 0, rss_end = 0;
  for (auto _ : state) {
    ListFixture list(orders, false);
    list.model().LoadFirst();
    rss_first = RssKb();
    const uint64_t before = list.model().records_read();
    while (list.model().FetchAfter()) ++pages;
    read += list.model().records_read() - before;
    rss_end = RssKb();
  }
  state.counters["pages"] = benchmark::Counter(double(pages) / double(state.iterations()));
  state.counters["rows_read_per_page"] = benchmark::Counter(double(read) / double(std::max<uint64_t>(pages, 1)));
  state.counters["time_per_page"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rss_first_page_kb"] = double(rss_first);
  state.counters["rss_at_end_kb"] = double(rss_end);
}

void BM_ScrollToEndSqlite(benchmark::State& state) {
  DataSet& set = Data(int(state.range(0)));
  uint64_t pages = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(set.db_path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT * FROM rabota WHERE num > ? ORDER BY num LIMIT " +
                            std::to_string(PagedListModel::kPage);
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int64_t last = -1;
    for (;;) {
      sqlite3_bind_int64(st, 1, last);
      int rows = 0;
      while (sqlite3_step(st) == SQLITE_ROW) {
        last = sqlite3_column_int64(st, 0);
        ++rows;
      }
      sqlite3_reset(st);
      if (rows == 0) break;
      ++pages;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  state.counters["time_per_page"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Open)->ArgsProduct({{100, 100000}, {0, 1}})->ArgNames({"orders", "filtered"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSqlite)->ArgsProduct({{100, 100000}, {0, 1}})->ArgNames({"orders", "filtered"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollToEnd)->Arg(100000)->ArgName("orders")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollToEndSqlite)->Arg(100000)->ArgName("orders")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ErrorReporter::Init();
  dict::Init(ErrorReporter::Shared());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dict::Release();
  ErrorReporter::Release();
  for (auto& [orders, set] : Sets()) std::filesystem::remove_all(set.dir);
  return 0;
}
