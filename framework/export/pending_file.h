// A file written under a temporary name beside the name chosen for it, and
// given that name only once it is complete and on disk: a failure at any
// point (an unwritable directory, a full disk, a cancel) leaves nothing
// under the chosen name, and a file that was there before stays as it was.
//
// The temporary file lies in the same directory, so the final rename never
// crosses file systems and replaces the old file in one step. Its name
// starts with "." and ends with ".part", so it is hidden from file dialogs
// while it is written; a process killed meanwhile leaves only that.
//
// Writes and the final flush go through platform/file (its fault seam
// reaches them); a writer that opens the file itself by its path (a library)
// writes the temporary file between Create and Commit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kel::exporting {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();  // discards an uncommitted file
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the empty temporary file for `target`. False with *message
  // (Russian) when it cannot be: a missing or unwritable directory, a
  // target that is a directory.
  bool Create(const std::string& target, std::string* message);

  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return temp_; }

  // Appends bytes, buffered. False with *message on a failed write (the
  // file is then discarded by the caller or the destructor).
  bool Write(std::string_view bytes, std::string* message);
  uint64_t written() const { return offset_ + buffer_.size(); }
  // Closes this object's access so that another writer (a library that
  // opens the file by its path) writes the temporary file; Commit opens it
  // again to flush it.
  void ReleaseToWriter() { file_.reset(); }

  // Writes what is buffered, flushes the file to disk, renames it over the
  // target and flushes the directory. False with *message, and the
  // temporary file removed, when any step fails.
  bool Commit(std::string* message);
  // Removes the temporary file.
  void Discard();

  // The user's message for an answer of platform/file (an error code and
  // the operating-system error behind it) met while writing `path`
  // ("Недостаточно места на диске ...").
  static std::string WriteErrorText(int answer, const std::string& path);

 private:
  bool Drain(std::string* message);
  bool OpenForWrite(std::string* message);

  std::string target_, temp_;
  std::unique_ptr<platform::File> file_;
  std::string buffer_;
  uint64_t offset_ = 0;
  bool committed_ = false;
};

// The directory part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);

}  // namespace kel::exporting
