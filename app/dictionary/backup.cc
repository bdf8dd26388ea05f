/*
 * Takes, lists and restores directory snapshots of the data set's table files, and runs a
 * once-a-day backup driven by a settings file. TakeBackup and RunDailyBackup both go through
 * TakeBackupLocked. It checks the directories and locks the destination, then removes leftover
 * temporary directories. Next it copies the set consistently into a hidden temporary directory and
 * writes a manifest. Only then does it rename the directory to its final name and prune old
 * snapshots. Restore reads a snapshot's manifest and checks its files, then holds every present
 * data-set file against other openers. It copies the snapshot into a staging directory, moves the
 * old files aside and the new ones in, and undoes the moves on failure. ListSnapshots orders
 * snapshots by stamp and then serial, and its order serves both pruning and the day test.
 */
#include "app/dictionary/backup.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "app/dictionary/tables.h"
#include "platform/file.h"
#include "platform/ofd_lock.h"
#include "platform/profile.h"
#include "storage/lock_area.h"
#include "storage/snapshot.h"

namespace kel::dict {
namespace fs = std::filesystem;

namespace {

// Ends the temporary directory names of both backups and restores; cleanup before a backup removes
// only hidden snapshot-prefixed names ending in it.
constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kReplacedPrefix = "replaced-";
constexpr const char* kSettingsSection = "Backup";

// Local time; with_time gives the 19-character "YYYY-MM-DD_HH-MM-SS" form that ParseSnapshotName
// checks, without it the bare day that TakenOn compares.
std::string Stamp(time_t when, bool with_time) {
  struct tm local {};
  ::localtime_r(&when, &local);
  char buf[32];
  ::strftime(buf, sizeof buf, with_time ? "%Y-%m-%d_%H-%M-%S" : "%Y-%m-%d", &local);
  return buf;
}

// An empty dir yields the bare name, and a trailing slash is not doubled: ("d/", "x") and ("d",
// "x") both give "d/x".
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// An empty path stands for the current directory; when absolute() fails, the path comes back as
// given.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path.empty() ? "." : path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The error_code overloads keep these helpers from throwing: an unreadable path reads as neither
// directory nor file, and a failed removal is ignored.
bool IsDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegular(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// A snapshot's name split into its time stamp and its serial (1 when none),
// so that "...-SS-10" sorts after "...-SS-9". False for other names.
bool ParseSnapshotName(const std::string& name, std::string* stamp, int* serial) {
  const std::string prefix = kSnapshotPrefix;
  const size_t stamp_len = 19;   // YYYY-MM-DD_HH-MM-SS
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + stamp_len) return false;
  *stamp = name.substr(prefix.size(), stamp_len);
  for (size_t i = 0; i < stamp_len; ++i) {
    char c = (*stamp)[i];
    bool digit = c >= '0' && c <= '9';
    // Positions 4 and 7 are the date's dashes, 13 and 16 the time's, and 10 the underscore; every
    // other position must be a digit.
    bool sep = i == 4 || i == 7 || i == 13 || i == 16 ? c == '-' : i == 10 ? c == '_' : digit;
    if (!sep) return false;
  }
  std::string rest = name.substr(prefix.size() + stamp_len);
  *serial = 1;
  if (rest.empty()) return true;
  // A suffix is '-' followed by one to five digits, so "-10" gives serial 10 and "-" alone or
  // "-123456" is refused.
  if (rest.size() < 2 || rest[0] != '-' || rest.size() > 6) return false;
  int n = 0;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    n = n * 10 + (rest[i] - '0');
  }
  *serial = n;
  // "-0" and "-1" are refused, so serial 1 is spelled only by having no suffix and each serial has
  // one name.
  return n >= 2;
}

// "error N" for an answer of the platform layer or the engine, with the
// operating-system error behind it in words.
std::string ErrorWords(int rc) {
  std::string text = "error " + std::to_string(platform::ErrorCodeOf(rc));
  if (const int os_error = platform::OsErrorOf(rc)) text += ": " + platform::OsErrorText(os_error);
  return text;
}

// Writes a small file through the platform layer and flushes it.
int WriteWholeFile(const std::string& path, const std::string& text) {
  std::unique_ptr<platform::File> f;
  platform::File::OpenOptions o;
  o.create = true;
  o.truncate = true;
  int rc = platform::File::Open(path, o, &f);
  if (rc != 0) return rc;
  size_t written = 0;
  rc = f->WriteAt(0, text.data(), text.size(), &written);
  // A write that reports success but stores fewer bytes is turned into an ENOSPC error.
  if (rc == 0 && written != text.size()) rc = platform::MapErrno(ENOSPC);
  if (rc == 0) rc = f->Flush();
  return rc;
}

int CopyWholeFile(const std::string& from, const std::string& to) {
  std::unique_ptr<platform::File> in, out;
  platform::File::OpenOptions ro;
  ro.access = platform::File::Access::kRead;
  int rc = platform::File::Open(from, ro, &in);
  if (rc != 0) return rc;
  platform::File::OpenOptions wo;
  wo.create = true;
  wo.truncate = true;
  rc = platform::File::Open(to, wo, &out);
  if (rc != 0) return rc;
  // Copies in 1 MiB steps at the same offset in both files; the target is opened truncating, so no
  // old tail survives a shorter copy.
  std::vector<uint8_t> buf(size_t(1) << 20);
  for (uint64_t pos = 0;;) {
    int64_t got = in->ReadAt(pos, buf.data(), buf.size());
    // ReadAt answers a negative count for an error; its negation is the error code returned.
    if (got < 0) return int(-got);
    if (got == 0) break;
    size_t written = 0;
    rc = out->WriteAt(pos, buf.data(), size_t(got), &written);
    if (rc == 0 && written != size_t(got)) rc = platform::MapErrno(ENOSPC);
    if (rc != 0) return rc;
    pos += uint64_t(got);
  }
  return out->Flush();
}

// The lock that lets one backup at a time write into a directory. It goes
// with the File (also when the process dies).
class DirectoryLock {
 public:
  // 0, kBackupBusy, or an error code.
  int Take(const std::string& dir) {
    platform::File::OpenOptions o;
    o.create = true;
    // The lock file is created on first use and never removed; only the byte lock on it matters.
    int rc = platform::File::Open(Join(dir, kBackupLockFile), o, &file_);
    if (rc != 0) return rc;
    // Locks byte 0 exclusively in one attempt without waiting; the lock lasts as long as file_,
    // which lives as long as this object.
    rc = platform::TryLockRange(file_->fd(), 0, 1, platform::LockType::kExclusive);
    if (rc == platform::kLockViolation) return kBackupBusy;
    return rc;
  }

