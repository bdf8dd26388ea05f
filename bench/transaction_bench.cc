// A durable two-file transaction: one record added to each of two tables in
// two directories, and in one directory, committed together (LOGOUT, ADD,
// ADD, COMMIT), and a single-file durable commit (one ADD), against SQLite
// adding one row to each of two ATTACHed databases inside one transaction
// (rollback journal, synchronous=FULL, so the commit is atomic across both
// files through its super-journal; and WAL, synchronous=FULL, which is not
// atomic across attached files) and one row to one database. Prints the
// times and the flushes each KelStore commit makes.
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

// Number of timed commits in each run; every figure is divided by it, so 0.35 s over a run prints
// 3500.0 us per commit. The store runs also make one untimed commit first, so their keys run from
// 1 to 101.
constexpr int kTransactions = 100;
constexpr int kRW = open_mode::kReadWrite | open_mode::kDenyNone;

// Made on the first call under $TMPDIR, or /tmp when that is unset or empty. The static keeps the
// same path for every later call, so all benchmarks work below one directory.
std::string Dir() {
  static std::string dir = [] {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kel-txbench-XXXXXX";
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// Builds a two-field table: a 54-byte group record holding a 4-byte decimal number at offset 0 and
// a 50-byte string at offset 4, with one primary key on the number.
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
  // Field index 1 is d.fields[1], GOR:NUM, because the group record takes index 0.
  k.components.push_back({1, false});
  d.keys.push_back(k);
  return d;
}

// Packs n as eight decimal nibbles into four bytes. Nibble 0 stays zero, so only seven digits fit
// and higher ones are dropped. Example: 123 gives nibbles 0,0,0,0,0,1,2,3, so the bytes are 00 00
// 01 23.
void PutNumber(uint8_t* at, uint32_t n) {
  uint8_t nib[8] = {0};
  for (int i = 7; i >= 1; --i) {
    nib[i] = uint8_t(n % 10);
    n /= 10;
  }
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(nib[2 * i] << 4 | nib[2 * i + 1]);
}

// Results of one benchmark, kept for main to print after all runs: flushes per commit and total
// seconds of the timed loop. The SQLite runs set only secs.
struct Figures {
  double flushes = 0, secs = 0;
};
// Each benchmark writes its own global; one that does not run leaves zeros, and main's ratio
// guards allow for that.
Figures g_two_dirs, g_one_dir, g_single, g_sqlite_full, g_sqlite_wal, g_sqlite_single_full, g_sqlite_single_wal;

// `two_dirs`: A and B in two directories, else both in one.
void TwoFileTransactionStore(benchmark::State& state, bool two_dirs, Figures* fig) {
  TableDecl decl = CityDecl();
  for (auto _ : state) {
    // Without two_dirs both paths are Dir()/A, and the second data file is named GOROD2 so the two
    // tables stay separate files.
    const std::string a = Dir() + "/A", b = Dir() + (two_dirs ? "/B" : "/A");
    ::mkdir(a.c_str(), 0777);
    ::mkdir(b.c_str(), 0777);
    const std::string fa = a + "/GOROD", fb = b + (two_dirs ? "/GOROD" : "/GOROD2");
    // Files left by an earlier iteration are removed so Create starts empty. Removing the
    // kelstore.tcf control files means the first transaction of each iteration creates them again.
    std::remove((fa + ".KST").c_str());
    std::remove((fb + ".KST").c_str());
    std::remove((a + "/kelstore.tcf").c_str());
    std::remove((b + "/kelstore.tcf").c_str());
    Table ta(decl), tb(decl);
    // Any nonzero result aborts the program, so a failed setup never yields a figure.
    if (ta.Create(fa) != 0 || tb.Create(fb) != 0) abort();
    if (ta.Open(fa, kRW) != 0 || tb.Open(fb, kRW) != 0) abort();
    // The control files exist after a first transaction; time the rest.
    auto one = [&](uint32_t n) {
      // Each transaction logs out both tables before either Add and ends with one Commit. The same
      // n goes into both tables, so every n must be new within the iteration.
      if (Transactions().Logout(ta) != 0 || Transactions().Logout(tb) != 0) abort();
      PutNumber(ta.record(), n);
      PutNumber(tb.record(), n);
      if (ta.Add() != 0 || tb.Add() != 0) abort();
      if (Transactions().Commit(ta) != 0) abort();
    };
    one(1);
    // The flush count is taken after the first transaction, so its flushes are left out. For
    // example, 900 flushes over 100 commits prints 9.0.
    const uint64_t f0 = platform::GetIoCounts().flushes;
    auto t0 = std::chrono::steady_clock::now();
    // Keys 2 to 101 follow the untimed key 1, so the primary key never repeats.
    for (uint32_t n = 2; n < 2 + kTransactions; ++n) one(n);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fig->flushes = double(platform::GetIoCounts().flushes - f0) / kTransactions;
    fig->secs = secs;
    // With UseManualTime, the reported time covers only this loop, not the file setup above.
    state.SetIterationTime(secs);
    ta.Close();
    tb.Close();
  }
}
void BM_TwoFileTransactionStore(benchmark::State& state) { TwoFileTransactionStore(state, true, &g_two_dirs); }
void BM_TwoFileTransactionStoreOneDir(benchmark::State& state) { TwoFileTransactionStore(state, false, &g_one_dir); }

// Times Adds on a table with no transaction begun, one Add per commit. Key 1 is added outside the
// timing, and only the data file is cleared between iterations.
void BM_SingleFileCommitStore(benchmark::State& state) {
  TableDecl decl = CityDecl();
  for (auto _ : state) {
    const std::string a = Dir() + "/S";
    ::mkdir(a.c_str(), 0777);
    std::remove((a + "/GOROD.KST").c_str());
    Table t(decl);
    if (t.Create(a + "/GOROD") != 0 || t.Open(a + "/GOROD", kRW) != 0) abort();
    PutNumber(t.record(), 1);
    if (t.Add() != 0) abort();
    const uint64_t f0 = platform::GetIoCounts().flushes;
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t n = 2; n < 2 + kTransactions; ++n) {
      PutNumber(t.record(), n);
      if (t.Add() != 0) abort();
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_single.flushes = double(platform::GetIoCounts().flushes - f0) / kTransactions;
    g_single.secs = secs;
    state.SetIterationTime(secs);
    t.Close();
  }
}

// Runs one or more SQL statements. On any error it prints the statement with SQLite's message, or
// "?" when none is given, and aborts.
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    abort();
  }
}

