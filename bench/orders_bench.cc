// The order windows, built offscreen from their declarations, side by side
// with SQLite doing the comparable query on the same rows.
//
//   lists    the current order list ("Zayavka") and the archive ("Archiv"),
//            and the current list as it was before it gathered its orders
//            (window 2: reading its key until a page of them is found)
//            on the demo data of `kelstore demo --orders N` with 100 orders
//            (20 current) and with 100k (60 current, the rest archived):
//            the time to show the first screen of a tab - the window
//            opened for "По номеру", the tab chosen for the two others -
//            and the records looked at to show it. Each iteration shows it
//            on 100 and then on 100k, so that the ratio of the two times
//            compares runs made side by side; "changed": a commit to the
//            orders just before each (outside the time), so that the
//            current list gathers its orders anew (while nothing changes,
//            it uses what it gathered before)   vs  SQLite: open,
//            SELECT ... WHERE data_kf = 0 (archive: <> 0) ORDER BY the
//            tab's field LIMIT page, one screen formatted; the table has an
//            index on the number only, as the orders' keys give none on
//            the unloading date.
//   select   "Выбор Транспорта" over 2,000 transport units of 200 firms:
//            a step-locator keystroke (a firm's first letter typed and the
//            list moved there) and a filter change (each of the four
//            buttons in turn: favourites, requirements, favourites by
//            requirements, all), records looked at and time per action
//            vs  SQLite: the first page of the firm order at or after the
//            letter, and the first page of each filter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/dictionary/handles.h"
#include "app/orders/order_lists.h"
#include "app/orders/orders.h"
#include "app/orders/transport_select.h"
#include "app/registers/registers.h"
#include "bench/io_floor.h"
#include "bench/list_fixtures.h"
#include "bench/fixtures.h"
#include "framework/core/error_reporter.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"

