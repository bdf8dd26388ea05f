// Soak run of crashes among stations (not part of ctest). One file, two
// tables. Every round a writer process adds rows to table A - each flushed
// row reported to the parent - and is killed with SIGKILL at a random
// moment, often inside a commit. A station process that keeps the file open
// the whole run then writes (to table B, every third round to table A too),
// and every other round a fresh process writes as well. After every round
// `kelstore check` must find the file sound, every row a writer or the
// station reported must be there, and nothing else but the rows a writer
// committed without living to report them.
//
//   station_soak_bench [rounds=500] [max-delay-ms=30] [seed]
//
// Runs in $TMPDIR (default /tmp). Prints a line every 50 rounds and the
// totals; exits with 1 at the first finding (the file is kept).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/table.h"
#include "tests/storage/support/process.h"
#include "tests/storage/support/table_decls.h"
#include "tools/checker.h"
#include "tools/table_file.h"

namespace {

using kel::Table;
using kel::test::ChildProcess;
using kel::test::Pipe;

constexpr int kShared = kel::open_mode::kReadWrite | kel::open_mode::kDenyNone;
// Row numbers (seven digits at most: the NUM field is a packed DECIMAL).
// Writers count up from 1 in table A; the station's rows of table A start
// here, fresh writers' rows of table B at kFreshRows.
constexpr uint32_t kStationRows = 9000000, kFreshRows = 8000000;

struct Soak {
  std::string file;
  kel::TableDecl decl = kel::test::GorodDecl();
  std::string Name(char table) const { return file + "\\!" + table; }

  // Rows of a table by number, or an error text.
  std::string Read(char table, std::set<uint32_t>* rows) {
    Table t(decl);
    int rc = t.Open(Name(table), kShared);
    if (rc != 0) return "open of table " + std::string(1, table) + " answers " + kel::ErrorMessage(rc);
    if ((rc = t.SetKey(kel::test::kGorNumKey)) != 0) return "SET answers " + kel::ErrorMessage(rc);
    while ((rc = t.Next()) == 0) rows->insert(kel::test::GetDecimal(t.record()));
    if (rc != kel::kRecordNotAvailable) return "NEXT answers " + kel::ErrorMessage(rc);
    return "";
  }
};

// The writer: adds rows `first`, `first`+1, ... to table A in stream mode,
// flushing every few rows and reporting the last row each flush made
// durable, until it is killed.
int Writer(Soak& soak, uint32_t first, uint32_t seed, Pipe& report) {
  Table t(soak.decl);
  if (t.Open(soak.Name('A'), kShared) != 0) return 10;
  t.SetStream(true);
  std::mt19937 rng(seed);
  for (uint32_t n = first;; ++n) {
    kel::test::SetCity(t.record(), n, "row " + std::to_string(n) + std::string(rng() % 40, 'x'));
    if (t.Add() != 0) return 11;
    if (rng() % 8 == 0) {
      if (t.Flush() != 0) return 12;
      report.SendInt(int32_t(n));
    }
  }
}

// The station: opens both tables once, then on every 'B' or 'A' from the
// parent adds the next row of its own to that table and reports its number
// (or minus the error code).
int Station(Soak& soak, Pipe& commands, Pipe& answers) {
  Table a(soak.decl), b(soak.decl);
  if (a.Open(soak.Name('A'), kShared) != 0 || b.Open(soak.Name('B'), kShared) != 0) return 20;
  uint32_t next_a = kStationRows, next_b = 1;
  for (;;) {
    int c = commands.Receive(600000);
    if (c == 'Q' || c < 0) return 0;
    Table& t = c == 'A' ? a : b;
    uint32_t n = c == 'A' ? next_a++ : next_b++;
    kel::test::SetCity(t.record(), n, "station " + std::to_string(n));
    int rc = t.Add();
    answers.SendInt(rc == 0 ? int32_t(n) : -rc);
  }
}

int FreshWriter(Soak& soak, uint32_t n) {
  Table t(soak.decl);
  if (t.Open(soak.Name('B'), kShared) != 0) return 30;
  kel::test::SetCity(t.record(), n, "fresh " + std::to_string(n));
  return t.Add() == 0 ? 0 : 31;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  int max_delay = argc > 2 ? std::atoi(argv[2]) : 30;
  uint32_t seed = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 20261212u;
  const char* t = getenv("TMPDIR");
  std::string dir = std::string(t && *t ? t : "/tmp") + "/station_soak_XXXXXX";
  if (!mkdtemp(dir.data())) return 2;
  Soak soak;
  soak.file = dir + "/SOAK.KST";
  for (char table : {'A', 'B'}) {
    Table tab(soak.decl);
    if (tab.Create(soak.Name(table)) != 0) return 2;
  }
  Pipe commands, answers;
  ChildProcess station = ChildProcess::Start([&] { return Station(soak, commands, answers); });

  std::mt19937 rng(seed);
  std::set<uint32_t> reported_a, reported_b;   // rows someone lived to report
  uint32_t next_writer_row = 1, next_fresh = kFreshRows;
  int pending_after_kill = 0, unreported = 0;
  auto fail = [&](int round, const std::string& what) {
    std::printf("FINDING in round %d: %s (file kept: %s)\n", round, what.c_str(), soak.file.c_str());
    commands.Send('Q');
    return 1;
  };
  for (int round = 1; round <= rounds; ++round) {
    Pipe report;
    const uint32_t first = next_writer_row;
    ChildProcess writer = ChildProcess::Start([&] { return Writer(soak, first, rng(), report); });
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (max_delay * 1000 + 1)));
    writer.Kill();
    int status = writer.Wait();
    if (status != ChildProcess::kSignalled) return fail(round, "the writer ended by itself with " + std::to_string(status));
    // Rows the writer added after its last report may or may not be there:
    // the next writer starts after whatever table A holds (below).
    for (int32_t n; report.ReceiveInt(&n, 0);) reported_a.insert(uint32_t(n));
    {
      kel::tool::RawFile raw;
      if (raw.Open(soak.file, "").empty() && raw.log_state() != kel::tool::RawFile::LogState::kNone) ++pending_after_kill;
    }