 private:
  std::unique_ptr<platform::File> file_;
};

// The files of a manifest ("File: NAME ..." lines).
bool ReadManifest(const std::string& snapshot, std::vector<std::string>* files) {
  std::unique_ptr<platform::File> f;
  platform::File::OpenOptions o;
  o.access = platform::File::Access::kRead;
  if (platform::File::Open(Join(snapshot, kSnapshotManifest), o, &f) != 0) return false;
  // Only the first 64 KiB are read, so the lines of a longer manifest past that point are not
  // seen.
  std::string text(64 * 1024, '\0');
  int64_t got = f->ReadAt(0, text.data(), text.size());
  if (got <= 0) return false;
  text.resize(size_t(got));
  std::istringstream in(text);
  std::string line;
  bool header = false;
  while (std::getline(in, line)) {
    // The header line may appear anywhere, but without it the manifest is refused even if it lists
    // files.
    if (line == "Kelvaro snapshot") header = true;
    if (line.compare(0, 6, "File: ") != 0) continue;
    std::string name = line.substr(6);
    // The name ends at the first space, where " bytes ..." begins.
    name = name.substr(0, name.find(' '));
    files->push_back(name);
  }
  return header;
}

}  // namespace

const std::vector<std::string>& DataSetFiles() {
  // Built once on first call; static initialization makes this safe across threads, and the
  // history's file comes after those of AllTables().
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (TableId id : AllTables()) out.push_back(Decl(id).file_name + ".KST");
    out.push_back(Decl(TableId::kIstoria).file_name + ".KST");
    return out;
  }();
  return files;
}

