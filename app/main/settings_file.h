// The settings file "kelvaro.INI" (a profile file, see platform/profile.h).
//
// Its only content is a list of "sectors" in section "__Dont_Touch_Me__":
//   Sectors=<number of entries>
//   Sectors_1=<entry 1>   ... one key per entry, numbered from 1
// An entry is up to three text values of at most 100 characters, separated
// by ",". Nothing in the program adds entries: the list read at start is
// written back at exit, and a file without one holds "Sectors=0".
//
// Every entry is written back exactly as it was read (its raw text and its
// number), even one with more than three values or longer values than the
// split view keeps.
// A damaged file is read for what it holds: a count that is not a number
// reads as 0, a negative one as 0; only the entries present in the file (up
// to the count) are kept, each with its number, so the list is never longer
// than the file has lines however large the count: "Sectors=999999999" with
// one entry keeps one. An entry missing below the highest one present reads
// as empty, as a missing key does; it is not written, and the count written
// is the highest number kept (0 for none). Lines of binary garbage are
// skipped. The file written at exit is always valid.
#pragma once

#include <string>
#include <vector>

namespace kel {

struct SectorEntry {
  int number = 0;                   // n of its key "Sectors_<n>", from 1
  std::string raw;                  // the value as it stands in the file
  std::vector<std::string> values;  // split at ",": at most 3, each at most 100 characters
};

class SettingsFile {
 public:
  static constexpr const char* kFileName = "kelvaro.INI";
  static constexpr const char* kSection = "__Dont_Touch_Me__";
  static constexpr const char* kCountKey = "Sectors";
  static constexpr size_t kMaxValues = 3;
  static constexpr size_t kMaxValueLength = 100;

  explicit SettingsFile(std::string file = kFileName) : file_(std::move(file)) {}

  const std::string& file() const { return file_; }
  // Reads the sector list (an empty list when the file is missing).
  void Read();
  // Writes the count and every entry; 0 or an error code.
  int Write() const;
  // The entries present, by ascending number.
  const std::vector<SectorEntry>& sectors() const { return sectors_; }
  // The number of the list's last entry (the count written): entries below
  // it that are not present are empty.
  int count() const { return sectors_.empty() ? 0 : sectors_.back().number; }

  static SectorEntry Split(std::string raw);

 private:
  std::string file_;
  std::vector<SectorEntry> sectors_;
};

}  // namespace kel
