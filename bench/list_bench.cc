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
//
// The city and customer windows themselves (the register declarations,
// built offscreen) on 1000 cities and 100 or 100k customers:
//
//   registers-open  the window is built, its tables opened, its first page
//            read and one screen formatted: "Заказчики" (by name),
//            "Города" (by number), "Заказчики в городах" (cities by name
//            with the first city's customers below); each iteration opens
//            it on 100 customers and then on 100k, so that the ratio of
//            the two times compares runs made side by side  vs  SQLite:
//            open, SELECT ... ORDER BY nom LIMIT page, format
//   keystroke  a text typed into a filter locator a character at a time
//            and taken back with Backspace: "По городу" (names beginning
//            with the text - read from the text on in the name key), "По
//            наименованию" (names containing it - read in name order until
//            a page of matches: a common text, and one no name contains,
//            for which the whole table is read), the city search of
//            "Заказчики в городах" (with the customers of the first city
//            below); records looked at and file reads per keystroke  vs
//            SQLite: ... WHERE nom LIKE 'text%' or LIKE '%text%' ORDER BY
//            nom LIMIT page
//   idle-follow  a list on screen that nobody uses: it follows its table
//            by reading the file's change count at every tick of its
//            follow timer (a second in the application; ticked faster here
//            to count them); file reads and rows read per tick while no
//            station commits, and the file reads per minute that makes at
//            the application's interval. No SQLite counterpart (an
//            application over SQLite would poll PRAGMA data_version).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <QApplication>

#include "app/dictionary/handles.h"
#include "app/registers/customers.h"
#include "app/registers/cities.h"
#include "app/registers/registers.h"
#include "app/windows/behaviour.h"
#include "bench/io_floor.h"
#include "bench/list_fixtures.h"
#include "framework/list_panel.h"
#include "framework/list_window.h"
#include "framework/core/error_reporter.h"
#include "framework/core/filter.h"
#include "framework/core/text_1251.h"
#include "framework/core/window_context.h"
#include "framework/paged_list_model.h"
#include "tools/demo.h"

