// The transport register: the status refresh and the transport state list,
// side by side with SQLite doing the same work on the same rows.
//
//   refresh  "Уточнить состояние" on 2,000 units: one pass over the orders
//            building the order that counts per unit, then every unit whose
//            state or location changes written once, through the table
//            with the record as read. Each iteration runs it on 100,000
//            orders and then on 200,000 (every unit's state put back to
//            "Ждет" before each run, outside the time), so that the ratio
//            of the two times compares runs made side by side; it must
//            stay near 2 (linear in the orders)   vs  SQLite: SELECT the
//            six order fields of every order, the same map, and an UPDATE
//            ... WHERE num = ? AND sost = ? AND mesto = ? per changed unit
//            in one transaction.
//   open     the "Состояние транспорта" window (its declaration, built
//            offscreen) opened, its first page read and one screen
//            formatted, on 20 units and then on 2,000; the ratio of the
//            two   vs  SQLite: open, SELECT ... ORDER BY nom LIMIT page.
//
// Counters: the times of both sizes and their ratio, units written per run,
// records looked at when the list opens.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/dictionary/handles.h"
#include "app/registers/registers.h"
#include "app/registers/transport.h"
#include "app/registers/transport_status.h"
#include "app/windows/behaviour.h"
#include "bench/fixtures.h"
#include "framework/core/error_reporter.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"
#include "framework/core/window_context.h"
#include "framework/list_panel.h"
#include "framework/list_window.h"
#include "framework/paged_list_model.h"