std::vector<std::string> ListSnapshots(const std::string& dest) {
  struct Entry {
    std::string stamp;
    int serial;
    std::string path;
  };
  std::vector<Entry> found;
  std::error_code ec;
  // With the error_code overload a missing or unreadable dest yields an empty list instead of an
  // exception.
  for (const fs::directory_entry& e : fs::directory_iterator(dest, ec)) {
    std::string name = e.path().filename().string();
    Entry entry;
    if (!ParseSnapshotName(name, &entry.stamp, &entry.serial)) continue;
    // Hidden temporary directories already fail the name test because they begin with '.'; a
    // directory without a manifest is skipped as incomplete.
    if (!IsDir(e.path().string()) || !IsRegular(Join(e.path().string(), kSnapshotManifest))) continue;
    entry.path = e.path().string();
    found.push_back(entry);
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    // The fixed-width stamps sort chronologically as strings, and the serial breaks ties, so "-10"
    // follows "-9" where a plain string order would put it first.
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.serial < b.serial;
  });
  std::vector<std::string> out;
  for (const Entry& e : found) out.push_back(e.path);
  return out;
}

namespace {

int TakeBackupLocked(const std::string& data_dir, const std::string& dest, const BackupOptions& options,
                     const std::string& unless_taken_on, BackupResult* result, std::string* message);

}  // namespace

int TakeBackup(const std::string& data_dir, const std::string& dest, const BackupOptions& options,
               BackupResult* result, std::string* message) {
  // An empty day turns off the "already taken" test.
  return TakeBackupLocked(data_dir, dest, options, "", result, message);
}

