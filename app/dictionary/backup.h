// Backups of the data set (the seven tables and the change history) while
// the stations keep working, their restore, and the daily backup at the
// first start of a day.
//
// A snapshot is a directory named by the date and time it was taken,
// "kelvaro-YYYY-MM-DD_HH-MM-SS" (a "-2", "-3"... follows when two are
// taken in one second), holding the copied table files and the manifest
// "SNAPSHOT.TXT". It is written under a hidden temporary name
// (".kelvaro-....partial") and gets its real name only when every file and
// the manifest are on disk (flushed, their directory synced): a backup that
// is killed leaves at most a temporary directory, which the next backup
// into the same place removes. The copy is one consistent state of every
// file (storage/snapshot.h). One backup at a time writes into a backup
// directory: it holds a lock on ".kelvaro-backup.lock" there.
//
// The daily backup is switched on per data directory, for every station
// that works on it, in the file "kelbackup.ini" of the data directory:
//
//   [Backup]
//   Daily=1            ; 1 on, 0 off
//   Directory=backup   ; where the snapshots go: absolute, or relative to
//                      ; the data directory
//   Keep=14            ; the newest this many snapshots stay (0: all)
//
// The first station that starts on a day with no snapshot of that day in
// the backup directory takes one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kel::dict {

// The file names of the data set ("GOROD.KST", ..., "ISTORIA.KST").
const std::vector<std::string>& DataSetFiles();

constexpr const char* kSnapshotPrefix = "kelvaro-";
constexpr const char* kSnapshotManifest = "SNAPSHOT.TXT";
constexpr const char* kBackupLockFile = ".kelvaro-backup.lock";
constexpr const char* kBackupSettingsFile = "kelbackup.ini";

struct BackupOptions {
  // 0 keeps every snapshot; n > 0 removes the oldest beyond the newest n.
  int keep = 0;
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Checks a copied file before the snapshot is made complete: "" or the
  // problems found. Null: no check.
  std::function<std::string(const std::string& path)> verify;
  // Tests: passed on to the consistent copy ("copied", "holding").
  std::function<void(const char* step, size_t index)> hook;
};

struct BackupResult {
  std::string snapshot;               // the directory made
  std::vector<std::string> files;     // the file names copied
  std::vector<std::string> removed;   // older snapshots removed (--keep)
  uint64_t bytes = 0;                 // copied, copies made again included
  uint64_t micros = 0;                // the whole backup
  // The longest time the commits of one file (or of every file, during a
  // check) were kept waiting, and which.
  uint64_t longest_hold_us = 0;
  std::string longest_hold_file;
  int checks = 0;
  bool copied_while_holding = false;
  std::vector<std::string> settled;   // files whose pending log was settled
};

// Answers of TakeBackup and Restore besides 0.
enum BackupError : int {
  kBackupMisuse = 2,   // a directory missing, a bad argument
  kBackupFailed = 1,   // copying, checking or writing failed
  kBackupBusy = 3,     // another backup writes into the same directory
};

// Takes a snapshot of the data set in `data_dir` into a new directory in
// `dest` (made when missing). 0, or a BackupError with *message.
int TakeBackup(const std::string& data_dir, const std::string& dest, const BackupOptions& options,
               BackupResult* result, std::string* message);

// The complete snapshots in `dest`, oldest first (full paths).
std::vector<std::string> ListSnapshots(const std::string& dest);

struct RestoreOptions {
  // Checks a file: "" or the problems found. Every file of the snapshot is
  // checked before anything is replaced, and again once restored.
  std::function<std::string(const std::string& path)> verify;
};

struct RestoreResult {
  std::vector<std::string> files;   // restored
  std::string side_directory;       // where the replaced files went ("" when none)
  std::vector<std::string> moved;   // the files moved there
};

// Puts the files of `snapshot` in place of the data set in `data_dir`.
// Refused (kBackupFailed, nothing changed) while any process has a file of
// the data set open, and when a file of the snapshot fails its check. The
// files replaced, and those of the data set the snapshot does not hold,
// are moved to "replaced-YYYY-MM-DD_HH-MM-SS" in `data_dir`. While the
// restore runs nobody can open the old files.
int Restore(const std::string& snapshot, const std::string& data_dir, const RestoreOptions& options,
            RestoreResult* result, std::string* message);

// ---- the daily backup ------------------------------------------------------

struct DailyBackupSetting {
  bool daily = false;
  std::string directory;   // as written: absolute or relative to the data directory
  int keep = 0;
};
DailyBackupSetting ReadDailyBackupSetting(const std::string& data_dir);
// 0 or an error code.
int WriteDailyBackupSetting(const std::string& data_dir, const DailyBackupSetting& setting);
// The backup directory of a setting, resolved against `data_dir`.
std::string BackupDirectoryOf(const std::string& data_dir, const DailyBackupSetting& setting);

enum class DailyOutcome { kOff, kAlreadyTaken, kTaken, kBusy, kFailed };
// What the application calls at start-up: when the daily backup is on and
// the backup directory holds no snapshot of today, takes one. `today` is
// "YYYY-MM-DD" (empty: the local date now).
DailyOutcome RunDailyBackup(const std::string& data_dir, std::string* message, const std::string& today = "");

}  // namespace kel::dict
