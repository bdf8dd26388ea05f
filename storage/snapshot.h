// One consistent copy of several table files, taken while other processes
// keep working on them (the online backup).
//
// The header of a file, read while this process holds a reader slot of it
// (no commit runs then: a commit needs every slot), says how far the file
// reaches (its used end, or the end of a pending log) and stands for the
// state copied. The first copy of a file is made after giving the slot
// back, while commits go on: every commit rewrites the header before it
// changes anything below the old used end (phase 0 points the header at
// its log; the pages go home only after that), so a header found unchanged
// later vouches for the copy. A file that changed is copied again while
// its slot is held: its commits wait for that copy, readers never do.
//
// Copied one after the other, the files show states of different moments.
// They are one state when no file changed between its copy and a common
// moment: the copier then takes a reader slot of every file at once and
// reads every header again. While every slot is held nothing commits, and
// every commit rewrites its header (a raised change count, or the log
// pointers of a committer that died halfway), so unchanged headers mean
// unchanged files: the copies are the state of that moment. The files that
// changed are copied again and the check repeated; after a few rounds the
// files still changing are copied while every slot stays held.
//
// The slots of several files are taken without waiting: one refused gives
// back every slot taken and the attempt starts over after a pause. Waiting
// for one while holding another could deadlock with a transaction whose
// commit holds the slots of the first file while it waits for those of the
// other.
//
// Multi-file transactions. A file of a transaction keeps its slots locked
// from its phase 0 to its phase 1, and every phase 0 of the transaction
// comes before any of its phase 1, so from the first phase 0 to the last
// phase 1 at least one file of it is locked: while every slot is held, a
// transaction is wholly in the files or not at all.
//
// Pending logs. A live committer never leaves a pending log behind while
// its slots are free, but a process that died during a commit (or whose
// copy home failed) does. Such a log is copied with its file and settled in
// the copy as recovery settles it: rolled forward or back by the control
// files the marker names (those of the original's directory), or, for a
// file whose transaction another file of the set decided, by that file's
// copy. The originals are opened read-only and never written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kel {

struct CopyJob {
  std::string source;  // a table file
  std::string target;  // written from scratch (created or emptied)
};

struct ConsistentCopyOptions {
  // Rounds of re-copying files that changed before the copy of those still
  // changing is made while every file is held.
  int rounds = 3;
  // Told (bytes copied, bytes to copy) as the copies go on.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Tests: told "copied" after each copy of file `index` (its slot given
  // back), "holding" while every slot is held for the check.
  std::function<void(const char* step, size_t index)> hook;
  // Asked while every file is held: whether the set of files to copy is
  // still the one given (a file of the set may have been made meanwhile).
  // False ends the copy with kSetChanged.
  std::function<bool()> same_files;
};

// CopyConsistent's answer when `same_files` said no.
constexpr int kSetChanged = -1;

struct ConsistentCopyReport {
  int checks = 0;                    // checks with every slot held
  bool copied_while_holding = false; // the last copies were made under all slots
  uint64_t bytes = 0;                // bytes copied, copies made again included
  // The longest time the slots of one file were held without a break: a
  // commit of that file waited at most this long.
  uint64_t longest_hold_us = 0;
  std::string longest_hold_file;
  // Per job: the header of the state copied (its change count) and whether
  // a pending log was settled in the copy.
  std::vector<uint32_t> change_counts;
  std::vector<bool> settled;
};

// Copies every job's source to its target as one state. 0, or an error
// code with *message naming the file and the operating-system error behind
// it in words; the targets are then of no use.
// Each target is flushed; the caller syncs their directory.
int CopyConsistent(const std::vector<CopyJob>& jobs, const ConsistentCopyOptions& options,
                   ConsistentCopyReport* report, std::string* message);

}  // namespace kel