namespace {

// A snapshot of the day `day` ("YYYY-MM-DD") is in `dest`.
bool TakenOn(const std::string& dest, const std::string& day) {
  for (const std::string& s : ListSnapshots(dest)) {
    std::string name = fs::path(s).filename().string();
    // Compares the day with the characters just after the prefix, the date part of the stamp.
    if (name.compare(std::string(kSnapshotPrefix).size(), day.size(), day) == 0) return true;
  }
  return false;
}

// An answer used only between TakeBackupLocked and RunDailyBackup, outside the BackupError values.
constexpr int kSkipped = 4;

int TakeBackupLocked(const std::string& data_dir_in, const std::string& dest_in, const BackupOptions& options,
                     const std::string& unless_taken_on, BackupResult* result, std::string* message) {
  const auto started = std::chrono::steady_clock::now();
  *result = BackupResult();
  const std::string data_dir = Absolute(data_dir_in);
  const std::string dest = Absolute(dest_in);
  if (!IsDir(data_dir)) {
    *message = data_dir_in + ": no such data directory";
    return kBackupMisuse;
  }
  std::error_code same_ec;
  // With an error code, equivalent() answers false when dest does not exist yet, so a dest still
  // to be made counts as different.
  if (fs::equivalent(data_dir, dest, same_ec)) {
    *message = "the backup directory must not be the data directory";
    return kBackupMisuse;
  }
  // Evaluated again during the copy and on retry, because the set's files can appear while a
  // backup runs.
  auto present = [&] {
    std::vector<std::string> files;
    for (const std::string& f : DataSetFiles())
      if (IsRegular(Join(data_dir, f))) files.push_back(f);
    return files;
  };
  std::vector<std::string> files = present();
  if (files.empty()) {
    *message = data_dir_in + " holds none of the table files";
    return kBackupMisuse;
  }

  if (!IsDir(dest)) {
    std::error_code ec;
    if (fs::exists(dest, ec)) {
      *message = dest_in + ": not a directory";
      return kBackupMisuse;
    }
    if (!fs::create_directory(dest, ec) || ec) {
      *message = dest_in + ": cannot be made (" + ec.message() + ")";
      return kBackupMisuse;
    }
    // Syncs the parent so that the new directory's entry is on disk before snapshots go into it.
    platform::SyncParentDirectory(dest);
  }
  // Held until this function returns, covering the cleanup, copy, rename and pruning.
  DirectoryLock lock;
  int rc = lock.Take(dest);
  if (rc == kBackupBusy) {
    *message = "another backup is writing into " + dest_in;
    return kBackupBusy;
  }
  if (rc != 0) {
    *message = dest_in + ": cannot be written (" + ErrorWords(rc) + ")";
    return kBackupFailed;
  }
  // This test runs under the lock: of two stations starting together, the second one here sees the
  // snapshot the first renamed into place before it let go.
  if (!unless_taken_on.empty() && TakenOn(dest, unless_taken_on)) return kSkipped;
  // What killed backups left behind: nobody else writes here now.
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dest, ec)) {
    std::string name = e.path().filename().string();
    // Matches '.' + prefix ... + ".partial", the form of the temporary names made below; since
    // this process holds the lock, none of them belongs to a running backup.
    if (name.size() > 1 && name[0] == '.' && name.compare(1, std::string(kSnapshotPrefix).size(), kSnapshotPrefix) == 0 &&
        name.size() > std::string(kPartialSuffix).size() &&
        name.compare(name.size() - std::string(kPartialSuffix).size(), std::string::npos, kPartialSuffix) == 0)
      RemoveTree(e.path().string());
  }

  const time_t now = ::time(nullptr);
  const std::string base = std::string(kSnapshotPrefix) + Stamp(now, true);
  const std::string temp = Join(dest, "." + base + kPartialSuffix);
  // Clears a leftover with the same name, which is possible when a backup of this very second
  // died.
  RemoveTree(temp);
  if (!fs::create_directory(temp, ec) || ec) {
    *message = dest_in + ": cannot be written (" + ec.message() + ")";
    return kBackupFailed;
  }
  // Every failure after the temporary directory exists removes it, so no partial directory
  // outlives a failed backup.
  auto fail = [&](const std::string& why) {
    RemoveTree(temp);
    *message = why;
    return int(kBackupFailed);
  };

  // A file of the set made while the copies ran (the history, at the
  // first change after it was missing) starts the copy over.
  std::vector<CopyJob> jobs;
  ConsistentCopyReport report;
  std::string why;
  // Up to three attempts: after kSetChanged the file list is taken anew and the temporary
  // directory is emptied; a third kSetChanged is reported as a failure.
  for (int attempt = 0;; ++attempt) {
    jobs.clear();
    for (const std::string& f : files) jobs.push_back({Join(data_dir, f), Join(temp, f)});
    ConsistentCopyOptions copy;
    copy.progress = options.progress;
    copy.hook = options.hook;
    // The copy asks this to learn whether the set of present files still matches the list being
    // copied.
    copy.same_files = [&] { return present() == files; };
    rc = CopyConsistent(jobs, copy, &report, &why);
    if (rc != kSetChanged || attempt == 2) break;
    files = present();
    RemoveTree(temp);
    fs::create_directory(temp, ec);
  }
  if (rc != 0) return fail(why);
  // A check failure stops the snapshot before it ever gets its real name.
  if (options.verify) {
    for (const CopyJob& j : jobs) {
      std::string problems = options.verify(j.target);
      if (!problems.empty()) return fail("the copy of " + fs::path(j.source).filename().string() +
                                         " fails its check, no snapshot made:\n" + problems);
    }
  }
  std::ostringstream manifest;
  manifest << "Kelvaro snapshot\n";
  {
    struct tm local {};
    ::localtime_r(&now, &local);
    char buf[32];
    ::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    manifest << "Taken: " << buf << "\n";
  }
  manifest << "Source: " << data_dir << "\n";
  // jobs were built from files in order, so the same index reaches a file's name, its copy and its
  // entries in the report.
  for (size_t i = 0; i < files.size(); ++i) {
    uint64_t size = 0;
    std::error_code sec;
    size = fs::file_size(jobs[i].target, sec);
    manifest << "File: " << files[i] << " bytes " << size << " change " << report.change_counts[i]
             << (report.settled[i] ? " (pending log settled)" : "") << "\n";
  }
  manifest << "Checks: " << report.checks << (report.copied_while_holding ? ", last copies under every lock" : "")
           << "\n";
  // The manifest is flushed and its directory synced before the rename, so a snapshot name only
  // ever appears complete.
  rc = WriteWholeFile(Join(temp, kSnapshotManifest), manifest.str());
  if (rc == 0) rc = platform::SyncParentDirectory(Join(temp, kSnapshotManifest));
  if (rc != 0) return fail(dest_in + ": the snapshot cannot be written (" + ErrorWords(rc) + ")");

  // The real name, never over another snapshot.
  std::string final_path;
  // The rename refuses to replace: EEXIST means a snapshot of this second exists, so "-2", "-3"
  // and so on up to "-999" are tried; any other answer, success included, ends the search.
  for (int serial = 1; serial < 1000; ++serial) {
    std::string name = serial == 1 ? base : base + "-" + std::to_string(serial);
    final_path = Join(dest, name);
    rc = platform::RenameNoReplace(temp, final_path);
    if (platform::OsErrorOf(rc) != EEXIST) break;   // taken in this second already
  }
  if (rc == 0) rc = platform::SyncParentDirectory(final_path);
  if (rc != 0) return fail(dest_in + ": the snapshot cannot be named (" + ErrorWords(rc) + ")");

  result->snapshot = final_path;
  result->files = files;
  result->bytes = report.bytes;
  result->longest_hold_us = report.longest_hold_us;
  result->longest_hold_file = report.longest_hold_file;
  // Only the file name is kept for the result.
  if (result->longest_hold_file.find('/') != std::string::npos)
    result->longest_hold_file = fs::path(result->longest_hold_file).filename().string();
  result->checks = report.checks;
  result->copied_while_holding = report.copied_while_holding;
  for (size_t i = 0; i < files.size(); ++i)
    if (report.settled[i]) result->settled.push_back(files[i]);

  if (options.keep > 0) {
    std::vector<std::string> all = ListSnapshots(dest);
    // ListSnapshots is oldest first; e.g. keep 3 with 5 snapshots gives excess 2, removing the two
    // oldest.
    size_t excess = all.size() > size_t(options.keep) ? all.size() - size_t(options.keep) : 0;
    for (size_t i = 0; i < all.size() && excess > 0; ++i) {
      // The new snapshot is skipped even if its stamp sorts it among the oldest, as with a clock
      // set back.
      if (fs::equivalent(all[i], final_path, ec)) continue;   // never the one just made
      RemoveTree(all[i]);
      result->removed.push_back(all[i]);
      --excess;
    }
    platform::SyncParentDirectory(final_path);
  }
  // Measured on the steady clock, so a clock change during the backup does not distort it.
  result->micros = uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  return 0;
}

}  // namespace