// DELETE is the rollback-journal mode. sqlite3_open does not create directories, so Dir()/A and
// Dir()/B must already exist; only TwoFileTransactionStore with two_dirs makes B, and it is
// registered first.
void TwoFileTransactionSqlite(benchmark::State& state, bool wal, Figures* fig) {
  const char* mode = wal ? "WAL" : "DELETE";
  for (auto _ : state) {
    const std::string a = Dir() + "/A/one.db", b = Dir() + "/B/two.db";
    // Each database and its -wal, -shm and -journal companions are removed, so every iteration
    // starts with empty databases.
    for (const std::string& f : {a, b})
      for (const char* ext : {"", "-wal", "-shm", "-journal"}) std::remove((f + ext).c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(a.c_str(), &db) != SQLITE_OK) abort();
    Exec(db, (std::string("PRAGMA journal_mode=") + mode + "; PRAGMA synchronous=FULL;").c_str());
    Exec(db, ("ATTACH '" + b + "' AS two").c_str());
    Exec(db, (std::string("PRAGMA two.journal_mode=") + mode + "; PRAGMA two.synchronous=FULL;").c_str());
    Exec(db, "CREATE TABLE main.t(k INTEGER PRIMARY KEY, v TEXT); CREATE TABLE two.t(k INTEGER PRIMARY KEY, v TEXT);");
    sqlite3_stmt *s1, *s2;
    sqlite3_prepare_v2(db, "INSERT INTO main.t VALUES(?, 'city')", -1, &s1, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO two.t VALUES(?, 'city')", -1, &s2, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < kTransactions; ++n) {
      // The explicit BEGIN puts both inserts in one transaction; without it, each INSERT would
      // commit on its own.
      Exec(db, "BEGIN");
      for (sqlite3_stmt* s : {s1, s2}) {
        sqlite3_bind_int(s, 1, n);
        if (sqlite3_step(s) != SQLITE_DONE) abort();
        sqlite3_reset(s);
      }
      Exec(db, "COMMIT");
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fig->secs = secs;
    state.SetIterationTime(secs);
    sqlite3_finalize(s1);
    sqlite3_finalize(s2);
    sqlite3_close(db);
  }
}
void BM_TwoFileTransactionSqlite(benchmark::State& state) { TwoFileTransactionSqlite(state, false, &g_sqlite_full); }
void BM_TwoFileTransactionSqliteWal(benchmark::State& state) { TwoFileTransactionSqlite(state, true, &g_sqlite_wal); }

// There is no BEGIN here, so each step autocommits and is one durable commit, like one store Add.
// Dir()/S must already exist; BM_SingleFileCommitStore makes it.
void SingleCommitSqlite(benchmark::State& state, bool wal, Figures* fig) {
  for (auto _ : state) {
    const std::string a = Dir() + "/S/one.db";
    for (const char* ext : {"", "-wal", "-shm", "-journal"}) std::remove((a + ext).c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(a.c_str(), &db) != SQLITE_OK) abort();
    Exec(db, wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;" : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    Exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);");
    sqlite3_stmt* s1;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, 'city')", -1, &s1, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < kTransactions; ++n) {
      sqlite3_bind_int(s1, 1, n);
      if (sqlite3_step(s1) != SQLITE_DONE) abort();
      sqlite3_reset(s1);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fig->secs = secs;
    state.SetIterationTime(secs);
    sqlite3_finalize(s1);
    sqlite3_close(db);
  }
}
void BM_SingleCommitSqlite(benchmark::State& state) { SingleCommitSqlite(state, false, &g_sqlite_single_full); }
void BM_SingleCommitSqliteWal(benchmark::State& state) { SingleCommitSqlite(state, true, &g_sqlite_single_wal); }