namespace {

using namespace kel;
constexpr dict::TableId kRab = dict::TableId::kRabota;
using bench::FormatScreen;
using bench::kScreenRows;

long RssKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class ListFixture {
 public:
  explicit ListFixture(int orders, bool filtered) : set_(bench::DemoOrderData(orders)) {
    dict::InstallStore(set_.store.get());
    if (!dict::File(kRab).Open()) abort();
    model_ = std::make_unique<PagedListModel>(WindowContexts::Instance().Main(), kRab);
    model_->SetColumns(bench::OrderColumns());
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
  bench::DemoOrders& set_;
  TableFields fields_{dict::Decl(kRab)};
  FilterBindings bindings_;
  Filter filter_;
  std::unique_ptr<PagedListModel> model_;
};

void BM_Open(benchmark::State& state) {
  const int orders = int(state.range(0));
  const bool filtered = state.range(1) != 0;
  bench::DemoOrderData(orders);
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
  bench::DemoOrders& set = bench::DemoOrderData(orders);
  const std::string sql = std::string("SELECT * FROM rabota ") + (filtered ? "WHERE data_kf = 0 " : "") +
                          "ORDER BY num LIMIT " + std::to_string(PagedListModel::kPage);
  size_t chars = 0;
  for (auto _ : state) bench::FirstPageSqlite(set.db_path, sql, &chars);
  benchmark::DoNotOptimize(chars);
}

void BM_ScrollToEnd(benchmark::State& state) {
  const int orders = int(state.range(0));
  bench::DemoOrderData(orders);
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
  bench::DemoOrders& set = bench::DemoOrderData(int(state.range(0)));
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

// ---- The city and customer windows ---------------------------------------

constexpr int kCities = 1000;
constexpr int kSmall = 100;
constexpr int kLarge = 100000;

struct RegisterSet {
  std::string dir;
  std::unique_ptr<dict::TableStore> store;
  std::string db_path;
};

std::map<int, RegisterSet>& RegisterSets() {
  static std::map<int, RegisterSet> sets;
  return sets;
}

// Names of many first letters, in both alphabets' order of no kind: a word,
// a second word, a number ("Северный Лес 1234").
std::string CustomerName(int i) {
  static const char* const kFirst[] = {
      "Агро", "Балтийский", "Волжский", "Городской", "Донской", "Енисейский", "Жигулёвский", "Заречный",
      "Ижорский", "Камский", "Ленский", "Московский", "Невский", "Окский", "Северный", "Таёжный",
      "Уральский", "Фабричный", "Хлебный", "Центральный", "Чистый", "Шахтинский", "Южный", "Ярославский"};
  static const char* const kSecond[] = {"Завод", "Комбинат", "Трест", "Двор", "Склад", "Путь",
                                        "Мир", "Берег", "Лес", "Сервис", "Торг", "Снаб"};
  return std::string(kFirst[i % std::size(kFirst)]) + " " + kSecond[(i / 24) % std::size(kSecond)] + " " +
         std::to_string(i / 288 + 1);
}

// 1000 cities ("Город 0001" ...) and `customers` customers spread over
// them, written through the table-store seam in one transaction per table;
// SQLite gets the same customers with an index on the name.
RegisterSet& Registers(int customers) {
  auto it = RegisterSets().find(customers);
  if (it != RegisterSets().end()) return it->second;
  RegisterSet& set = RegisterSets()[customers];
  set.dir = bench::TempDir("list_bench");
  set.store = dict::MakeFileStore(set.dir);
  set.db_path = set.dir + "/klient.db";
  sqlite3* db = nullptr;
  sqlite3_open(set.db_path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE klient(num INTEGER PRIMARY KEY, numgor INTEGER, nom TEXT, adresu TEXT, adresp TEXT);"
               "CREATE INDEX klient_nom ON klient(nom COLLATE NOCASE); BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO klient VALUES(?,?,?,?,?)", -1, &ins, nullptr);
  for (dict::TableId id : {dict::TableId::kGorod, dict::TableId::kKlient}) {
    if (set.store->Create(id) != 0) abort();
    std::unique_ptr<dict::StoredTable> t;
    if (set.store->Open(id, true, &t) != 0 || set.store->Begin({t.get()}, 10) != 0) abort();
    const TableDecl& d = dict::Decl(id);
    const int n = id == dict::TableId::kGorod ? kCities : customers;
    for (int i = 1; i <= n; ++i) {
      dict::RecordImage r(d.record_length(), ' ');
      std::string name, ansi, error, address;
      PutNumber(SlotOf(d.fields[1]), r.data(), i);
      if (id == dict::TableId::kGorod) {
        char city[32];
        std::snprintf(city, sizeof city, "\xC3\xEE\xF0\xEE\xE4 %04d", i);  // "Город NNNN"
        ansi = city;
      } else {
        name = CustomerName(i);
        Utf8ToAnsi(name, &ansi, &error);
        address = "Город " + std::to_string((i * 7919) % kCities + 1) + ", ул. Ленина, д. " + std::to_string(i % 90 + 1);
        std::string a;
        Utf8ToAnsi(address, &a, &error);
        PutNumber(SlotOf(d.fields[2]), r.data(), (i * 7919) % kCities + 1);
        PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex("KLI:ADRESU"))]), r.data(), a);
        PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex("KLI:ADRESP"))]), r.data(), a);
        sqlite3_bind_int64(ins, 1, i);
        sqlite3_bind_int64(ins, 2, (i * 7919) % kCities + 1);
        sqlite3_bind_text(ins, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, address.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, address.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex(d.prefix + ":NOM"))]), r.data(), ansi);
      dict::Row row;
      if (t->Add(r.data(), &row) != 0) abort();
    }
    if (set.store->Commit() != 0) abort();
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return set;
}

// A register window opened as the menu opens it, over a data set.
class OpenRegister : public bench::OpenList {
 public:
  OpenRegister(int customers, const ListDecl& decl) : bench::OpenList(Registers(customers).store.get(), decl) {}
};

const ListDecl* RegisterWindow(int which) {
  switch (which) {
    case 0: return &kBrowseklientnumg;
    case 1: return &kBrowsegorod;
    default: return &kGorodKlient;
  }
}