int Restore(const std::string& snapshot_in, const std::string& data_dir_in, const RestoreOptions& options,
            RestoreResult* result, std::string* message) {
  *result = RestoreResult();
  const std::string snapshot = Absolute(snapshot_in);
  const std::string data_dir = Absolute(data_dir_in);
  if (!IsDir(snapshot)) {
    *message = snapshot_in + ": no such snapshot directory";
    return kBackupMisuse;
  }
  if (!IsDir(data_dir)) {
    *message = data_dir_in + ": no such data directory";
    return kBackupMisuse;
  }
  std::vector<std::string> files;
  // The manifest must exist, be readable, be non-empty and carry the header line.
  if (!ReadManifest(snapshot, &files)) {
    *message = snapshot_in + " is not a snapshot (no readable " + std::string(kSnapshotManifest) + ")";
    return kBackupMisuse;
  }
  const std::vector<std::string>& known = DataSetFiles();
  // Each listed name must be one of DataSetFiles() and be present as a regular file in the
  // snapshot.
  for (const std::string& f : files) {
    if (std::find(known.begin(), known.end(), f) == known.end()) {
      *message = snapshot_in + ": its manifest names '" + f + "', which is no file of the data set";
      return kBackupFailed;
    }
    if (!IsRegular(Join(snapshot, f))) {
      *message = snapshot_in + ": " + f + " is missing (the snapshot is incomplete)";
      return kBackupFailed;
    }
  }
  // files[0] serves below for the directory syncs, so an empty list is refused first.
  if (files.empty()) {
    *message = snapshot_in + ": the snapshot holds no files";
    return kBackupFailed;
  }
  // Every file is checked before anything in the data directory is touched.
  if (options.verify) {
    for (const std::string& f : files) {
      std::string problems = options.verify(Join(snapshot, f));
      if (!problems.empty()) {
        *message = snapshot_in + ": " + f + " fails its check; nothing was restored:\n" + problems;
        return kBackupFailed;
      }
    }
  }

  // Every file of the data set there is, opened so that nobody else may
  // open it: refused while any process has it open, and kept so until the
  // new files are in place.
  std::vector<std::unique_ptr<platform::File>> held;
  std::vector<std::string> present;
  for (const std::string& f : known) {
    const std::string path = Join(data_dir, f);
    if (!IsRegular(path)) continue;
    std::unique_ptr<platform::File> file;
    // Deny-all opens fail while any process has the file open, and keep others out from here on.
    int rc = OpenTableFile(path, open_mode::kReadWrite | open_mode::kDenyAll, &file);
    if (rc == 5) {   // a sharing violation (a refusal by permissions names its error below)
      *message = path + " is open (another station or program works on it); close every copy of the "
                        "application working on " + data_dir_in + " and try again. Nothing was restored.";
      return kBackupFailed;
    }
    if (rc != 0) {
      *message = path + ": cannot be opened (" + ErrorWords(rc) + "). Nothing was restored.";
      return kBackupFailed;
    }
    // The held files stay open until the new ones are in place; held.clear() ends that.
    held.push_back(std::move(file));
    present.push_back(f);
  }

  // One stamp names both the staging and the side directory of this restore.
  const std::string stamp = Stamp(::time(nullptr), true);
  const std::string staging = Join(data_dir, ".restore-" + stamp + kPartialSuffix);
  // Clears a staging leftover of the same name from an interrupted restore.
  RemoveTree(staging);
  std::error_code ec;
  if (!fs::create_directory(staging, ec) || ec) {
    *message = data_dir_in + ": cannot be written (" + ec.message() + "). Nothing was restored.";
    return kBackupFailed;
  }
  // Staging lies inside data_dir, so the later renames into place stay within one directory tree.
  for (const std::string& f : files) {
    int rc = CopyWholeFile(Join(snapshot, f), Join(staging, f));
    if (rc != 0) {
      RemoveTree(staging);
      *message = f + ": cannot be copied into " + data_dir_in + " (" + ErrorWords(rc) +
                 "). Nothing was restored.";
      return kBackupFailed;
    }
  }
  // Syncs the staging directory so that its copies' entries are on disk before any old file is
  // moved.
  platform::SyncParentDirectory(Join(staging, files[0]));

  std::string side;
  // A side directory is made only when there is something to move aside.
  if (!present.empty()) {
    side = Join(data_dir, kReplacedPrefix + stamp);
    // A taken name gets a serial: "replaced-<stamp>-2", then "-3", and so on.
    for (int serial = 2; IsDir(side) || fs::exists(side, ec); ++serial)
      side = Join(data_dir, kReplacedPrefix + stamp + "-" + std::to_string(serial));
    if (!fs::create_directory(side, ec) || ec) {
      RemoveTree(staging);
      *message = data_dir_in + ": cannot be written (" + ec.message() + "). Nothing was restored.";
      return kBackupFailed;
    }
  }
  // Move the old files aside, then the new ones in; a failure half-way puts
  // back what was moved.
  std::vector<std::string> moved, placed;
  // Reverses in order: the placed files go back to staging, the moved ones back to their names;
  // then both temporary directories go.
  auto undo = [&](const std::string& why) {
    for (const std::string& f : placed) platform::RenameNoReplace(Join(data_dir, f), Join(staging, f));
    for (const std::string& f : moved) platform::RenameNoReplace(Join(side, f), Join(data_dir, f));
    platform::SyncParentDirectory(Join(data_dir, files[0]));
    RemoveTree(staging);
    if (!side.empty()) RemoveTree(side);
    *message = why + " Nothing was restored.";
    return int(kBackupFailed);
  };
  // All old files of the set go aside, including those the snapshot does not hold, so the data set
  // afterwards is exactly the snapshot's.
  for (const std::string& f : present) {
    int rc = platform::RenameNoReplace(Join(data_dir, f), Join(side, f));
    if (rc != 0) return undo(f + ": cannot be moved aside (" + ErrorWords(rc) + ").");
    moved.push_back(f);
  }
  if (!side.empty()) platform::SyncParentDirectory(Join(side, present[0]));
  // The names are free now that the old files are aside; RenameNoReplace fails rather than
  // overwrite.
  for (const std::string& f : files) {
    int rc = platform::RenameNoReplace(Join(staging, f), Join(data_dir, f));
    if (rc != 0) return undo(f + ": cannot be put in place (" + ErrorWords(rc) + ").");
    placed.push_back(f);
  }
  platform::SyncParentDirectory(Join(data_dir, files[0]));
  RemoveTree(staging);
  result->files = files;
  result->side_directory = side;
  result->moved = moved;
  // The restore is final here: a check failing below does not undo it, and the message names the
  // side directory holding the old files.
  held.clear();
  if (options.verify) {
    for (const std::string& f : files) {
      std::string problems = options.verify(Join(data_dir, f));
      if (!problems.empty()) {
        *message = Join(data_dir, f) + " fails its check after the restore (the files replaced are in " + side +
                   "):\n" + problems;
        return kBackupFailed;
      }
    }
  }
  return 0;
}

