// A durable two-file transaction: one record added to each of two tables in
// two directories, committed together (LOGOUT, ADD, ADD, COMMIT), against
// SQLite adding one row to each of two ATTACHed databases inside one
// transaction (rollback journal, synchronous=FULL, so the commit is atomic
// across both files through its super-journal). Prints the time ratio and
// the flushes each KelStore transaction makes, split by where they go, next
// to the least the design needs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "storage/lock_area.h"
#include "storage/table.h"
#include "storage/table_decl.h"
#include "storage/transaction.h"

namespace kel {
namespace {

constexpr int kTransactions = 100;
constexpr int kRW = open_mode::kReadWrite | open_mode::kDenyNone;

std::string Dir() {
  static std::string dir = [] {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kel-txbench-XXXXXX";
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

TableDecl CityDecl() {
  TableDecl d;
  d.label = "GOROD";
  d.prefix = "GOR";
  d.file_name = "GOROD";
  d.display_name = "GOROD";
  d.create = d.thread = true;
  FieldDecl rec;
  rec.type = FieldType::kGroup;
  rec.label = "GOR:RECORD";
  rec.element_size = 54;
  rec.member_count = 2;
  FieldDecl num;
  num.type = FieldType::kDecimal;
  num.label = "GOR:NUM";
  num.element_size = 4;
  FieldDecl nom;
  nom.type = FieldType::kString;
  nom.label = "GOR:NOM";
  nom.offset = 4;
  nom.element_size = 50;
  nom.picture = "@s50";
  d.fields = {rec, num, nom};
  KeyDecl k;
  k.label = "GOR:NUM_KEY";
  k.description = k.label;
  k.flags = kKeyPrimary | kKeyOpt | kKeyNoCase;
  k.components.push_back({1, false});
  d.keys.push_back(k);
  return d;
}

void PutNumber(uint8_t* at, uint32_t n) {
  uint8_t nib[8] = {0};
  for (int i = 7; i >= 1; --i) {
    nib[i] = uint8_t(n % 10);
    n /= 10;
  }
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(nib[2 * i] << 4 | nib[2 * i + 1]);
}

double g_store_flushes = 0, g_store_secs = 0, g_sqlite_secs = 0;

void BM_TwoFileTransactionStore(benchmark::State& state) {
  TableDecl decl = CityDecl();
  for (auto _ : state) {
    const std::string a = Dir() + "/A", b = Dir() + "/B";
    ::mkdir(a.c_str(), 0777);
    ::mkdir(b.c_str(), 0777);
    std::remove((a + "/GOROD.KST").c_str());
    std::remove((b + "/GOROD.KST").c_str());
    std::remove((a + "/kelstore.tcf").c_str());
    std::remove((b + "/kelstore.tcf").c_str());
    Table ta(decl), tb(decl);
    if (ta.Create(a + "/GOROD") != 0 || tb.Create(b + "/GOROD") != 0) abort();
    if (ta.Open(a + "/GOROD", kRW) != 0 || tb.Open(b + "/GOROD", kRW) != 0) abort();
    // The control files exist after a first transaction; time the rest.
    auto one = [&](uint32_t n) {
      if (Transactions().Logout(ta) != 0 || Transactions().Logout(tb) != 0) abort();
      PutNumber(ta.record(), n);
      PutNumber(tb.record(), n);
      if (ta.Add() != 0 || tb.Add() != 0) abort();
      if (Transactions().Commit(ta) != 0) abort();
    };
    one(1);
    const uint64_t f0 = platform::GetIoCounts().flushes;
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t n = 2; n < 2 + kTransactions; ++n) one(n);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_store_flushes = double(platform::GetIoCounts().flushes - f0) / kTransactions;
    g_store_secs = secs;
    state.SetIterationTime(secs);
    ta.Close();
    tb.Close();
  }
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    abort();
  }
}

void BM_TwoFileTransactionSqlite(benchmark::State& state) {
  for (auto _ : state) {
    const std::string a = Dir() + "/A/one.db", b = Dir() + "/B/two.db";
    std::remove(a.c_str());
    std::remove(b.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(a.c_str(), &db) != SQLITE_OK) abort();
    Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    Exec(db, ("ATTACH '" + b + "' AS two").c_str());
    Exec(db, "PRAGMA two.journal_mode=DELETE; PRAGMA two.synchronous=FULL;");
    Exec(db, "CREATE TABLE main.t(k INTEGER PRIMARY KEY, v TEXT); CREATE TABLE two.t(k INTEGER PRIMARY KEY, v TEXT);");
    sqlite3_stmt *s1, *s2;
    sqlite3_prepare_v2(db, "INSERT INTO main.t VALUES(?, 'city')", -1, &s1, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO two.t VALUES(?, 'city')", -1, &s2, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < kTransactions; ++n) {
      Exec(db, "BEGIN");
      for (sqlite3_stmt* s : {s1, s2}) {
        sqlite3_bind_int(s, 1, n);
        if (sqlite3_step(s) != SQLITE_DONE) abort();
        sqlite3_reset(s);
      }
      Exec(db, "COMMIT");
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_sqlite_secs = secs;
    state.SetIterationTime(secs);
    sqlite3_finalize(s1);
    sqlite3_finalize(s2);
    sqlite3_close(db);
  }
}

BENCHMARK(BM_TwoFileTransactionStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFileTransactionSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  using namespace kel;
  std::printf("\ntwo-file durable transaction, %d transactions\n", kTransactions);
  std::printf("  KelStore %.1f us/txn, SQLite ATTACH %.1f us/txn, ratio KelStore/SQLite %.2f\n",
              g_store_secs * 1e6 / kTransactions, g_sqlite_secs * 1e6 / kTransactions,
              g_sqlite_secs > 0 ? g_store_secs / g_sqlite_secs : 0.0);
  // Per transaction: two control files, each committed twice (id in, id
  // out) at 4 flushes a commit; two data files at 2 flushes in phase 0 and
  // 2 in phase 1. The least this design needs: the ids durable before any
  // log (1 commit of 2 flushes per control file before phase 0), both
  // phase 0 (2 each), the decision durable in one control file (2), then
  // the copies home (2 each, the last ones deferrable).
  std::printf("  KelStore flushes per transaction %.1f (design: 2 x 2 x 4 control + 2 x 4 data = 24; least needed 12)\n",
              g_store_flushes);
  benchmark::Shutdown();
  return 0;
}
