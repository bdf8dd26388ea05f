// Office work at the size of a busy office, side by side with SQLite on the
// same data in the same run:
//
//   export   every order (100k, then 200k) through the current order list's
//            17 columns to XLSX and to CSV: time, and the peak RSS the export
//            adds (from a reset high-water mark), which must stay flat as
//            the orders double                vs  SQLite: SELECT ... ORDER BY
//            num written as CSV with the same formatting
//   report   the four groupings of the orders of a period in one pass (100k,
//            then 200k orders): time, and the ratio of the two
//                                              vs  SQLite: the four GROUP BY
//            queries over an indexed table
//   search   search everywhere over 100k customers, one search per keystroke
//            as a name is typed: time per keystroke, of the first search of
//            a session (which reads the names) and of a full read each time
//                                              vs  SQLite: instr() over a
//            case-folded name column (SQLite's LIKE folds ASCII only)
//
// The orders come from `kelstore demo DIR --orders N`; the customers are
// imported with `kelstore import`. After the timings it prints a summary:
// RSS per export at both sizes, the report's time ratio, time per keystroke.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/dictionary/handles.h"
#include "app/dictionary/table_store.h"
#include "app/office/order_report.h"
#include "app/office/record_fields.h"
#include "app/office/search.h"
#include "framework/core/error_reporter.h"
#include "framework/core/locator.h"
#include "framework/core/text_1251.h"
#include "framework/export/exporter.h"
#include "framework/export/table_rows.h"
#include "tools/cli.h"