    for (char table : round % 3 == 0 ? std::string("BA") : std::string("B")) {
      commands.Send(table);
      int32_t got = 0;
      if (!answers.ReceiveInt(&got, 60000)) return fail(round, "the station did not answer");
      if (got < 0) return fail(round, "the station's ADD answers " + kel::ErrorMessage(-got));
      (table == 'A' ? reported_a : reported_b).insert(uint32_t(got));
    }
    if (round % 2 == 0) {
      const uint32_t fresh = next_fresh++;
      ChildProcess child = ChildProcess::Start([&] { return FreshWriter(soak, fresh); });
      if (int rc = child.Wait(60000); rc != 0) return fail(round, "a fresh writer ends with " + std::to_string(rc));
      reported_b.insert(fresh);
    }

    kel::tool::CheckResult check;
    std::string bad = kel::tool::CheckTableFile(soak.file, {}, &check);
    if (!bad.empty()) return fail(round, bad);
    if (!check.ok()) return fail(round, "kelstore check: " + check.problems.front());
    std::set<uint32_t> a, b;
    if (std::string e = soak.Read('A', &a); !e.empty()) return fail(round, e);
    if (std::string e = soak.Read('B', &b); !e.empty()) return fail(round, e);
    for (uint32_t r : reported_a)
      if (!a.count(r)) return fail(round, "row " + std::to_string(r) + " of table A was reported and is gone");
    for (uint32_t r : reported_b)
      if (!b.count(r)) return fail(round, "row " + std::to_string(r) + " of table B was reported and is gone");
    if (b.size() != reported_b.size()) return fail(round, "table B holds rows nobody reported");
    unreported += a.size() > reported_a.size();
    for (uint32_t r : a)
      if (r < kStationRows && r >= next_writer_row) next_writer_row = r + 1;
    for (uint32_t r : a) reported_a.insert(r);   // what survived stays committed
    if (round % 50 == 0 || round == rounds) {
      std::printf("%d rounds: table A %zu rows, table B %zu rows, every check sound\n", round, a.size(), b.size());
      std::fflush(stdout);
    }
  }
  commands.Send('Q');
  station.Wait(60000);
  std::printf("%d rounds, no finding: %d kills left a commit log pending for the next writer, %d a commit the "
              "writer never reported\n",
              rounds, pending_after_kill, unreported);
  std::remove(soak.file.c_str());
  std::remove(dir.c_str());
  return 0;
}
