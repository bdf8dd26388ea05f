// The cost of the change history on a durable change of one record through
// the table handles: the handle's update (the table's PUT and the history
// record added in one transaction over both files, committed through the
// transaction control file) against the same PUT alone, as the handles
// wrote it before the history (one file, one ordinary commit). Both run in
// the same process on the same table, interleaved in rounds so the disk
// treats them alike. SQLite alongside: an UPDATE alone against the UPDATE
// with a trigger adding the history row in the same transaction
// (synchronous=FULL). Prints the ratios and the flushes per change.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dictionary/handles.h"
#include "framework/core/error_reporter.h"
#include "framework/core/field_values.h"
#include "platform/file.h"

namespace kel {
namespace {

using dict::TableId;

constexpr int kCustomers = 50;
constexpr int kRounds = 10;
constexpr int kPerRound = 20;  // changes of each kind per round

struct Figures {
  double plain_secs = 0, history_secs = 0;
  double plain_flushes = 0, history_flushes = 0;
  double sqlite_plain_secs = 0, sqlite_history_secs = 0;
} g;

std::string TempDir(const char* name) {
  const char* t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + name + "-XXXXXX";
  return std::string(::mkdtemp(tmpl.data()));
}

FieldSlot Slot(const char* field) {
  const TableDecl& d = dict::Decl(TableId::kKlient);
  return SlotOf(d.fields[size_t(d.FieldIndex(field))]);
}

// A new address for change `n`.
void Address(uint8_t* record, int n) {
  PutStringBytes(Slot("KLI:ADRESU"), record, "street " + std::to_string(n));
}

void BM_HistoryOnDurablePut(benchmark::State& state) {
  for (auto _ : state) {
    const std::string dir = TempDir("kel-histbench");
    if (::chdir(dir.c_str()) != 0) abort();
    ErrorReporter::Init();
    dict::Init(ErrorReporter::Shared());
    dict::RelationHandle& customers = dict::Relation(TableId::kKlient);
    if (!customers.Open()) abort();
    std::vector<dict::RecordId> ids;
    for (int c = 0; c < kCustomers; ++c) {
      customers.file().ClearBuffer();
      if (!customers.StartInsert()) abort();
      PutStringBytes(Slot("KLI:NOM"), customers.file().Buffer(), "customer " + std::to_string(c));
      if (customers.ConfirmInsert() != dict::WriteOutcome::kDone) abort();
      ids.push_back(customers.file().current());
    }
    dict::StoredTable* stored = customers.file().Stored();
    int n = 0;
    uint64_t plain_flushes = 0, history_flushes = 0;
    for (int round = 0; round < kRounds; ++round) {
      // The PUT alone: read, change, write, one commit.
      uint64_t f0 = platform::GetIoCounts().flushes;
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kPerRound; ++i, ++n) {
        dict::Row row;
        const dict::RecordId& id = ids[size_t(n % kCustomers)];
        if (stored->Get(id, 0, &row) != 0) abort();
        dict::RecordImage image = row.record, now;
        Address(image.data(), n);
        if (stored->Put(id, row.record.data(), image.data(), &now) != 0) abort();
      }
      g.plain_secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      plain_flushes += platform::GetIoCounts().flushes - f0;
      // Through the handle: the same PUT and its history in one transaction.
      f0 = platform::GetIoCounts().flushes;
      t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kPerRound; ++i, ++n) {
        if (customers.file().Fetch(ids[size_t(n % kCustomers)]) != 0) abort();
        Address(customers.file().Buffer(), n);
        if (customers.Update() != dict::WriteOutcome::kDone) abort();
      }
      g.history_secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      history_flushes += platform::GetIoCounts().flushes - f0;
    }
    g.plain_flushes = double(plain_flushes) / (kRounds * kPerRound);
    g.history_flushes = double(history_flushes) / (kRounds * kPerRound);
    state.SetIterationTime(g.plain_secs + g.history_secs);
    customers.Close();
    dict::Release();
    ErrorReporter::Release();
  }
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    abort();
  }
}

void BM_HistoryOnDurableUpdateSqlite(benchmark::State& state) {
  for (auto _ : state) {
    const std::string dir = TempDir("kel-histbench-sqlite");
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/data.db").c_str(), &db) != SQLITE_OK) abort();
    Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    Exec(db, "CREATE TABLE klient(num INTEGER PRIMARY KEY, nom TEXT, adresu TEXT);"
             "CREATE TABLE plain(num INTEGER PRIMARY KEY, nom TEXT, adresu TEXT);"
             "CREATE TABLE istoria(num INTEGER PRIMARY KEY, at TEXT, tbl TEXT, recnum INTEGER, "
             "field TEXT, old TEXT, new TEXT);"
             "CREATE TRIGGER h AFTER UPDATE OF adresu ON klient BEGIN INSERT INTO istoria(at, tbl, recnum, "
             "field, old, new) VALUES(datetime('now'), 'KLIENT', new.num, 'KLI:ADRESU', old.adresu, "
             "new.adresu); END;");
    for (int c = 0; c < kCustomers; ++c) {
      Exec(db, ("INSERT INTO klient VALUES(" + std::to_string(c) + ", 'customer', '')").c_str());
      Exec(db, ("INSERT INTO plain VALUES(" + std::to_string(c) + ", 'customer', '')").c_str());
    }
    sqlite3_stmt *plain, *with;
    sqlite3_prepare_v2(db, "UPDATE plain SET adresu=? WHERE num=?", -1, &plain, nullptr);
    sqlite3_prepare_v2(db, "UPDATE klient SET adresu=? WHERE num=?", -1, &with, nullptr);
    int n = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (sqlite3_stmt* s : {plain, with}) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPerRound; ++i, ++n) {
          const std::string address = "street " + std::to_string(n);
          sqlite3_bind_text(s, 1, address.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(s, 2, n % kCustomers);
          if (sqlite3_step(s) != SQLITE_DONE) abort();
          sqlite3_reset(s);
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        (s == plain ? g.sqlite_plain_secs : g.sqlite_history_secs) += secs;
      }
    }
    state.SetIterationTime(g.sqlite_plain_secs + g.sqlite_history_secs);
    sqlite3_finalize(plain);
    sqlite3_finalize(with);
    sqlite3_close(db);
  }
}

BENCHMARK(BM_HistoryOnDurablePut)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryOnDurableUpdateSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  using namespace kel;
  const double changes = kRounds * kPerRound;
  std::printf("\ndurable change of one record, %d changes of each kind\n", int(changes));
  std::printf("  KelStore PUT alone %.1f us, through the handle with its history %.1f us: ratio %.2f (goal <= 2)\n",
              g.plain_secs * 1e6 / changes, g.history_secs * 1e6 / changes,
              g.plain_secs > 0 ? g.history_secs / g.plain_secs : 0.0);
  std::printf("  flushes per change: PUT alone %.1f, with the history %.1f\n", g.plain_flushes, g.history_flushes);
  std::printf("  SQLite UPDATE alone %.1f us, with a history trigger %.1f us: ratio %.2f\n",
              g.sqlite_plain_secs * 1e6 / changes, g.sqlite_history_secs * 1e6 / changes,
              g.sqlite_plain_secs > 0 ? g.sqlite_history_secs / g.sqlite_plain_secs : 0.0);
  benchmark::Shutdown();
  return 0;
}
