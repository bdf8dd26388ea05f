/*
 * Gives the commands shared support: engine answers turned into text and exit statuses,
 * FILE[!TABLE] arguments turned into a path and a table name, and opening a table that another
 * process holds by retrying until a time limit. It also routes output to stdout or to the -o file.
 * ResolveFile (or ResolveTable) runs before anything is opened. OutputSink::Open must precede
 * stream(), and Close reports whether writing succeeded. Exit statuses separate misuse (bad
 * arguments, names, permissions) from findings (damage, unreadable content).
 */
#include "tools/command_support.h"

#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/file.h"
#include "storage/errors.h"
#include "storage/key_build.h"
#include "storage/table.h"
#include "storage/table_name.h"
#include "storage/table_records.h"
#include "tools/table_file.h"

namespace kel::tool {

// The answer carries both an engine code and an OS error. The result reads "error N (text)",
// followed by the OS error text; a file system error without one falls back to the details
// LastFileError holds.
std::string EngineError(int answer) {
  const int code = CodeOf(answer), os_error = OsErrorOf(answer);
  std::string s = "error " + std::to_string(code);
  const char* text = ErrorText(code);
  if (text && *text) s += std::string(" (") + text + ")";
  if (os_error != 0) {
    s += ": " + platform::OsErrorText(os_error);
  } else if (code == kFileSystemError) {
    const FileError& fe = LastFileError();
    if (fe.code) s += ", internal error " + std::to_string(fe.code);
    if (fe.os_error) s += ": " + platform::OsErrorText(fe.os_error);
  }
  return s;
}

// Name and permission failures count as misuse of the command; every other open failure counts as
// a finding about the file.
int OpenErrorStatus(int code) {
  switch (CodeOf(code)) {
    case kFileNotFound:
    case kAccessDenied:
    case kInvalidFilename:
      return kExitMisuse;
    default:
      return kExitFinding;
  }
}

// Checks run in order: not a directory, a name SplitTableName accepts, then a regular file. table
// is left empty when the argument has no !TABLE part.
int ResolveFile(const Invocation& inv, const std::string& arg, std::string* path, std::string* table) {
  kel::TableName tn;
  if (kel::IsDirectory(arg)) {
    *inv.err << "kelstore " << inv.command << ": " << arg << ": is a directory, not a table file\n";
    return kExitMisuse;
  }
  if (kel::SplitTableName(arg, &tn) != 0) {
    *inv.err << "kelstore " << inv.command << ": '" << arg << "' is not a usable file name\n";
    return kExitMisuse;
  }
  std::string bad = CheckRegularFile(tn.path);
  if (!bad.empty()) {
    *inv.err << "kelstore " << inv.command << ": " << bad << "\n";
    return kExitMisuse;
  }
  *path = tn.path;
  *table = tn.has_table ? tn.table : "";
  return 0;
}

std::string ListTables(const std::string& path, const std::string& password, std::vector<std::string>* names) {
  StoreFile f;
  std::string err = f.Open(path, false, password);
  if (!err.empty()) return err;
  int rc = Guarded([&] { *names = ListTableNames(f.store()); });
  // Internal errors raised while listing are reported as damage, with the same wording the
  // commands use.
  if (rc != 0) return path + ": damaged (" + InternalErrorText(rc) + "); run 'kelstore check'";
  return "";
}

// Picks the table: an explicitly named one must exist. Otherwise the unnamed table wins even
// beside others, then a sole table. A file with tables A and B and no unnamed one is misuse, with
// "A, B" in the message.
int ResolveTable(const Invocation& inv, const std::string& arg, ResolvedTable* out) {
  std::string table;
  int status = ResolveFile(inv, arg, &out->path, &table);
  if (status) return status;
  std::vector<std::string> names;
  std::string err = ListTables(out->path, inv.Get("--password"), &names);
  if (!err.empty()) {
    *inv.err << "kelstore " << inv.command << ": " << err << "\n";
    return kExitFinding;
  }
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  if (!table.empty()) {
    if (std::find(names.begin(), names.end(), table) == names.end()) {
      *inv.err << "kelstore " << inv.command << ": " << out->path << " holds no table " << table
               << (names.empty() ? " (it holds no tables)" : " (it holds: " + list + ")") << "\n";
      return kExitMisuse;
    }
    out->table = table;
    return 0;
  }
  if (std::find(names.begin(), names.end(), kUnnamedTable) != names.end()) {
    out->table = kUnnamedTable;
  } else if (names.size() == 1) {
    out->table = names[0];
  } else if (names.empty()) {
    *inv.err << "kelstore " << inv.command << ": " << out->path << " holds no tables\n";
    return kExitMisuse;
  } else {
    *inv.err << "kelstore " << inv.command << ": " << out->path << " holds several tables (" << list
             << "); name one as FILE\\!TABLE\n";
    return kExitMisuse;
  }
  return 0;
}

// The progress callback always returns true, so the build is never cancelled from here. Flush runs
// even after a failed build, and the build's code is returned in preference to the flush's.
int BuildIncompleteKeys(Table& table, const std::function<void(int percent)>& progress) {
  BuildOptions options;
  options.progress = [&](int percent) {
    if (progress) progress(percent);
    return true;
  };
  // A build that is not full starts at each key's mark; an internal error
  // latches the table (90) and nothing half-done is committed.
  int code = table.Build(options);
  int flush = table.Flush();
  return code != 0 ? code : flush;
}

int WaitOption(const Invocation& inv, int* seconds) {
  *seconds = kDefaultWaitSeconds;
  if (!inv.Has("--wait")) return 0;
  const std::string v = inv.Get("--wait");
  // At most six digits keeps std::stoi within int range before the limit check. "007" is accepted
  // as 7, while "", "-1" and "1.5" are rejected.
  const bool digits = !v.empty() && v.size() <= 6 && std::all_of(v.begin(), v.end(), ::isdigit);
  if (!digits || std::stoi(v) > kMaxWaitSeconds) {
    *inv.err << "kelstore " << inv.command << ": --wait takes a number of seconds from 0 to " << kMaxWaitSeconds
             << ", not '" << v << "'\n";
    return kExitMisuse;
  }
  *seconds = std::stoi(v);
  return 0;
}

Waiter::Waiter(const Invocation& inv, std::string what, int seconds)
    : inv_(inv), what_(std::move(what)), seconds_(seconds) {}

// The first call stamps the start time. The notice is written once, only after a full second and
// only while within the limit. With seconds 0 the first call returns false and nothing is written.
bool Waiter::StillWaiting() {
  const uint64_t now = platform::TickCountMs();
  if (start_ == 0) start_ = now;
  const uint64_t waited = now - start_;
  if (!told_ && waited >= 1000 && waited < uint64_t(seconds_) * 1000) {
    *inv_.err << "kelstore " << inv_.command << ": " << what_ << " is in use by another process; waiting for it (up to "
              << seconds_ << " s, --wait sets the limit)\n";
    inv_.err->flush();
    told_ = true;
  }
  return waited < uint64_t(seconds_) * 1000;
}

int Waiter::seconds_left() const {
  if (start_ == 0) return seconds_;
  const uint64_t waited = platform::TickCountMs() - start_;
  const uint64_t limit = uint64_t(seconds_) * 1000;
  // Remaining time is rounded up to whole seconds: a limit of 5000 ms after 1200 ms waited leaves
  // (3800 + 999) / 1000 = 4.
  return waited >= limit ? 0 : int((limit - waited + 999) / 1000);
}

// Probes write permission by opening the file read-write.
bool MayWrite(const std::string& path) {
  std::unique_ptr<platform::File> f;
  platform::File::OpenOptions options;
  options.access = platform::File::Access::kReadWrite;
  return platform::File::Open(path, options, &f) == 0;
}

// Retries every 100 ms only while the open is refused with kAccessDenied and no OS error. When
// mode has either low bit set, the file must also be openable read-write; otherwise waiting could
// not help.
int OpenWaiting(Table& table, const ResolvedTable& rt, int mode, Waiter& waiter) {
  for (;;) {
    int rc = table.Open(rt.Name(), mode);
    // Refused by the operating system (permissions, a read-only mount), not
    // by another process's use: waiting would not help.
    if (CodeOf(rc) != kAccessDenied || OsErrorOf(rc) != 0) return rc;
    // Refused for want of permission, waiting would not help.
    if ((mode & 0x03) != 0 && !MayWrite(rt.path)) return rc;
    if (!waiter.StillWaiting()) return rc;
    ::usleep(100 * 1000);
  }
}

// Output defaults to inv.out. With -o, the file identities are compared so that another spelling
// of the table file's path is also caught. If either identity cannot be found (e.g. the output
// does not exist yet), the check is skipped.
int OutputSink::Open(const Invocation& inv, const std::string& protect) {
  out_ = inv.out;
  if (!inv.Has("-o")) return 0;
  name_ = inv.Get("-o");
  platform::FileId a, b;
  if (!protect.empty() && platform::IdentifyFile(name_, &a) == 0 && platform::IdentifyFile(protect, &b) == 0 &&
      a == b) {
    *inv.err << "kelstore " << inv.command << ": refusing to write the output over the table file " << protect << "\n";
    return kExitMisuse;
  }
  // Truncation happens only after the identity check, which is what keeps the table file from
  // being emptied.
  file_ = std::make_unique<std::ofstream>(name_, std::ios::binary | std::ios::trunc);
  if (!*file_) {
    *inv.err << "kelstore " << inv.command << ": cannot write " << name_ << "\n";
    file_.reset();
    return kExitMisuse;
  }
  return 0;
}

// The stream state is checked after the flush, so a write that failed at any earlier point is
// reported here as a finding.
int OutputSink::Close(const Invocation& inv) {
  if (file_) {
    file_->flush();
    bool ok = bool(*file_);
    file_->close();
    if (!ok) {
      *inv.err << "kelstore " << inv.command << ": writing " << name_ << " failed\n";
      return kExitFinding;
    }
  } else {
    out_->flush();
    if (!*out_) {
      *inv.err << "kelstore " << inv.command << ": writing the output failed\n";
      return kExitFinding;
    }
  }
  return 0;
}

}  // namespace kel::tool