namespace {

using namespace kel;
using dict::TableId;
namespace fs = std::filesystem;

// Every data set, SQLite file and export output lives under one directory per process, made on the
// first call from $TMPDIR (or /tmp when it is unset or empty) and removed by main after the
// summary. Later calls return the same path. A failed mkdtemp aborts the run.
std::string Dir() {
  static std::string dir = [] {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/office_bench_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so after it succeeds
    // tmpl holds the path of the directory it created.
    if (!mkdtemp(tmpl.data())) abort();
    return tmpl;
  }();
  return dir;
}

// Finds the first status line that starts with `field` (rfind at position 0 is a prefix test) and
// lets atol parse what follows. atol skips the padding and stops at the unit, so "VmRSS:   51234
// kB" gives 51234. It returns -1 when no line has that prefix.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Returns freed memory to the system first, so that what an export needs
// shows as growth instead of reusing what earlier work left in the heap.
void ResetPeak() {
  ::malloc_trim(0);
  // Writing 5 to clear_refs resets the kernel's peak resident size (VmHWM) to the current RSS.
  // Export can then read VmHWM afterwards as the peak reached since this call.
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
}

// Export fills this under keys like "export rss kB xlsx/100000", and main reads it back with the
// same spelling. A missing key reads as 0.
std::map<std::string, double> g_results;  // summary figures by name

// ---- data -------------------------------------------------------------------

std::string OrdersDir(int n) {
  // The demo is made once per size; the presence of RABOTA.KST marks it as done. Export, OrdersDb
  // and BM_Report all call this and share the same directory.
  const std::string dir = Dir() + "/orders" + std::to_string(n);
  if (!fs::exists(dir + "/RABOTA.KST")) {
    fs::create_directories(dir);
    std::ostringstream out, err;
    if (tool::RunKelstore({"demo", dir, "--orders", std::to_string(n)}, out, err) != 0) {
      std::fprintf(stderr, "demo failed: %s\n", err.str().c_str());
      abort();
    }
  }
  return dir;
}

// Builds a demo with no orders to get the tables, then writes n synthetic customers to a CSV and
// imports them into KLIENT. The KLIENT.KST check makes later calls reuse the result.
std::string CustomersDir(int n) {
  const std::string dir = Dir() + "/customers" + std::to_string(n);
  if (fs::exists(dir + "/KLIENT.KST")) return dir;
  fs::create_directories(dir);
  std::ostringstream out, err;
  if (tool::RunKelstore({"demo", dir, "--orders", "0"}, out, err) != 0) abort();
  // Customer i takes forms[i % 4] and stems[(i / 4) % 12] and ends with i itself, so every name is
  // distinct. The first stem covers i = 0..3, 48..51 and so on, which is about 8,300 of 100,000
  // customers. That stem is what kTyped spells out.
  static const char* const forms[] = {"ООО", "АО", "ЗАО", "ИП"};
  static const char* const stems[] = {"Ромашка", "Северный путь", "Стройтрест", "Агроторг", "Уралмаш",
                                      "Балтика", "Волга", "Кедр", "Сибирь", "Транзит", "Меридиан", "Полюс"};
  const std::string csv = dir + "/customers.csv";
  {
    std::ofstream f(csv);
    f << "KLI:NUM,KLI:NUMGOR,KLI:NOM,KLI:ADRESU,KLI:ADRESP\n";
    for (int i = 0; i < n; ++i) {
      // The address is quoted because it contains commas, the CSV's own separator.
      f << (1000 + i) << ",1," << forms[i % 4] << " «" << stems[(i / 4) % 12] << " " << i << "»"
        << ",\"г. Москва, ул. Лесная, д. " << i % 200 << "\",\"а/я " << i % 900 << "\"\n";
    }
  }
  if (tool::RunKelstore({"import", dir + "/KLIENT", csv}, out, err) != 0) {
    std::fprintf(stderr, "import failed: %s\n", err.str().c_str());
    abort();
  }
  return dir;
}

// Keeps one TableStore per directory for the life of the process. Each call opens a new
// StoredTable that the caller owns. A nonzero result from Open aborts the run.
std::unique_ptr<dict::StoredTable> OpenTable(const std::string& dir, TableId table) {
  static std::map<std::string, std::unique_ptr<dict::TableStore>> stores;
  auto& store = stores[dir];
  if (!store) store = dict::MakeFileStore(dir);
  std::unique_ptr<dict::StoredTable> t;
  if (store->Open(table, false, &t) != 0) abort();
  return t;
}

// The current order list's columns.
std::vector<exporting::ExportColumn> OrderColumns() {
  // Columns that share a group name sit next to each other, three under each of the load-type,
  // loading and unloading groups. The width is handed to MakeColumn together with the header.
  struct Spec {
    const char *header, *field, *picture;
    int width;
    const char* group;
  } specs[] = {{"№№", "RAB:NUM", "@n_7", 17, ""},
               {"Заказчик", "RAB:NOM_KLIENT", "@s50", 50, ""},
               {"Кузов", "RAB:TIP", "@s50", 40, ""},
               {"Тонн", "RAB:TN", "@n_5", 22, ""},
               {"Объем", "RAB:V", "@n_6", 26, ""},
               {"вер", "RAB:VID1", "@n1b", 15, "Вид загруз"},
               {"бок", "RAB:VID2", "@n1b", 15, "Вид загруз"},
               {"зад", "RAB:VID3", "@n1b", 15, "Вид загруз"},
               {"Перевозчик", "RAB:FIRMA_PEREVOZ", "@s50", 50, ""},
               {"№ транспорта", "RAB:NUM_PEREVOZ", "@n_7", 20, ""},
               {"Водитель", "RAB:NOM_PEREVOZ", "@s50", 50, ""},
               {"город", "RAB:GOROD_N", "@s50", 40, "ЗАГРУЗКА"},
               {"дата план", "RAB:DATA_N", "@d17", 35, "ЗАГРУЗКА"},
               {"дата факт", "RAB:DATA_NF", "@d17", 35, "ЗАГРУЗКА"},
               {"город", "RAB:GOROD_K", "@s50", 40, "ВЫГРУЗКА"},
               {"дата план", "RAB:DATA_K", "@d17", 35, "ВЫГРУЗКА"},
               {"дата факт", "RAB:DATA_KF", "@d17", 35, "ВЫГРУЗКА"}};
  std::vector<exporting::ExportColumn> out;
  for (const Spec& s : specs)
    out.push_back(*exporting::MakeColumn(dict::Decl(TableId::kRabota), s.header, s.field, s.picture, s.width, s.group));
  return out;
}

// The orders in SQLite, loaded from the same table file.
sqlite3* OrdersDb(int n) {
  // One database per order count is built on the first call and then kept open. Later calls with
  // the same n return the cached handle without reading the table again.
  static std::map<int, sqlite3*> dbs;
  if (dbs.count(n)) return dbs[n];
  const std::string path = Dir() + "/orders" + std::to_string(n) + ".db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The schema differs from the table: dates are ISO text and the volume is REAL. With ISO text,
  // BETWEEN on strings and substr(...,1,7) in the report queries work on dates.
  sqlite3_exec(db,
               "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
               "CREATE TABLE rabota(num INTEGER PRIMARY KEY, klient TEXT, tip TEXT, tn INTEGER, v REAL,"
               " vid1 INTEGER, vid2 INTEGER, vid3 INTEGER, firma TEXT, num_perevoz INTEGER, perevoz TEXT,"
               " gorod_n TEXT, data_n TEXT, data_nf TEXT, gorod_k TEXT, data_k TEXT, data_kf TEXT);"
               "CREATE INDEX rab_klient ON rabota(klient COLLATE NOCASE);"
               "CREATE INDEX rab_perevoz ON rabota(perevoz COLLATE NOCASE);",
               nullptr, nullptr, nullptr);
  auto table = OpenTable(OrdersDir(n), TableId::kRabota);
  // Rows come back one record at a time as a pointer to its bytes. The loop ends on a nonzero
  // result or a null record.
  exporting::TableRows rows(table.get(), {});
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rabota VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  const char* texts[] = {"RAB:NOM_KLIENT", "RAB:TIP", "RAB:FIRMA_PEREVOZ", "RAB:NOM_PEREVOZ", "RAB:GOROD_N",
                         "RAB:GOROD_K"};
  const uint8_t* r = nullptr;
  while (rows.Next(&r) == 0 && r) {
    using office::Slot;
    auto text = [&](int col, const char* field) {
      const std::string v = office::Text(Slot(TableId::kRabota, field), r);
      sqlite3_bind_text(ins, col, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
    };
    auto date = [&](int col, const char* field) {
      const uint32_t v = office::Date(Slot(TableId::kRabota, field), r);
      // A zero date is stored as NULL. coalesce(data_nf, data_n) in the report queries then falls
      // back to the planned date when no actual date is set.
      if (v == 0) {
        sqlite3_bind_null(ins, col);
        return;
      }
      const CalendarDate d = DateOfValue(v);
      char buf[16];
      // Zero-padding keeps text order equal to date order for BETWEEN. It also makes the first
      // seven characters the year and month that the monthly grouping takes.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
      sqlite3_bind_text(ins, col, buf, -1, SQLITE_TRANSIENT);
    };
    auto num = [&](int col, const char* field) {
      sqlite3_bind_int64(ins, col, office::Number(Slot(TableId::kRabota, field), r));
    };
    // Bind positions follow the column order of CREATE TABLE, so moving one binding here means
    // moving the column there too.
    num(1, "RAB:NUM");
    text(2, texts[0]);
    text(3, texts[1]);
    num(4, "RAB:TN");
    // The stored volume is divided by 100. A stored 1250 becomes 12.5, and BM_SqliteCsv prints it
    // back as "12.50" through printf('%.2f').
    sqlite3_bind_double(ins, 5, double(office::Number(Slot(TableId::kRabota, "RAB:V"), r)) / 100);
    num(6, "RAB:VID1");
    num(7, "RAB:VID2");
    num(8, "RAB:VID3");
    text(9, texts[2]);
    num(10, "RAB:NUM_PEREVOZ");
    text(11, texts[3]);
    text(12, texts[4]);
    date(13, "RAB:DATA_N");
    date(14, "RAB:DATA_NF");
    text(15, texts[5]);
    date(16, "RAB:DATA_K");
    date(17, "RAB:DATA_KF");
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // All rows go in under the single BEGIN, so the load is one transaction. The handle is cached
  // for later calls.
  return dbs[n] = db;
}

// ---- export ------------------------------------------------------------------

void Export(benchmark::State& state, exporting::ExportFormat format) {
  // Only ExportList is timed. Opening the table, building the row source, resetting the peak and
  // sampling RSS all happen with timing paused.
  const int n = int(state.range(0));
  const std::string dir = OrdersDir(n);
  const auto columns = OrderColumns();
  const std::string out = Dir() + (format == exporting::ExportFormat::kXlsx ? "/out.xlsx" : "/out.csv");
  long growth = 0;
  uint64_t rows_written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = OpenTable(dir, TableId::kRabota);
    exporting::TableRows rows(table.get(), {});
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    state.ResumeTiming();
    exporting::ExportResult r = exporting::ExportList(out, format, columns, rows);
    state.PauseTiming();
    // Growth is the peak since the reset minus the RSS just before the export. With 40000 kB
    // before and a 52000 kB peak it records 12000, and the largest value over the iterations is
    // kept.
    growth = std::max(growth, StatusKb("VmHWM:") - before);
    if (!r.ok()) state.SkipWithError(r.message.c_str());
    rows_written = r.rows;
    state.ResumeTiming();
  }
  // The file size comes from the last iteration's output. If stat fails, st stays zeroed and
  // file_MB reads 0.
  struct stat st {};
  ::stat(out.c_str(), &st);
  state.counters["rows"] = double(rows_written);
  state.counters["file_MB"] = double(st.st_size) / 1e6;
  state.counters["rss_growth_kB"] = double(growth);
  // Produces names like "csv/200000", which match the keys main builds for the summary.
  const std::string name = std::string(format == exporting::ExportFormat::kXlsx ? "xlsx" : "csv") + "/" +
                           std::to_string(n);
  g_results["export rss kB " + name] = double(growth);
}

void BM_ExportXlsx(benchmark::State& state) { Export(state, exporting::ExportFormat::kXlsx); }
void BM_ExportCsv(benchmark::State& state) { Export(state, exporting::ExportFormat::kCsv); }

// Each iteration is timed whole: opening the file, the header, preparing and running the query,
// and writing. The database itself is loaded before the loop by OrdersDb.
void BM_SqliteCsv(benchmark::State& state) {
  const int n = int(state.range(0));
  sqlite3* db = OrdersDb(n);
  const std::string out = Dir() + "/sqlite.csv";
  for (auto _ : state) {
    FILE* f = std::fopen(out.c_str(), "w");
    std::fputs("\xEF\xBB\xBF№№;Заказчик;Кузов;Тонн;Объем;вер;бок;зад;Перевозчик;№ транспорта;Водитель;город;дата план;"
               "дата факт;город;дата план;дата факт\r\n",
               f);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT num, klient, tip, tn, printf('%.2f', v), vid1, vid2, vid3, firma, num_perevoz, perevoz,"
                       " gorod_n, data_n, data_nf, gorod_k, data_k, data_kf FROM rabota ORDER BY num",
                       -1, &q, nullptr);
    // Fields are joined by ';' and each row ends in CRLF. NULL columns, such as empty dates, give
    // a null pointer from sqlite3_column_text and are written as empty fields.
    while (sqlite3_step(q) == SQLITE_ROW) {
      for (int c = 0; c < 17; ++c) {
        if (c) std::fputc(';', f);
        const unsigned char* v = sqlite3_column_text(q, c);
        if (v) std::fputs(reinterpret_cast<const char*>(v), f);
      }
      std::fputs("\r\n", f);
    }
    sqlite3_finalize(q);
    std::fclose(f);
  }
}

// ---- report ------------------------------------------------------------------

void BM_Report(benchmark::State& state) {
  // The period runs from 2000 to 2100, and BM_SqliteReport binds the same bounds as text. report
  // is reused across iterations, so the counters below come from the last run.
  const int n = int(state.range(0));
  auto table = OpenTable(OrdersDir(n), TableId::kRabota);
  office::OrderReport report;
  std::string message;
  const office::ReportPeriod all{{2000, 1, 1}, {2100, 12, 31}};
  for (auto _ : state) {
    if (office::ComputeOrderReport(table.get(), all, &report, &message) != 0) state.SkipWithError(message.c_str());
    benchmark::DoNotOptimize(report.total.orders);
  }
  state.counters["orders"] = double(report.total.orders);
  state.counters["customers"] = double(report.table(office::ReportGrouping::kCustomer).rows.size());
}

// Four separate GROUP BY queries, each a full pass over the table, against the one pass of
// ComputeOrderReport. Groups are only counted, and preparing the statements is inside the timed
// loop.
void BM_SqliteReport(benchmark::State& state) {
  sqlite3* db = OrdersDb(int(state.range(0)));
  const char* queries[] = {
      "SELECT lower(klient), count(*), sum(tn), sum(v) FROM rabota WHERE coalesce(data_nf, data_n) BETWEEN ? AND ?"
      " GROUP BY 1",
      "SELECT lower(firma), count(*), sum(tn), sum(v) FROM rabota WHERE coalesce(data_nf, data_n) BETWEEN ? AND ?"
      " GROUP BY 1",
      "SELECT lower(gorod_k), count(*), sum(tn), sum(v) FROM rabota WHERE coalesce(data_nf, data_n) BETWEEN ? AND ?"
      " GROUP BY 1",
      "SELECT substr(coalesce(data_nf, data_n), 1, 7), count(*), sum(tn), sum(v) FROM rabota"
      " WHERE coalesce(data_nf, data_n) BETWEEN ? AND ? GROUP BY 1"};
  for (auto _ : state) {
    int64_t groups = 0;
    for (const char* sql : queries) {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
      // SQLITE_STATIC is enough here because the literals outlive the statement.
      sqlite3_bind_text(q, 1, "2000-01-01", -1, SQLITE_STATIC);
      sqlite3_bind_text(q, 2, "2100-12-31", -1, SQLITE_STATIC);
      while (sqlite3_step(q) == SQLITE_ROW) ++groups;
      sqlite3_finalize(q);
    }
    benchmark::DoNotOptimize(groups);
  }
}

// ---- search ------------------------------------------------------------------

// What a dispatcher types, one keystroke at a time.
const char* const kTyped[] = {"р", "ро", "ром", "рома", "ромаш", "ромашк", "ромашка", "ромашка 1", "ромашка 12",
                              "ромашка 123"};

// The handles of the customers' directory, for the length of a benchmark.
class InCustomers {
 public:
  // The current directory is changed to the customers' directory before ErrorReporter and dict are
  // initialised. The destructor undoes these steps in the reverse order and then restores the
  // saved directory.
  explicit InCustomers(int n) : previous_(fs::current_path()) {
    fs::current_path(CustomersDir(n));
    ErrorReporter::Init();
    dict::Init(ErrorReporter::Shared());
  }
  ~InCustomers() {
    dict::Release();
    ErrorReporter::Release();
    fs::current_path(previous_);
  }

