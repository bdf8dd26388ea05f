// kelstore backup, restore and autobackup: snapshots of the application's
// data set taken while the stations keep working, and putting one back.
#include <cstdio>
#include <sstream>

#include "app/dictionary/backup.h"
#include "platform/file.h"
#include "tools/checker.h"
#include "storage/table_name.h"
#include "tools/cli.h"

namespace kel::tool {
namespace {

// Converts microseconds to milliseconds with two places: 1500 gives '1.50 ms'.
std::string Millis(uint64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f ms", double(us) / 1000.0);
  return buf;
}

// Converts microseconds to seconds with two places: 2500000 gives '2.50 s'.
std::string Seconds(uint64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", double(us) / 1e6);
  return buf;
}

// Converts bytes to decimal megabytes with one place: 1234567 bytes give '1.2 MB'.
std::string Megabytes(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1e6);
  return buf;
}

// The full check of a file: "" when sound, else its problems.
std::string Verify(const std::string& path) {
  CheckResult result;
  // A non-empty err means the file could not be checked at all. It is returned alone as one
  // indented line, with no problem list and no trailing newline.
  std::string err = CheckTableFile(path, CheckOptions(), &result);
  if (!err.empty()) return "  " + err;
  if (result.ok()) return "";
  std::string out;
  for (const std::string& p : result.problems) out += "  " + p + "\n";
  // problems may hold fewer entries than problem_count, and the rest are only counted. For
  // example, 12 found with 10 listed appends '... and 2 more'.
  if (result.problem_count > result.problems.size())
    out += "  ... and " + std::to_string(result.problem_count - result.problems.size()) + " more\n";
  return out;
}

// --keep N: 0 when absent; -1 (after the message) when bad.
int ParseKeep(const Invocation& inv) {
  if (!inv.Has("--keep")) return 0;
  const std::string v = inv.Get("--keep");
  int n = 0;
  // Accepts digits only, at most six of them, so stoi cannot overflow and signs, spaces and '-3'
  // are refused. '0' passes the digit test but then fails the n < 1 test.
  bool ok = !v.empty() && v.size() <= 6;
  for (char c : v) ok = ok && c >= '0' && c <= '9';
  if (ok) n = std::stoi(v);
  if (!ok || n < 1) {
    *inv.err << "kelstore " << inv.command << ": --keep takes a number of snapshots from 1 (got '" << v << "')\n";
    return -1;
  }
  return n;
}

// Called only with a nonzero result. The backup layer's misuse code maps to 2 and every other
// failure maps to 1.
int StatusOf(int rc) { return rc == dict::kBackupMisuse ? kExitMisuse : kExitFinding; }

}  // namespace

int CmdBackup(const Invocation& inv) {
  const int keep = ParseKeep(inv);
  if (keep < 0) return kExitMisuse;
  dict::BackupOptions options;
  options.keep = keep;
  // Drawn on stderr while TakeBackup copies. The lambda captures the bar by reference, and the bar
  // lives until this function returns, after the last callback.
  Progress progress(*inv.err, "backup");
  options.progress = [&](uint64_t done, uint64_t total) { progress.Update(done, total); };
  // Without --check no verifier is set, so the copies are not checked before the snapshot is
  // completed.
  if (inv.Has("--check")) options.verify = Verify;
  dict::BackupResult result;
  std::string message;
  int rc = dict::TakeBackup(inv.operands[0], inv.operands[1], options, &result, &message);
  // Clears the bar before anything else is printed, so the error or summary starts on a clean
  // line.
  progress.Finish();
  if (rc != 0) {
    *inv.err << "kelstore backup: " << message << "\n";
    return StatusOf(rc);
  }
  std::ostream& out = *inv.out;
  out << "Snapshot " << result.snapshot << ": " << result.files.size() << " files, " << Megabytes(result.bytes)
      << " copied in " << Seconds(result.micros) << (inv.Has("--check") ? ", every file checked" : "") << "\n";
  out << "Longest wait of another station's commit: " << Millis(result.longest_hold_us) << " ("
      << result.longest_hold_file << ")\n";
  out << "Consistency checks: " << result.checks
      << (result.copied_while_holding ? " (the last files were copied while every file was held)" : "") << "\n";
  for (const std::string& f : result.settled) out << "Settled a pending commit log in the copy of " << f << "\n";
  for (const std::string& r : result.removed) out << "Removed the older snapshot " << r << "\n";
  return kExitOk;
}

int CmdRestore(const Invocation& inv) {
  dict::RestoreOptions options;
  // The restore always checks the files; this command has no option to skip that.
  options.verify = Verify;
  dict::RestoreResult result;
  std::string message;
  int rc = dict::Restore(inv.operands[0], inv.operands[1], options, &result, &message);
  if (rc != 0) {
    *inv.err << "kelstore restore: " << message << "\n";
    return StatusOf(rc);
  }
  std::ostream& out = *inv.out;
  out << "Restored " << result.files.size() << " files into " << inv.operands[1] << ", every one checked:";
  for (const std::string& f : result.files) out << " " << f;
  out << "\n";
  if (!result.side_directory.empty())
    out << "The files replaced are kept in " << result.side_directory << "\n";
  return kExitOk;
}

int CmdAutobackup(const Invocation& inv) {
  const std::string& dir = inv.operands[0];
  if (!IsDirectory(dir)) {
    *inv.err << "kelstore autobackup: " << dir << ": no such data directory\n";
    return kExitMisuse;
  }
  // Read first so that --off keeps the stored directory and keep count, and a run with neither
  // option only shows the setting.
  dict::DailyBackupSetting setting = dict::ReadDailyBackupSetting(dir);
  const bool on = inv.Has("--on"), off = inv.Has("--off");
  if (on && off) {
    *inv.err << "kelstore autobackup: give --on DEST or --off, not both\n";
    return kExitMisuse;
  }
  if (inv.Has("--keep") && !on) {
    *inv.err << "kelstore autobackup: --keep goes with --on\n";
    return kExitMisuse;
  }
  // The settings file is written only when --on or --off was given; the plain form just prints the
  // stored state.
  if (on || off) {
    if (on) {
      // --on without --keep yields 0, which replaces any stored keep count.
      int keep = ParseKeep(inv);
      if (keep < 0) return kExitMisuse;
      setting.daily = true;
      setting.directory = inv.Get("--on");
      // Refuses '--on=' with nothing after the '='.
      if (setting.directory.empty()) {
        *inv.err << "kelstore autobackup: --on needs the backup directory\n";
        return kExitMisuse;
      }
      setting.keep = keep;
    } else {
      setting.daily = false;
    }
    int rc = dict::WriteDailyBackupSetting(dir, setting);
    if (rc != 0) {
      // The profile layer answers the operating-system error itself.
      *inv.err << "kelstore autobackup: " << dir << "/" << dict::kBackupSettingsFile << " cannot be written ("
               << platform::OsErrorText(rc) << ")\n";
      return kExitFinding;
    }
  }
  std::ostream& out = *inv.out;
  // Shows the setting after any change, so a successful --off prints 'off'.
  if (!setting.daily) {
    out << "Daily backup: off\n";
    return kExitOk;
  }
  out << "Daily backup: on, into " << dict::BackupDirectoryOf(dir, setting);
  // A keep count of 0 leaves out the clause about how many snapshots are kept.
  if (setting.keep > 0) out << ", keeping the newest " << setting.keep;
  out << "\n";
  return kExitOk;
}

}  // namespace kel::tool