namespace {

using namespace kel;
using dict::TableId;

using bench::Ansi;
using bench::kScreenRows;
using bench::Slot;

// Destinations cycle through this many city names: City(999) and City(1999) are both "Город 1000",
// and City(1000) is "Город 1".
constexpr int kCities = 1000;

// Today's date as a DateValue; every order date below is an offset from this value.
uint32_t Today() {
  const QDate d = QDate::currentDate();
  return DateValue({d.year(), d.month(), d.day()});
}

// A unit's driver name. The SQLite refresh joins orders to units on unit number and this name
// together.
std::string Driver(int unit) { return "Водитель " + std::to_string(unit); }
std::string City(int i) { return "Город " + std::to_string(i % kCities + 1); }

// An order of the data: its unit, dates and destination. The last orders
// (one per two units) are current, half of them loaded; the others are
// completed, their dates rising with their number.
struct OrderRow {
  // Unit number, from 1 to units.
  int unit;
  // A value of 0 means the date is not set. An order with unloaded 0 is current, and one with
  // loaded 0 is not yet loaded.
  uint32_t loaded, unloaded;
  std::string to;
};
// The unit is j*7919 mod units, plus 1. For 2,000 units, order 1 goes to unit 1920, and because
// 7919 shares no factor with 2,000, any 2,000 consecutive orders reach every unit once. The last
// units/2 orders (99,001 to 100,000 of 100,000) are current: odd ones are loaded the day before
// today, even ones are not loaded. Earlier orders are completed; their load date is today-800
// rising with j (order 50,000 of 100,000 gets today-450), and they are unloaded two later.
OrderRow MakeOrder(int j, int orders, int units, uint32_t today) {
  OrderRow o;
  o.unit = int((int64_t(j) * 7919) % units) + 1;
  o.to = City(j);
  if (j > orders - units / 2) {
    o.loaded = j % 2 ? today - 1 : 0;
    o.unloaded = 0;
  } else {
    o.loaded = today - 800 + uint32_t(int64_t(j) * 700 / orders);
    o.unloaded = o.loaded + 2;
  }
  return o;
}

// One prepared data set; the store's files and transport.db both live in dir.
struct DataSet {
  std::string dir;
  std::unique_ptr<dict::TableStore> store;
  std::string db_path;
  int units = 0, orders = 0;
};

// Cache of data sets keyed by (units, orders). Each set is built on first use and kept until main
// removes its directory.
std::map<std::pair<int, int>, DataSet>& Sets() {
  static std::map<std::pair<int, int>, DataSet> sets;
  return sets;
}

// `units` units of 20 firms and `orders` orders, written through the
// table-store seam in one transaction per table; SQLite gets the same.
DataSet& Data(int units, int orders) {
  // Returns the cached set when it exists. The benchmarks call this before their loops, so
  // building even 200,000 orders is never timed.
  auto it = Sets().find({units, orders});
  if (it != Sets().end()) return it->second;
  // The reference stays valid while later sets are added, because std::map insertion moves no
  // element.
  DataSet& set = Sets()[{units, orders}];
  set.units = units;
  set.orders = orders;
  set.dir = bench::TempDir("transport_bench");
  set.store = dict::MakeFileStore(set.dir);
  for (TableId id : dict::AllTables())
    if (set.store->Create(id) != 0) abort();
  set.db_path = set.dir + "/transport.db";
  sqlite3* db = nullptr;
  sqlite3_open(set.db_path.c_str(), &db);
  // The batch ends with BEGIN, left open so every SQLite insert for both tables goes into one
  // transaction, committed after the orders.
  sqlite3_exec(db,
               "CREATE TABLE perevoz(num INTEGER PRIMARY KEY, numfirma INTEGER, nomfirma TEXT, nom TEXT, "
               "modelavto TEXT, modelkuzov TEXT, gruz INTEGER, v INTEGER, sost TEXT, mesto TEXT);"
               "CREATE INDEX perevoz_nom ON perevoz(nom COLLATE NOCASE);"
               "CREATE TABLE rabota(num INTEGER PRIMARY KEY, num_perevoz INTEGER, nom_perevoz TEXT, "
               "data_nf INTEGER, data_kf INTEGER, gorod_k TEXT); BEGIN;",
               nullptr, nullptr, nullptr);
  const uint32_t today = Today();
  {
    std::unique_ptr<dict::StoredTable> t;
    // Begin covers this one table; every Add until Commit belongs to that transaction, one per
    // table.
    if (set.store->Open(TableId::kPerevoz, true, &t) != 0 || set.store->Begin({t.get()}, 10) != 0) abort();
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO perevoz VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    const TableDecl& d = dict::Decl(TableId::kPerevoz);
    for (int i = 1; i <= units; ++i) {
      // The image starts as spaces, so text fields come out padded. Each numeric field is set
      // explicitly, and the four below are set to 0.
      dict::RecordImage r(d.record_length(), ' ');
      const std::string firm = "Перевозчик " + std::to_string(i % 20 + 1);
      PutNumber(Slot(TableId::kPerevoz, "PER:NUM"), r.data(), i);
      PutNumber(Slot(TableId::kPerevoz, "PER:NUMFIRMA"), r.data(), i % 20 + 1);
      PutStringBytes(Slot(TableId::kPerevoz, "PER:NOMFIRMA"), r.data(), Ansi(firm));
      PutStringBytes(Slot(TableId::kPerevoz, "PER:NOM"), r.data(), Ansi(Driver(i)));
      PutStringBytes(Slot(TableId::kPerevoz, "PER:MODELAVTO"), r.data(), Ansi("КамАЗ-5320"));
      PutStringBytes(Slot(TableId::kPerevoz, "PER:MODELKUZOV"), r.data(), Ansi("тент"));
      PutNumber(Slot(TableId::kPerevoz, "PER:GRUZ"), r.data(), 2000);
      PutNumber(Slot(TableId::kPerevoz, "PER:V"), r.data(), 8600);
      for (const char* f : {"PER:VID1", "PER:VID2", "PER:VID3", "PER:FAVORIT"}) PutNumber(Slot(TableId::kPerevoz, f), r.data(), 0);
      PutStringBytes(Slot(TableId::kPerevoz, "PER:SOST"), r.data(), Ansi("Ждет"));
      PutStringBytes(Slot(TableId::kPerevoz, "PER:MESTO"), r.data(), Ansi("Москва"));
      dict::Row row;
      if (t->Add(r.data(), &row) != 0) abort();
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_int64(ins, 2, i % 20 + 1);
      // SQLITE_TRANSIENT makes SQLite copy text from temporaries such as Driver(i), which die at
      // the end of the statement. Literals can be SQLITE_STATIC.
      sqlite3_bind_text(ins, 3, firm.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, Driver(i).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, "КамАЗ-5320", -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 6, "тент", -1, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 7, 2000);
      sqlite3_bind_int64(ins, 8, 8600);
      sqlite3_bind_text(ins, 9, "Ждет", -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 10, "Москва", -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (set.store->Commit() != 0) abort();
  }
  // The list benchmarks use orders 0 and get no order rows.
  if (orders > 0) {
    std::unique_ptr<dict::StoredTable> t;
    if (set.store->Open(TableId::kRabota, true, &t) != 0 || set.store->Begin({t.get()}, 10) != 0) abort();
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rabota VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
    const TableDecl& d = dict::Decl(TableId::kRabota);
    for (int j = 1; j <= orders; ++j) {
      const OrderRow o = MakeOrder(j, orders, units, today);
      dict::RecordImage r(d.record_length(), ' ');
      // Fields other than groups and strings are zeroed first, since a space-filled image would
      // otherwise leave spaces in them. A field that runs past the record length is skipped.
      for (const FieldDecl& f : d.fields)
        if (f.type != FieldType::kGroup && f.type != FieldType::kString && f.offset + f.size() <= r.size())
          std::memset(r.data() + f.offset, 0, f.size());
      PutNumber(Slot(TableId::kRabota, "RAB:NUM"), r.data(), j);
      PutNumber(Slot(TableId::kRabota, "RAB:NUM_PEREVOZ"), r.data(), o.unit);
      PutStringBytes(Slot(TableId::kRabota, "RAB:NOM_PEREVOZ"), r.data(), Ansi(Driver(o.unit)));
      PutDateValue(Slot(TableId::kRabota, "RAB:DATA_NF"), r.data(), o.loaded);
      PutDateValue(Slot(TableId::kRabota, "RAB:DATA_KF"), r.data(), o.unloaded);
      PutStringBytes(Slot(TableId::kRabota, "RAB:GOROD_K"), r.data(), Ansi(o.to));
      dict::Row row;
      if (t->Add(r.data(), &row) != 0) abort();
      sqlite3_bind_int64(ins, 1, j);
      sqlite3_bind_int64(ins, 2, o.unit);
      sqlite3_bind_text(ins, 3, Driver(o.unit).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 4, o.loaded);
      sqlite3_bind_int64(ins, 5, o.unloaded);
      sqlite3_bind_text(ins, 6, o.to.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (set.store->Commit() != 0) abort();
  }
  // Ends the SQLite transaction opened by the CREATE batch.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return set;
}

// Every unit back to "Ждет" in Москва (outside the time).
void ResetUnits(DataSet& set) {
  // Reads all units in one request (want is the unit count) and rewrites state and place in one
  // transaction. Put takes the record as read beside the new image, and units already in the start
  // state are not written.
  std::unique_ptr<dict::StoredTable> t;
  if (set.store->Open(TableId::kPerevoz, true, &t) != 0 || set.store->Begin({t.get()}, 10) != 0) abort();
  dict::ReadRequest r;
  r.want = size_t(set.units);
  dict::ReadResult res;
  if (t->Read(r, &res) != 0) abort();
  for (const dict::Row& row : res.rows) {
    dict::RecordImage image = row.record;
    PutStringBytes(Slot(TableId::kPerevoz, "PER:SOST"), image.data(), Ansi("Ждет"));
    PutStringBytes(Slot(TableId::kPerevoz, "PER:MESTO"), image.data(), Ansi("Москва"));
    if (image == row.record) continue;
    dict::RecordImage now;
    if (t->Put(row.id, row.record.data(), image.data(), &now) != 0) abort();
  }
  if (set.store->Commit() != 0) abort();
}

// Installs the data set's store for RefreshTransportStatus, times that call alone, then uninstalls
// the store. A read error, or an order count other than the set's, aborts, so a pass that saw
// fewer orders is never counted.
double RefreshOnce(DataSet& set, uint64_t* written) {
  dict::InstallStore(set.store.get());
  StatusRefreshOptions options;
  options.today = Today();
  const auto start = std::chrono::steady_clock::now();
  const StatusRefreshResult result = RefreshTransportStatus(options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dict::InstallStore(nullptr);
  if (result.read_error != 0 || result.orders != uint64_t(set.orders)) abort();
  *written += result.written;
  return seconds;
}

void BM_Refresh(benchmark::State& state) {
  const int units = int(state.range(0));
  // Each iteration resets and refreshes 100,000 orders, then 200,000, with timing paused during
  // the reset. Seconds add up over iterations and the ratio divides the totals; for example, 120
  // ms and 246 ms give 2.05.
  DataSet* sets[2] = {&Data(units, 100000), &Data(units, 200000)};
  double seconds[2] = {};
  uint64_t written[2] = {};
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      state.PauseTiming();
      ResetUnits(*sets[k]);
      state.ResumeTiming();
      seconds[k] += RefreshOnce(*sets[k], &written[k]);
    }
  }
  const double n = double(state.iterations());
  state.counters["ms_100k"] = seconds[0] / n * 1e3;
  state.counters["ms_200k"] = seconds[1] / n * 1e3;
  state.counters["ratio"] = seconds[1] / seconds[0];
  state.counters["written_100k"] = double(written[0]) / n;
  state.counters["written_200k"] = double(written[1]) / n;
}

// The same refresh in SQLite.
double RefreshSqliteOnce(DataSet& set, uint64_t* written) {
  // Works like RefreshOnce: the reset UPDATE runs before the clock starts. The timed part reads
  // every order, builds per-unit counts, then updates changed units in one transaction.
  sqlite3* db = nullptr;
  sqlite3_open(set.db_path.c_str(), &db);
  sqlite3_exec(db, "UPDATE perevoz SET sost = 'Ждет', mesto = 'Москва'", nullptr, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // For each unit: the current order with the highest number, and the completed order with the
  // latest unload date (ties go to the higher number), each with its date and destination.
  struct Counts {
    int64_t current = 0, completed = 0;
    uint32_t loaded = 0, unloaded = 0;
    std::string to_current, to_completed;
  };
  std::unordered_map<std::string, Counts> map;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT num, num_perevoz, nom_perevoz, data_nf, data_kf, gorod_k FROM rabota", -1, &st,
                     nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int64_t num = sqlite3_column_int64(st, 0);
    const int64_t unit = sqlite3_column_int64(st, 1);
    // An order with unit 0 counts for no unit.
    if (unit == 0) continue;
    // The key is number and driver name, for example "1920|Водитель 1920", the same key the unit
    // loop builds.
    std::string key = std::to_string(unit) + '|' + reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    Counts& c = map[key];
    const uint32_t nf = uint32_t(sqlite3_column_int64(st, 3)), kf = uint32_t(sqlite3_column_int64(st, 4));
    // Unload 0 marks a current order. Among completed orders, a later unload date wins whatever
    // the number; if orders 7 and 12 were unloaded on the same day, 12 is kept.
    if (kf == 0) {
      if (num > c.current) {
        c.current = num;
        c.loaded = nf;
        c.to_current = reinterpret_cast<const char*>(sqlite3_column_text(st, 5));
      }
    } else if (kf > c.unloaded || (kf == c.unloaded && num > c.completed)) {
      c.completed = num;
      c.unloaded = kf;
      c.to_completed = reinterpret_cast<const char*>(sqlite3_column_text(st, 5));
    }
  }
  sqlite3_finalize(st);
  const uint32_t today = Today();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* units = nullptr;
  sqlite3_prepare_v2(db, "SELECT num, nom, sost, mesto FROM perevoz", -1, &units, nullptr);
  sqlite3_stmt* put = nullptr;
  // The WHERE also matches the state and place as read, so if the row differs from what was read
  // the UPDATE changes nothing and sqlite3_changes adds 0.
  sqlite3_prepare_v2(db, "UPDATE perevoz SET sost = ?, mesto = ? WHERE num = ? AND sost = ? AND mesto = ?", -1,
                     &put, nullptr);
  while (sqlite3_step(units) == SQLITE_ROW) {
    const int64_t num = sqlite3_column_int64(units, 0);
    auto it = map.find(std::to_string(num) + '|' + reinterpret_cast<const char*>(sqlite3_column_text(units, 1)));
    if (it == map.end()) continue;
    const Counts& c = it->second;
    const std::string state = reinterpret_cast<const char*>(sqlite3_column_text(units, 2));
    const std::string place = reinterpret_cast<const char*>(sqlite3_column_text(units, 3));
    std::string to_state, to_place;
    // A current order takes precedence over any completed one. If it is not loaded (0), or is
    // loaded after today, the unit keeps its state.
    if (c.current) {
      if (c.loaded == 0 || c.loaded > today) continue;
      to_state = "В пути";
      to_place = c.to_current;
    } else if (c.completed) {
      // A unit in "Ремонт" keeps that state when it has only completed orders.
      if (state == "Ремонт") continue;
      to_state = "Возврат";
      to_place = c.to_completed;
    }
    // Units already in the target state and place are skipped, so written counts only real
    // changes.
    if (to_state == state && to_place == place) continue;
    sqlite3_bind_text(put, 1, to_state.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 2, to_place.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(put, 3, num);
    sqlite3_bind_text(put, 4, state.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 5, place.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(put);
    *written += uint64_t(sqlite3_changes(db));
    sqlite3_reset(put);
  }
  sqlite3_finalize(units);
  sqlite3_finalize(put);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_close(db);
  return seconds;
}

// Same shape as BM_Refresh, but each call resets its database before starting its own clock, so no
// pause is needed.
void BM_RefreshSqlite(benchmark::State& state) {
  const int units = int(state.range(0));
  DataSet* sets[2] = {&Data(units, 100000), &Data(units, 200000)};
  double seconds[2] = {};
  uint64_t written[2] = {};
  for (auto _ : state)
    for (int k = 0; k < 2; ++k) seconds[k] += RefreshSqliteOnce(*sets[k], &written[k]);
  const double n = double(state.iterations());
  state.counters["ms_100k"] = seconds[0] / n * 1e3;
  state.counters["ms_200k"] = seconds[1] / n * 1e3;
  state.counters["ratio"] = seconds[1] / seconds[0];
  state.counters["written_100k"] = double(written[0]) / n;
}

// Formats the rows of one screen, as the view asks for them.
size_t FormatScreen(PagedListModel& model) {
  // Asks the model for the display text of every column in the first min(kScreenRows, count) rows
  // and sums the lengths, so the work has a used result.
  size_t chars = 0;
  for (int r = 0; r < std::min(kScreenRows, model.count()); ++r)
    for (int c = 0; c < model.columnCount(); ++c)
      chars += size_t(model.data(model.index(r, c)).toString().size());
  return chars;
}

// Opens "Состояние транспорта" as the menu does, formats its first screen.
double OpenOnce(DataSet& set, uint64_t* read, size_t* chars) {
  // The timing covers starting the window context, opening the list window inside its scope,
  // formatting one screen, finishing with cancel, deleting the window and ending the context.
  // Counts are read from the model while the window still exists.
  dict::InstallStore(set.store.get());
  const auto start = std::chrono::steady_clock::now();
  WindowContext* context = WindowContexts::Instance().Start(kTransport.procedure, 0);
  ListWindow* window = nullptr;
  {
    WindowContexts::Scope scope(*context);
    window = OpenListWindow(*context, kTransport);
    if (!window) abort();
  }
  *chars += FormatScreen(*window->panel()->model());
  *read += window->panel()->model()->records_read();
  window->Finish(kResponseCancelled);
  delete window;
  WindowContexts::Instance().End(context);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dict::InstallStore(nullptr);
  return seconds;
}

void BM_OpenList(benchmark::State& state) {
  // Sets of 20 and 2,000 units with no orders. rows_read for each size shows how many records
  // opening the list looked at, beside the time ratio.
  DataSet* sets[2] = {&Data(20, 0), &Data(2000, 0)};
  double seconds[2] = {};
  uint64_t read[2] = {};
  size_t chars = 0;
  for (auto _ : state)
    for (int k = 0; k < 2; ++k) seconds[k] += OpenOnce(*sets[k], &read[k], &chars);
  const double n = double(state.iterations());
  state.counters["us_20"] = seconds[0] / n * 1e6;
  state.counters["us_2000"] = seconds[1] / n * 1e6;
  state.counters["ratio"] = seconds[1] / seconds[0];
  state.counters["rows_read_20"] = double(read[0]) / n;
  state.counters["rows_read_2000"] = double(read[1]) / n;
  benchmark::DoNotOptimize(chars);
}

void BM_OpenListSqlite(benchmark::State& state) {
  DataSet* sets[2] = {&Data(20, 0), &Data(2000, 0)};
  double seconds[2] = {};
  size_t chars = 0;
  // Ordered by name ignoring case, like the list, and limited to one model page of kPage rows.
  const std::string sql = "SELECT * FROM perevoz ORDER BY nom COLLATE NOCASE LIMIT " +
                          std::to_string(PagedListModel::kPage);
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      // The time includes opening and closing the database, as the store side includes opening the
      // window.
      const auto start = std::chrono::steady_clock::now();
      sqlite3* db = nullptr;
      sqlite3_open(sets[k]->db_path.c_str(), &db);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      int rows = 0;
      // The step runs before the row count is tested, so one row past kScreenRows is stepped but
      // never formatted.
      while (sqlite3_step(st) == SQLITE_ROW && rows++ < kScreenRows)
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const unsigned char* t = sqlite3_column_text(st, c);
          chars += t ? std::strlen(reinterpret_cast<const char*>(t)) : 0;
        }
      sqlite3_finalize(st);
      sqlite3_close(db);
      seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  const double n = double(state.iterations());
  state.counters["us_20"] = seconds[0] / n * 1e6;
  state.counters["us_2000"] = seconds[1] / n * 1e6;
  state.counters["ratio"] = seconds[1] / seconds[0];
  benchmark::DoNotOptimize(chars);
}

// The refreshes run three iterations each; the list benchmarks let the library choose the count.
BENCHMARK(BM_Refresh)->Arg(2000)->ArgName("units")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefreshSqlite)->Arg(2000)->ArgName("units")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenListSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The window is built offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QT_QPA_PLATFORM must be set before QApplication is constructed, since the platform plugin is
  // chosen there.
  QApplication app(argc, argv);
  // Error reporting and the dictionary are set up before any benchmark runs, because stores and
  // windows use them, and are released only after the last one.
  ErrorReporter::Init();
  dict::Init(ErrorReporter::Shared());
  RegisterRegisterWindows();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dict::Release();
  ErrorReporter::Release();
  // Removes each cached set's directory, taking its store files and transport.db together.
  for (auto& [key, set] : Sets()) std::filesystem::remove_all(set.dir);
  return 0;
}
