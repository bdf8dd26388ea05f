// The dispatcher's side of a table handle: the table state it builds at the
// first call and the steps that the operations share (dispatch.cc for one
// call and the record operations, dispatch_options.cc for options,
// properties, BLOBs and the buffer, dispatch_state.cc for builds and
// snapshots). Only the dispatcher includes this.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "storage/dispatch.h"
#include "storage/table.h"
#include "storage/trace.h"

namespace kel {

// An argument out of range (a BLOB that is not one, a malformed number in
// an option or property value, a slice before the start): nothing changes.
constexpr int kBadArgument = kInvalidNumberOfParameters;

struct TableHandle::State {
  explicit State(TableHandle& h) : table(h.decl_, h.buffer_) { table.SetAutoEndStep(false); }

  Table table;
  // The bits that are the dispatcher's own; the others follow the table
  // (Dispatcher::Bits).
  uint32_t own_bits = 0;   // kBitTransaction, kBitBuildRunning, kBitProgress
  bool destroy_pending = false;
  bool full_build = false;
  int progress_step = 1;

  // A build postponed while progress events are on, run by BUILDevent.
  struct Postponed {
    Op op;
    int key;
    std::string spec;
    std::function<bool(const uint8_t*)> filter;
  };
  std::optional<Postponed> postponed;
  int build_percent = 0;
  bool cancel_build = false;       // asked for by a CLOSE while the build runs
  bool close_after_build = false;

  TraceSettings trace;
  bool declaration_traced = false;

  int last_op = 0;
  int last_error = 0;
};

class Dispatcher {
 public:
  using State = TableHandle::State;

  static OpResult Call(Op op, TableHandle& h, const OpArgs& a);

  // The state bits of a handle with a table state.
  static uint32_t Bits(const State& s);

 private:
  // 0 when the call may run, else its answer in *answer (0 for a call that
  // does nothing).
  static bool Preconditions(int code, TableHandle& h, const OpArgs& a, int* answer);
  static int Run(Op op, TableHandle& h, const OpArgs& a, OpResult* r);
  static int CreateState(TableHandle& h);
  static void DestroyState(TableHandle& h);
  static void Trace(Op op, TableHandle& h, const OpArgs& a, int answer, uint64_t start_ms);
  static void TraceNotes(TableHandle& h);

  // dispatch_options.cc
  static int Send(TableHandle& h, std::string_view option, OpResult* r, bool* release_state);
  static int SetProperty(TableHandle& h, int property, std::string_view value);
  static int GetProperty(TableHandle& h, int property, std::string* value);
  static int BlobOp(Op op, TableHandle& h, const OpArgs& a, OpResult* r);
  static int Clear(TableHandle& h, int fill);

  // dispatch_state.cc
  static int Build(Op op, TableHandle& h, const OpArgs& a);
  static int BuildEvent(TableHandle& h, const OpArgs& a);
  static int RunBuild(TableHandle& h, Op op, int key, std::string_view spec,
                      const std::function<bool(const uint8_t*)>& filter, const std::function<bool(int)>& progress);
  static int GetState(TableHandle& h, OpResult* r);
  static int RestoreState(TableHandle& h, const OpArgs& a);
  static int FreeState(const OpArgs& a);
};

// A whole number in `text` (optional sign, decimal digits, nothing else).
bool ParseWholeNumber(std::string_view text, int64_t* value);

}  // namespace kel
