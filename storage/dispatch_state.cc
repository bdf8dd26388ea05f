// Builds (run at once, or postponed while progress events are on) and
// state snapshots.
#include <cstring>
#include <map>
#include <mutex>

#include "storage/dispatch_internal.h"
#include "storage/errors.h"
#include "storage/lock_area.h"

namespace kel {
namespace {

// g_notice_mu guards g_build_notice, the function told when a build is postponed.
std::mutex g_notice_mu;
std::function<void(TableHandle&)> g_build_notice;

// What GETSTATE keeps of a table's access state.
struct Snapshot {
  uint64_t handle = 0;   // the handle's serial
  bool open = false;
  int mode = 0;
  uint32_t bits = 0;
  int last_op = 0, last_error = 0;
  int hold_limit = Table::kNoLimit;
  Table::SequenceMark mark;
  uint32_t current = 0;
  bool stream = false, locked = false, hold_armed = false, watch_armed = false;
  std::string buffer;
  MemoValues memos;
};

// Snapshots stay here under ids from g_next_snapshot, taken under g_snapshots_mu, until FreeState
// erases them; an id is never handed out twice.
std::mutex g_snapshots_mu;
std::map<int64_t, Snapshot> g_snapshots;
int64_t g_next_snapshot = 1;

}  // namespace

// An empty function turns the notice off.
void SetBuildNotice(std::function<void(TableHandle&)> notice) {
  std::lock_guard<std::mutex> lock(g_notice_mu);
  g_build_notice = std::move(notice);
}

// ---- builds --------------------------------------------------------------------------

int Dispatcher::Build(Op op, TableHandle& h, const OpArgs& a) {
  State& s = *h.state_;
  // Dynamic builds need an index string, and only the filtered dynamic build passes its filter on.
  const bool dynamic = op == Op::kBuildDyn || op == Op::kBuildDynFilter;
  if (dynamic && a.text.empty()) return kInvalidIndexString;
  const auto filter = op == Op::kBuildDynFilter ? a.filter : nullptr;
  // The progress bit is cleared, so one setting postpones one build; a second postponed build
  // replaces the first. The notice is copied and called outside the lock, so it may call
  // SetBuildNotice itself.
  if (s.own_bits & kBitProgress) {
    // Postponed: the application runs it through BUILDevent when told.
    s.own_bits &= ~kBitProgress;
    s.postponed = State::Postponed{op, a.key, std::string(a.text), filter};
    std::function<void(TableHandle&)> notice;
    {
      std::lock_guard<std::mutex> lock(g_notice_mu);
      notice = g_build_notice;
    }
    if (notice) notice(h);
    return 0;
  }
  return RunBuild(h, op, a.key, a.text, filter, nullptr);
}

int Dispatcher::BuildEvent(TableHandle& h, const OpArgs& a) {
  State& s = *h.state_;
  // With nothing postponed this returns 0; the build is taken out before it runs, so it runs once.
  if (!s.postponed) return 0;
  State::Postponed build = std::move(*s.postponed);
  s.postponed.reset();
  s.own_bits |= kBitBuildRunning;
  s.build_percent = 0;
  s.cancel_build = false;
  s.table.SetBuildRunning(true);
  // Once the application's progress call returns false, or a CLOSE sets cancel_build, every later
  // step returns false.
  const auto progress = [&](int percent) {
    s.build_percent = percent;
    if (!s.cancel_build && a.progress && !a.progress(percent)) s.cancel_build = true;
    return !s.cancel_build;
  };
  int rc = RunBuild(h, build.op, build.key, build.spec, build.filter, progress);
  s.table.SetBuildRunning(false);
  s.own_bits &= ~kBitBuildRunning;
  s.build_percent = 0;
  // A CLOSE asked for during the build is done now; its error is returned only when the build
  // itself succeeded.
  if (s.close_after_build) {
    s.close_after_build = false;
    if (s.table.is_open()) {
      int close = s.table.Close();
      if (rc == 0) rc = close;
    }
  }
  return rc;
}

int Dispatcher::RunBuild(TableHandle& h, Op op, int key, std::string_view spec,
                         const std::function<bool(const uint8_t*)>& filter, const std::function<bool(int)>& progress) {
  State& s = *h.state_;
  Table& t = s.table;
  // A closed table is opened for the build alone, denying others write
  // access, and closed again.
  const bool opened_here = !t.is_open();
  if (opened_here) {
    int rc = t.Open(h.name(), open_mode::kReadWrite | open_mode::kDenyWrite);
    if (rc != 0) return rc;
  }
  BuildOptions options;
  // A pack is always a full build, and a negative key is taken as 0.
  options.full_build = s.full_build || op == Op::kPack;
  options.filter = filter;
  options.progress = progress;
  options.progress_step = s.progress_step;
  const size_t k = key < 0 ? 0 : size_t(key);
  int rc = 0;
  switch (op) {
    case Op::kBuildFile:
    case Op::kPack:
      rc = t.Build(options);
      break;
    case Op::kBuildKey:
      rc = t.BuildKey(k, options);
      break;
    default:
      rc = t.BuildIndex(k, spec, options);
      break;
  }
  // Finish and close run even after a failed build, and the first error in the order build,
  // finish, close is returned.
  if (opened_here && t.is_open()) {
    int end = t.FinishOperation();
    int close = t.Close();
    if (rc == 0) rc = end != 0 ? end : close;
  }
  return rc;
}

// ---- snapshots -----------------------------------------------------------------------

int Dispatcher::GetState(TableHandle& h, OpResult* r) {
  State& s = *h.state_;
  Table& t = s.table;
  Snapshot snap;
  snap.handle = h.serial_;
  snap.open = t.is_open();
  snap.mode = t.open_mode();
  snap.bits = Bits(s);
  snap.last_op = s.last_op;
  snap.last_error = s.last_error;
  snap.hold_limit = t.hold_limit();
  snap.mark = t.sequence_mark();
  snap.current = t.Pointer();
  snap.stream = t.stream();
  snap.locked = t.locked();
  snap.hold_armed = t.flags() & Table::kHoldRequested;
  snap.watch_armed = t.flags() & Table::kWatchRequested;
  // The buffer length comes from the open record, or from the declaration when the table is
  // closed.
  snap.buffer.assign(reinterpret_cast<const char*>(t.record()), t.is_open() ? t.record_length() : h.decl_.record_length());
  snap.memos = t.memos();
  std::lock_guard<std::mutex> lock(g_snapshots_mu);
  const int64_t id = g_next_snapshot++;
  g_snapshots.emplace(id, std::move(snap));
  r->number = id;
  return 0;
}

int Dispatcher::RestoreState(TableHandle& h, const OpArgs& a) {
  Snapshot snap;
  {
    std::lock_guard<std::mutex> lock(g_snapshots_mu);
    auto it = g_snapshots.find(a.snapshot);
    // Restoring copies the snapshot, so it can be restored again until FreeState.
    if (it == g_snapshots.end()) return kInvalidNumberOfParameters;
    snap = it->second;
  }
  // A snapshot is restored only on the handle it was taken from, matched by serial.
  if (snap.handle != h.serial_) return kInvalidRecordDeclaration;
  Table& t = h.state_->table;
  int rc = 0;
  // The table is opened or closed to match; a closed snapshot ends here, and stream and lock are
  // only turned on, never off.
  if (t.is_open() != snap.open) {
    rc = snap.open ? t.Open(h.name(), snap.mode) : t.Close();
    if (rc != 0) return rc;
  }
  if (!snap.open) return 0;
  if (snap.stream && !t.stream()) t.SetStream(true);
  if (snap.locked && !t.locked()) {
    rc = t.Lock();
    if (rc != 0) return rc;
  }
  // The record current then is read again (35 when it is gone) and the
  // sequence put back, so the next NEXT or PREVIOUS goes on from there.
  rc = t.RestoreSequence(snap.mark, snap.current);
  if (rc != 0) return rc;
  if (snap.watch_armed) t.Watch();
  if (snap.hold_armed) t.Hold(snap.hold_limit);
  // The buffer is copied up to the shorter length, and the memos only when their counts match.
  if (a.restore_buffer) {
    std::memcpy(t.record(), snap.buffer.data(), std::min<size_t>(snap.buffer.size(), t.record_length()));
    if (snap.memos.size() == t.memos().size()) t.memos() = snap.memos;
  }
  return 0;
}

int Dispatcher::FreeState(const OpArgs& a) {
  std::lock_guard<std::mutex> lock(g_snapshots_mu);
  // An unknown id erases nothing and still returns 0.
  g_snapshots.erase(a.snapshot);
  return 0;
}

}  // namespace kel