 private:
  fs::path previous_;
};

// A search window's first search: the session reads the names.
void BM_SearchFirst(benchmark::State& state) {
  // A new session in every iteration means each Find pays for the first search. Only the last
  // result feeds the counter.
  InCustomers here(int(state.range(0)));
  office::SearchResult result;
  std::string message;
  for (auto _ : state) {
    office::SearchSession session;
    if (session.Find("ромашка", &result, &message) != 0) state.SkipWithError(message.c_str());
  }
  state.counters["found"] = double(result.total());
}

// Every keystroke after it, a name typed letter by letter.
void BM_SearchKeystroke(benchmark::State& state) {
  // One session lasts the whole benchmark, and its first search happens before the loop, so only
  // later keystrokes are timed. With 20 iterations over ten strings, each string is searched
  // twice.
  InCustomers here(int(state.range(0)));
  uint64_t found = 0;
  office::SearchSession session;
  if (!session.ok()) state.SkipWithError("tables not opened");
  office::SearchResult result;
  std::string message;
  session.Find("р", &result, &message);  // the names read, as by the first search
  size_t k = 0;
  for (auto _ : state) {
    if (session.Find(kTyped[k % std::size(kTyped)], &result, &message) != 0) state.SkipWithError(message.c_str());
    found += result.total();
    ++k;
  }
  // kAvgIterations divides the total matches by the iteration count, which gives the matches per
  // keystroke.
  state.counters["found_per_keystroke"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}

// The same search reading every name each time (no session).
void BM_SearchFullRead(benchmark::State& state) {
  // One table is opened for each search kind and handed to Search through SearchTables. The
  // session is left out, so every iteration reads the tables again.
  InCustomers here(int(state.range(0)));
  office::SearchTables tables;
  std::vector<std::unique_ptr<dict::StoredTable>> open;
  for (int k = 0; k < office::kSearchKinds; ++k) {
    open.push_back(OpenTable(CustomersDir(int(state.range(0))), office::SearchKindTable(office::SearchKind(k))));
    tables.table[size_t(k)] = open.back().get();
  }
  std::string message;
  office::SearchResult result;
  size_t k = 0;
  for (auto _ : state) {
    // k cycles through kTyped the same way BM_SearchKeystroke does, so both time the same sequence
    // of queries.
    auto query = office::ParseSearchText(kTyped[k++ % std::size(kTyped)], &message);
    office::Search(tables, *query, office::SearchLimits(), &result);
  }
}

// The database is static and built only on the first call. The folded column holds FoldCase
// applied to the stored bytes and then converted to UTF-8. The lower-case kTyped strings are
// matched against it rather than against nom.
void BM_SqliteSearchKeystroke(benchmark::State& state) {
  const int n = int(state.range(0));
  static sqlite3* db = nullptr;
  if (!db) {
    sqlite3_open((Dir() + "/customers.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE klient(num INTEGER PRIMARY KEY, nom TEXT, folded TEXT, adresu TEXT)", nullptr,
                 nullptr, nullptr);
    auto table = OpenTable(CustomersDir(n), TableId::kKlient);
    exporting::TableRows rows(table.get(), {});
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO klient VALUES(?,?,?,?)", -1, &ins, nullptr);
    const uint8_t* r = nullptr;
    const FieldSlot nom = office::Slot(TableId::kKlient, "KLI:NOM");
    while (rows.Next(&r) == 0 && r) {
      const std::string name = office::Text(nom, r);
      const std::string folded = AnsiToUtf8(FoldCase(StringBytes(nom, r)));
      const std::string addr = office::Text(office::Slot(TableId::kKlient, "KLI:ADRESU"), r);
      sqlite3_bind_int64(ins, 1, office::Number(office::Slot(TableId::kKlient, "KLI:NUM"), r));
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, folded.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, addr.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_stmt* q = nullptr;
  // Prepared once and bound again for each keystroke. ORDER BY folded makes SQLite sort all
  // matches before returning the first one.
  sqlite3_prepare_v2(db, "SELECT num, nom, adresu FROM klient WHERE instr(folded, ?) > 0 ORDER BY folded", -1, &q,
                     nullptr);
  size_t k = 0;
  uint64_t found = 0;
  for (auto _ : state) {
    // SQLITE_STATIC is enough here because the kTyped strings are static.
    sqlite3_bind_text(q, 1, kTyped[k++ % std::size(kTyped)], -1, SQLITE_STATIC);
    while (sqlite3_step(q) == SQLITE_ROW) ++found;
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  state.counters["found_per_keystroke"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}

// Fixed iteration counts end up in the run names, such as "BM_Report/100000/iterations:5", which
// main looks up. Changing an Iterations or Arg value here means changing those strings there too.
BENCHMARK(BM_ExportXlsx)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportCsv)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteCsv)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Report)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteReport)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchFirst)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SearchFullRead)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteSearchKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);