namespace {

using namespace kel;
using dict::TableId;
using bench::Ansi;
using bench::Slot;

constexpr int kSmall = 100;
constexpr int kLarge = 100000;

// 0 the current list, 1 the archive, 2 the current list reading its key
// until a page of current orders is found (its tabs not marked as keeping
// few orders): what the current list did before it gathered.
const ListDecl& OrderWindow(int which) {
  static const ListDecl walking = [] {
    ListDecl d = kZayavka;
    for (TabDecl& t : d.tabs) t.few = false;
    return d;
  }();
  return which == 0 ? kZayavka : which == 1 ? kArchiv : walking;
}

// A commit to the orders, outside the time: order 1 gets another body type
// ("тент" and "изотерм" in turn); the change count of the file moves, so
// what the current list gathered is gathered again.
void TouchOrders(bench::DemoOrders& set) {
  std::unique_ptr<dict::StoredTable> t;
  if (set.store->Open(TableId::kRabota, true, &t) != 0) abort();
  dict::ReadRequest r;
  dict::ReadResult res;
  if (t->Read(r, &res) != 0 || res.rows.empty()) abort();
  dict::RecordImage image = res.rows[0].record;
  const FieldSlot tip = Slot(TableId::kRabota, "RAB:TIP");
  const bool tent = AnsiToUtf8(StringBytes(tip, image.data())).rfind("тент", 0) == 0;
  PutStringBytes(tip, image.data(), Ansi(tent ? "изотерм" : "тент"));
  dict::RecordImage now;
  if (t->Put(res.rows[0].id, res.rows[0].record.data(), image.data(), &now) != 0) abort();
}

// Shows the first screen of tab `tab` of the window on one data set; adds
// the records looked at and the file reads for it to the totals and
// answers its time. `changed`: the orders are changed (a commit) just
// before, outside the time.
double ShowTab(int orders, const ListDecl& decl, int tab, bool changed, uint64_t* read, uint64_t* file_reads,
               size_t* chars) {
  bench::DemoOrders& set = bench::DemoOrderData(orders);
  if (changed && tab == 0) TouchOrders(set);
  platform::IoCounts io_before = platform::GetIoCounts();
  auto start = std::chrono::steady_clock::now();
  bench::OpenList w(set.store.get(), decl);
  uint64_t read_before = 0;
  if (tab != 0) {
    // The time of the tab's own first screen.
    if (changed) TouchOrders(set);
    read_before = w.records_read();
    io_before = platform::GetIoCounts();
    start = std::chrono::steady_clock::now();
    w.window().InContext([&] { w.panel().SetTab(tab); });
  }
  *chars += bench::FormatScreen(*w.panel().model());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *read += w.records_read() - read_before;
  *file_reads += bench::CountsSince(io_before).reads;
  return seconds;
}

void BM_OrderList(benchmark::State& state) {
  const ListDecl& decl = OrderWindow(int(state.range(0)));
  const int tab = int(state.range(1));
  const bool changed = state.range(2) != 0;
  bench::DemoOrderData(kSmall);
  bench::DemoOrderData(kLarge);
  size_t chars = 0;
  uint64_t read[2] = {}, file_reads[2] = {};
  double seconds[2] = {};
  for (auto _ : state) {
    seconds[0] += ShowTab(kSmall, decl, tab, changed, &read[0], &file_reads[0], &chars);
    seconds[1] += ShowTab(kLarge, decl, tab, changed, &read[1], &file_reads[1], &chars);
  }
  const double n = double(state.iterations());
  state.SetLabel(std::string(decl.procedure) + " / " + decl.tabs[size_t(tab)].text +
                 (state.range(0) == 2 ? ", read through the key" : "") +
                 (changed ? ", orders changed before" : ""));
  state.counters["us_100"] = seconds[0] / n * 1e6;
  state.counters["us_100k"] = seconds[1] / n * 1e6;
  state.counters["ratio"] = seconds[1] / seconds[0];
  state.counters["rows_read_100"] = double(read[0]) / n;
  state.counters["rows_read_100k"] = double(read[1]) / n;
  state.counters["file_reads_100k"] = double(file_reads[1]) / n;
  benchmark::DoNotOptimize(chars);
}


void BM_OrderListSqlite(benchmark::State& state) {
  const bool archive = state.range(0) != 0;
  const int tab = int(state.range(1));
  // The name orders leave out blank names, as their keys do.
  static const char* const kOrder[] = {"num", "nom_klient COLLATE NOCASE", "nom_perevoz COLLATE NOCASE"};
  static const char* const kNonBlank[] = {"", " AND nom_klient <> ''", " AND nom_perevoz <> ''"};
  const std::string sql = std::string("SELECT * FROM rabota WHERE data_kf ") + (archive ? "<> 0" : "= 0") +
                          kNonBlank[tab] + " ORDER BY " + kOrder[tab] + " LIMIT " +
                          std::to_string(PagedListModel::kPage);
  const std::string small = bench::DemoOrderData(kSmall).db_path;
  const std::string large = bench::DemoOrderData(kLarge).db_path;
  size_t chars = 0;
  double seconds[2] = {};
  for (auto _ : state) {
    seconds[0] += bench::FirstPageSqlite(small, sql, &chars);
    seconds[1] += bench::FirstPageSqlite(large, sql, &chars);
  }
  const double n = double(state.iterations());
  state.SetLabel(std::string(OrderWindow(archive).procedure) + " / " + OrderWindow(archive).tabs[size_t(tab)].text);
  state.counters["us_100"] = seconds[0] / n * 1e6;
  state.counters["us_100k"] = seconds[1] / n * 1e6;
  state.counters["ratio"] = seconds[1] / seconds[0];
  benchmark::DoNotOptimize(chars);
}

// ---- The suitable-transport picker ----------------------------------------

constexpr int kUnits = 2000;
constexpr int kFirms = 200;

struct UnitSet {
  std::string dir;
  std::unique_ptr<dict::TableStore> store;
  std::string db_path;
};


// The firm of unit i: 200 firms whose names begin with letters all over
// the alphabet ("Вектор-Транс 7").
std::string FirmOf(int i) {
  static const char* const kStems[] = {"Автолайн", "Балтика",  "Вектор",   "Грузовик", "Дорога",
                                       "Енисей",   "Жук",      "Заря",     "Исток",    "Камаз-Сервис",
                                       "Лидер",    "Магистраль", "Нева",   "Орион",    "Партнёр",
                                       "Регион",   "Север",    "Трасса",   "Урал",     "Факел"};
  const int firm = i % kFirms;
  return std::string(kStems[firm % 20]) + "-Транс " + std::to_string(firm / 20 + 1);
}

// 2,000 units of 200 firms: capacities 1.5 to 40 t, volumes 10 to 120 m3,
// loading sides and favourites varied; SQLite gets the same with an index
// on the firm name.
UnitSet g_units;

UnitSet& Units() {
  UnitSet& set = g_units;
  if (set.store) return set;
  set.dir = bench::TempDir("transport_select");
  set.store = dict::MakeFileStore(set.dir);
  if (set.store->Create(TableId::kPerevoz) != 0) abort();
  set.db_path = set.dir + "/perevoz.db";
  sqlite3* db = nullptr;
  sqlite3_open(set.db_path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE perevoz(num INTEGER PRIMARY KEY, nomfirma TEXT, nom TEXT, modelavto TEXT, "
               "modelkuzov TEXT, gruz INTEGER, v INTEGER, vid1 INTEGER, vid2 INTEGER, vid3 INTEGER, "
               "favorit INTEGER, sost TEXT, mesto TEXT);"
               "CREATE INDEX perevoz_nomfirma ON perevoz(nomfirma COLLATE NOCASE); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO perevoz VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  std::unique_ptr<dict::StoredTable> t;
  if (set.store->Open(TableId::kPerevoz, true, &t) != 0 || set.store->Begin({t.get()}, 10) != 0) abort();
  const TableDecl& d = dict::Decl(TableId::kPerevoz);
  for (int i = 1; i <= kUnits; ++i) {
    dict::RecordImage r(d.record_length(), ' ');
    for (const FieldDecl& f : d.fields)
      if (f.type != FieldType::kGroup && f.type != FieldType::kString && f.offset + f.size() <= r.size())
        std::memset(r.data() + f.offset, 0, f.size());
    const std::string firm = FirmOf(i), driver = "Водитель " + std::to_string(i);
    const int64_t gruz = 150 + int64_t(i * 37 % 386) * 10;  // 1.50 .. 40.00 t
    const int64_t v = 1000 + int64_t(i * 53 % 111) * 100;    // 10.00 .. 120.00 m3
    const int vid[3] = {i % 2, i / 2 % 2, i / 4 % 3 != 0}, favorit = i % 7 == 0;
    PutNumber(Slot(TableId::kPerevoz, "PER:NUM"), r.data(), i);
    PutNumber(Slot(TableId::kPerevoz, "PER:NUMFIRMA"), r.data(), i % kFirms + 1);
    PutStringBytes(Slot(TableId::kPerevoz, "PER:NOMFIRMA"), r.data(), Ansi(firm));
    PutStringBytes(Slot(TableId::kPerevoz, "PER:NOM"), r.data(), Ansi(driver));
    PutStringBytes(Slot(TableId::kPerevoz, "PER:MODELAVTO"), r.data(), Ansi("КамАЗ-5320"));
    PutStringBytes(Slot(TableId::kPerevoz, "PER:MODELKUZOV"), r.data(), Ansi("тент"));
    PutNumber(Slot(TableId::kPerevoz, "PER:GRUZ"), r.data(), gruz);
    PutNumber(Slot(TableId::kPerevoz, "PER:V"), r.data(), v);
    PutNumber(Slot(TableId::kPerevoz, "PER:VID1"), r.data(), vid[0]);
    PutNumber(Slot(TableId::kPerevoz, "PER:VID2"), r.data(), vid[1]);
    PutNumber(Slot(TableId::kPerevoz, "PER:VID3"), r.data(), vid[2]);
    PutNumber(Slot(TableId::kPerevoz, "PER:FAVORIT"), r.data(), favorit);
    PutStringBytes(Slot(TableId::kPerevoz, "PER:SOST"), r.data(), Ansi("Ждет"));
    PutStringBytes(Slot(TableId::kPerevoz, "PER:MESTO"), r.data(), Ansi("Москва"));
    dict::Row row;
    if (t->Add(r.data(), &row) != 0) abort();
    sqlite3_bind_int64(ins, 1, i);
    sqlite3_bind_text(ins, 2, firm.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, driver.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, "КамАЗ-5320", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, "тент", -1, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 6, gruz);
    sqlite3_bind_int64(ins, 7, v);
    for (int k = 0; k < 3; ++k) sqlite3_bind_int64(ins, 8 + k, vid[k]);
    sqlite3_bind_int64(ins, 11, favorit);
    sqlite3_bind_text(ins, 12, "Ждет", -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 13, "Москва", -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  if (set.store->Commit() != 0) abort();
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return set;
}

// The requirements of an order: 20 t, 60 m3, side loading.
void SetRequirements(ListWindow& w) {
  w.bindings().SetNumber("tng", 20);
  w.bindings().SetNumber("vg", 6000);
  w.bindings().SetNumber("vid1g", 0);
  w.bindings().SetNumber("vid2g", 1);
  w.bindings().SetNumber("vid3g", 0);
}

// Which action: 0 a step-locator keystroke (the first letters of the
// firms in turn), 1 a filter change (the four buttons in turn).
void BM_TransportSelect(benchmark::State& state) {
  const bool filters = state.range(0) != 0;
  UnitSet& set = Units();
  bench::OpenList w(set.store.get(), kTransportSelect);
  SetRequirements(w.window());
  static const char* const kLetters[] = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "К",
                                         "Л", "М", "Н", "О", "П", "Р", "С", "Т", "У", "Ф"};
  const std::vector<QPushButton*>& buttons = w.panel().extra_buttons();
  if (filters && buttons.size() != 4) abort();
  uint64_t actions = 0;
  size_t listed = 0;
  const uint64_t read_before = w.records_read();
  const platform::IoCounts io_before = platform::GetIoCounts();
  for (auto _ : state) {
    if (filters) {
      w.window().InContext([&] { buttons[actions % 4]->click(); });
    } else {
      const QString letter = QString::fromUtf8(kLetters[actions % 20]);
      w.window().InContext([&] { w.panel().Type(letter); });
    }
    listed += size_t(w.panel().model()->count());
    ++actions;
  }
  state.SetLabel(filters ? "filter change" : "locator keystroke");
  state.counters["rows_read_per_action"] = double(w.records_read() - read_before) / double(actions);
  state.counters["file_reads_per_action"] = double(bench::CountsSince(io_before).reads) / double(actions);
  state.counters["time_per_action"] =
      benchmark::Counter(double(actions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rows_listed"] = double(listed) / double(actions);
}

void BM_TransportSelectSqlite(benchmark::State& state) {
  const bool filters = state.range(0) != 0;
  UnitSet& set = Units();
  sqlite3* db = nullptr;
  sqlite3_open(set.db_path.c_str(), &db);
  const std::string page = " ORDER BY nomfirma COLLATE NOCASE LIMIT " + std::to_string(PagedListModel::kPage);
  const std::string kQueries[] = {
      "SELECT * FROM perevoz WHERE favorit = 1" + page,
      "SELECT * FROM perevoz WHERE gruz >= 2000 AND v >= 6000 AND vid2 = 1" + page,
      "SELECT * FROM perevoz WHERE gruz >= 2000 AND v >= 6000 AND vid2 = 1 AND favorit = 1" + page,
      "SELECT * FROM perevoz" + page};
  sqlite3_stmt* st[4] = {};
  for (int q = 0; q < 4; ++q) sqlite3_prepare_v2(db, kQueries[q].c_str(), -1, &st[q], nullptr);
  sqlite3_stmt* at = nullptr;
  sqlite3_prepare_v2(db, ("SELECT * FROM perevoz WHERE nomfirma >= ? COLLATE NOCASE" + page).c_str(), -1, &at, nullptr);
  static const char* const kLetters[] = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "К",
                                         "Л", "М", "Н", "О", "П", "Р", "С", "Т", "У", "Ф"};
  uint64_t actions = 0;
  for (auto _ : state) {
    sqlite3_stmt* s = filters ? st[actions % 4] : at;
    if (!filters) sqlite3_bind_text(s, 1, kLetters[actions % 20], -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++rows;
    sqlite3_reset(s);
    benchmark::DoNotOptimize(rows);
    ++actions;
  }
  state.SetLabel(filters ? "filter change" : "locator keystroke");
  state.counters["time_per_action"] =
      benchmark::Counter(double(actions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
  sqlite3_finalize(at);
  sqlite3_close(db);
}

BENCHMARK(BM_OrderList)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"window", "tab", "changed"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderListSqlite)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"archive", "tab"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransportSelect)->DenseRange(0, 1)->ArgName("filters")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransportSelectSqlite)->DenseRange(0, 1)->ArgName("filters")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The windows are built offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ErrorReporter::Init();
  dict::Init(ErrorReporter::Shared());
  RegisterRegisterWindows();
  RegisterOrderWindows();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dict::Release();
  ErrorReporter::Release();
  bench::RemoveDemoOrders();
  if (!g_units.dir.empty()) std::filesystem::remove_all(g_units.dir);
  return 0;
}