// Opens the window on one data set, formats its first screen; adds the
// records looked at and the file reads to the totals, answers the time.
double OpenOnce(int customers, const ListDecl& decl, uint64_t* read, uint64_t* file_reads, size_t* chars) {
  const platform::IoCounts before = platform::GetIoCounts();
  const auto start = std::chrono::steady_clock::now();
  {
    OpenRegister w(customers, decl);
    *chars += FormatScreen(*w.panel().model());
    if (w.window().detail()) *chars += FormatScreen(*w.window().detail()->model());
    *read += w.records_read();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *file_reads += bench::CountsSince(before).reads;
  return seconds;
}

// Each iteration opens the window on 100 customers and then on 100k, so
// that the ratio of the two times compares runs made side by side (the
// machine's load changes over a run).
void BM_RegisterOpen(benchmark::State& state) {
  const ListDecl& decl = *RegisterWindow(int(state.range(0)));
  Registers(kSmall);
  Registers(kLarge);
  size_t chars = 0;
  uint64_t read[2] = {}, file_reads[2] = {};
  double seconds[2] = {};
  for (auto _ : state) {
    seconds[0] += OpenOnce(kSmall, decl, &read[0], &file_reads[0], &chars);
    seconds[1] += OpenOnce(kLarge, decl, &read[1], &file_reads[1], &chars);
  }
  const double n = double(state.iterations());
  state.SetLabel(decl.procedure);
  state.counters["us_100"] = seconds[0] / n * 1e6;
  state.counters["us_100k"] = seconds[1] / n * 1e6;
  state.counters["ratio"] = seconds[1] / seconds[0];
  state.counters["rows_read_100"] = double(read[0]) / n;
  state.counters["rows_read_100k"] = double(read[1]) / n;
  state.counters["file_reads_100"] = double(file_reads[0]) / n;
  state.counters["file_reads_100k"] = double(file_reads[1]) / n;
  benchmark::DoNotOptimize(chars);
}

// SQLite: open, the first page in name order, one screen formatted.
double OpenOnceSqlite(const RegisterSet& set, size_t* chars) {
  return bench::FirstPageSqlite(
      set.db_path, "SELECT * FROM klient ORDER BY nom COLLATE NOCASE LIMIT " + std::to_string(PagedListModel::kPage),
      chars);
}

void BM_RegisterOpenSqlite(benchmark::State& state) {
  const RegisterSet& small = Registers(kSmall);
  const RegisterSet& large = Registers(kLarge);
  size_t chars = 0;
  double seconds[2] = {};
  for (auto _ : state) {
    seconds[0] += OpenOnceSqlite(small, &chars);
    seconds[1] += OpenOnceSqlite(large, &chars);
  }
  const double n = double(state.iterations());
  state.SetLabel("Browseklientnumg");
  state.counters["us_100"] = seconds[0] / n * 1e6;
  state.counters["us_100k"] = seconds[1] / n * 1e6;
  state.counters["ratio"] = seconds[1] / seconds[0];
  benchmark::DoNotOptimize(chars);
}

// Which filter locator: 0 "По городу" of "Заказчики" (begins with),
// 1 "По наименованию" (contains, a common text), 2 the same with a text
// few names contain, 3 the city search of "Заказчики в городах".
struct Keystroke {
  const ListDecl* decl;
  int tab;
  const char* text;
  const char* what;
};
const Keystroke kKeystrokes[] = {
    {&kBrowseklientnumg, 1, "с", "begins-with"},
    {&kBrowseklientnumg, 0, "ск", "contains-common"},
    {&kBrowseklientnumg, 0, "ёл", "contains-rare"},
    {&kGorodKlient, 0, "г", "city-begins-with"},
};

void BM_Keystroke(benchmark::State& state) {
  const int customers = int(state.range(0));
  const Keystroke& k = kKeystrokes[state.range(1)];
  OpenRegister w(customers, *k.decl);
  w.panel().SetTab(k.tab);
  const QString text = QString::fromUtf8(k.text);
  uint64_t keys = 0;
  const uint64_t read_before = w.records_read();
  const platform::IoCounts io_before = platform::GetIoCounts();
  size_t listed = 0;
  for (auto _ : state) {
    for (QChar c : text) {
      w.window().InContext([&] { w.panel().Type(QString(c)); });
      ++keys;
    }
    listed += size_t(w.panel().model()->count());
    for (int i = 0; i < text.size(); ++i) {
      w.window().InContext([&] { w.panel().Backspace(); });
      ++keys;
    }
  }
  state.SetLabel(k.what);
  state.counters["keystrokes"] = double(keys);
  state.counters["rows_read_per_key"] = double(w.records_read() - read_before) / double(keys);
  state.counters["file_reads_per_key"] = double(bench::CountsSince(io_before).reads) / double(keys);
  state.counters["time_per_key"] = benchmark::Counter(double(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rows_listed"] = double(listed) / double(state.iterations());
}

void BM_KeystrokeSqlite(benchmark::State& state) {
  RegisterSet& set = Registers(int(state.range(0)));
  const Keystroke& k = kKeystrokes[state.range(1)];
  if (k.decl != &kBrowseklientnumg) {
    state.SkipWithError("customers only");
    return;
  }
  const bool contains = k.tab == 0;
  sqlite3* db = nullptr;
  sqlite3_open(set.db_path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT * FROM klient WHERE nom LIKE ? ORDER BY nom COLLATE NOCASE LIMIT " +
                          std::to_string(PagedListModel::kPage);
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  const QString text = QString::fromUtf8(k.text);
  uint64_t keys = 0;
  for (auto _ : state) {
    // The text as it grows, then as it shrinks back (the empty text lists
    // every name): one query per keystroke.
    for (int n = 1; n <= 2 * text.size(); ++n) {
      const int len = n <= text.size() ? n : 2 * int(text.size()) - n;
      const std::string pattern = (contains ? "%" : "") + text.left(len).toStdString() + "%";
      sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
      int rows = 0;
      while (sqlite3_step(st) == SQLITE_ROW) ++rows;
      sqlite3_reset(st);
      benchmark::DoNotOptimize(rows);
      ++keys;
    }
  }
  state.SetLabel(k.what);
  state.counters["time_per_key"] = benchmark::Counter(double(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_IdleFollow(benchmark::State& state) {
  const int customers = int(state.range(0));
  const int interval = ListPanel::follow_interval();
  ListPanel::SetFollowInterval(5);
  {
    OpenRegister w(customers, kBrowseklientnumg);
    w.window().show();
    QApplication::processEvents();
    const uint64_t ticks_before = ListPanel::change_count_reads();
    const uint64_t read_before = w.records_read();
    const platform::IoCounts io_before = platform::GetIoCounts();
    for (auto _ : state) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (std::chrono::steady_clock::now() < until) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const double ticks = double(ListPanel::change_count_reads() - ticks_before);
    const double reads = double(bench::CountsSince(io_before).reads);
    state.counters["ticks"] = ticks;
    state.counters["file_reads_per_tick"] = ticks > 0 ? reads / ticks : 0;
    state.counters["rows_read_per_tick"] = ticks > 0 ? double(w.records_read() - read_before) / ticks : 0;
    state.counters["file_reads_per_minute"] = ticks > 0 ? reads / ticks * (60000.0 / interval) : 0;
    w.window().hide();
  }
  ListPanel::SetFollowInterval(interval);
}

BENCHMARK(BM_RegisterOpen)->DenseRange(0, 2)->ArgName("window")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterOpenSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keystroke)->ArgsProduct({{100, 100000}, {0, 1, 2, 3}})->ArgNames({"customers", "locator"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeSqlite)->ArgsProduct({{100, 100000}, {0, 1, 2}})->ArgNames({"customers", "locator"})->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_IdleFollow)->Arg(100)->Arg(100000)->ArgName("customers")->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK(BM_Open)->ArgsProduct({{100, 100000}, {0, 1}})->ArgNames({"orders", "filtered"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSqlite)->ArgsProduct({{100, 100000}, {0, 1}})->ArgNames({"orders", "filtered"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollToEnd)->Arg(100000)->ArgName("orders")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollToEndSqlite)->Arg(100000)->ArgName("orders")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The register windows are built offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ErrorReporter::Init();
  dict::Init(ErrorReporter::Shared());
  RegisterRegisterWindows();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dict::Release();
  ErrorReporter::Release();
  bench::RemoveDemoOrders();
  for (auto& [customers, set] : RegisterSets()) std::filesystem::remove_all(set.dir);
  return 0;
}