// ---- the daily backup -------------------------------------------------------------

namespace {

// An empty data_dir means the current directory.
std::string SettingsPath(const std::string& data_dir) {
  return Join(data_dir.empty() ? "." : data_dir, kBackupSettingsFile);
}

}  // namespace

DailyBackupSetting ReadDailyBackupSetting(const std::string& data_dir) {
  const std::string file = SettingsPath(data_dir);
  DailyBackupSetting s;
  // Any nonzero Daily turns the backup on.
  s.daily = platform::GetPrivateProfileInt(kSettingsSection, "Daily", 0, file) != 0;
  s.directory = platform::GetPrivateProfileString(kSettingsSection, "Directory", "", file);
  // A negative Keep is read as 0, which keeps every snapshot.
  s.keep = std::max(0, platform::GetPrivateProfileInt(kSettingsSection, "Keep", 0, file));
  return s;
}

int WriteDailyBackupSetting(const std::string& data_dir, const DailyBackupSetting& setting) {
  // Keep is clamped the same way on writing, so the file never holds a negative value.
  return platform::WritePrivateProfileStrings(kSettingsSection,
                                              {{"Daily", setting.daily ? "1" : "0"},
                                               {"Directory", setting.directory},
                                               {"Keep", std::to_string(std::max(0, setting.keep))}},
                                              SettingsPath(data_dir));
}