// Collects the times for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  // Stores each run's adjusted real time, in the benchmark's own unit (ms here), under its full
  // name. It then prints as the console reporter normally does.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Returns 0 for a name that did not run, for example one left out by a filter. main checks for 0
  // before dividing.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Initialize consumes the benchmark's own flags. The summary then reads g_results and the Summary
// reporter's times, and removes the temporary directory through an error_code so a failure there
// does not throw.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  std::printf("\nSummary\n");
  for (const char* f : {"xlsx", "csv"}) {
    // A size that did not run reads as 0 through operator[], and the ratio then prints as x0.00.
    const double a = g_results["export rss kB " + std::string(f) + "/100000"];
    const double b = g_results["export rss kB " + std::string(f) + "/200000"];
    std::printf("  export %-4s peak RSS added: %8.0f kB at 100k orders, %8.0f kB at 200k (x%.2f)\n", f, a, b,
                a > 0 ? b / a : 0);
  }
  // Doubling the orders should roughly double the time of a single pass. The printed bound of x2.2
  // is what the ratio is held against.
  const double r1 = summary.Time("BM_Report/100000/iterations:5"), r2 = summary.Time("BM_Report/200000/iterations:5");
  std::printf("  report: %.1f ms at 100k orders, %.1f ms at 200k: x%.2f (one pass: at most x2.2)\n", r1, r2,
              r1 > 0 ? r2 / r1 : 0);
  const double s = summary.Time("BM_SearchKeystroke/100000/iterations:20");
  const double f = summary.Time("BM_SearchFirst/100000/iterations:3");
  const double q = summary.Time("BM_SqliteSearchKeystroke/100000/iterations:20");
  std::printf("  search over 100k customers: %.1f ms per keystroke, %.1f ms for the first (names read);"
              " SQLite instr(): %.1f ms\n", s, f, q);
  std::error_code ec;
  fs::remove_all(Dir(), ec);
  return 0;
}