BENCHMARK(BM_TwoFileTransactionStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFileTransactionStoreOneDir)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleFileCommitStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFileTransactionSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFileTransactionSqliteWal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleCommitSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleCommitSqliteWal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  using namespace kel;
  // Turns total seconds into microseconds per commit: 0.12 s over 100 commits is 1200.0 us.
  const auto per = [](const Figures& f) { return f.secs * 1e6 / kTransactions; };
  std::printf("\n%d commits each, time per commit (us) and flushes per commit\n", kTransactions);
  std::printf("  two-file transaction, two directories: KelStore %.1f us, %.1f flushes (goal <= 11)\n", per(g_two_dirs),
              g_two_dirs.flushes);
  std::printf("  two-file transaction, one directory:   KelStore %.1f us, %.1f flushes (goal <= 9)\n", per(g_one_dir),
              g_one_dir.flushes);
  std::printf("  two-file transaction: SQLite ATTACH FULL (rollback journal) %.1f us, WAL %.1f us (WAL: not atomic across files)\n",
              per(g_sqlite_full), per(g_sqlite_wal));
  std::printf("  single-file commit: KelStore %.1f us, %.1f flushes (goal <= 3); SQLite FULL %.1f us, WAL %.1f us\n",
              per(g_single), g_single.flushes, per(g_sqlite_single_full), per(g_sqlite_single_wal));
  // A ratio prints 0 when the SQLite run it divides by recorded no time, for example when a filter
  // skipped that run.
  std::printf("  ratios: two dirs / SQLite FULL %.2f, / WAL %.2f; single / SQLite FULL %.2f, / WAL %.2f\n",
              g_sqlite_full.secs > 0 ? g_two_dirs.secs / g_sqlite_full.secs : 0.0,
              g_sqlite_wal.secs > 0 ? g_two_dirs.secs / g_sqlite_wal.secs : 0.0,
              g_sqlite_single_full.secs > 0 ? g_single.secs / g_sqlite_single_full.secs : 0.0,
              g_sqlite_single_wal.secs > 0 ? g_single.secs / g_sqlite_single_wal.secs : 0.0);
  // Per two-file transaction: phase 0 of each data file (2 flushes each),
  // the decision committed in one control file (3), phase 1 of each (1
  // each) = 9, in one directory or two alike.
  benchmark::Shutdown();
  return 0;
}