// An empty Directory yields "", a leading '/' is taken as absolute, and anything else is joined to
// the data directory.
std::string BackupDirectoryOf(const std::string& data_dir, const DailyBackupSetting& setting) {
  if (setting.directory.empty()) return "";
  if (setting.directory[0] == '/') return setting.directory;
  return Join(data_dir.empty() ? "." : data_dir, setting.directory);
}

DailyOutcome RunDailyBackup(const std::string& data_dir, std::string* message, const std::string& today_in) {
  DailyBackupSetting setting = ReadDailyBackupSetting(data_dir);
  if (!setting.daily) return DailyOutcome::kOff;
  const std::string dest = BackupDirectoryOf(data_dir, setting);
  if (dest.empty()) {
    *message = std::string(kBackupSettingsFile) + ": Daily=1 but no Directory is set";
    return DailyOutcome::kFailed;
  }
  // A given day is used as is, which lets callers fix the date in place of the local one.
  const std::string today = today_in.empty() ? Stamp(::time(nullptr), false) : today_in;
  // A quick test without the lock, avoiding the lock and the checks for the common case;
  // TakeBackupLocked repeats it under the lock.
  if (IsDir(dest) && TakenOn(dest, today)) return DailyOutcome::kAlreadyTaken;
  BackupOptions options;
  options.keep = setting.keep;
  BackupResult result;
  int rc = TakeBackupLocked(data_dir.empty() ? "." : data_dir, dest, options, today, &result, message);
  // kSkipped means another station took today's snapshot between the two tests.
  if (rc == kSkipped) return DailyOutcome::kAlreadyTaken;
  if (rc == kBackupBusy) return DailyOutcome::kBusy;
  if (rc != 0) return DailyOutcome::kFailed;
  *message = result.snapshot;
  return DailyOutcome::kTaken;
}

}  // namespace kel::dict
