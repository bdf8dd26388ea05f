/*
 * Reads and writes the sector list of the settings file through the platform profile functions.
 * Read collects the numbered keys up to the stored count, orders them by number with a std::map,
 * and splits each value. Write puts back the count and each entry's raw text under its own number.
 */
#include "app/main/settings_file.h"

#include <cctype>
#include <map>

#include "platform/profile.h"

namespace kel {
namespace {

// The entry number of a key "Sectors_<n>" (any letter case), or 0.
int64_t EntryNumber(const std::string& key) {
  // "Sectors_" is matched in any letter case, followed by one to nine digits, so n stays at most
  // 999999999. "sectors_12" gives 12, while "Sectors_" and "Sectors_1a" give 0.
  const std::string prefix = std::string(SettingsFile::kCountKey) + "_";
  if (key.size() <= prefix.size() || key.size() > prefix.size() + 9) return 0;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower((unsigned char)key[i]) != std::tolower((unsigned char)prefix[i])) return 0;
  int64_t n = 0;
  for (size_t i = prefix.size(); i < key.size(); ++i) {
    if (!std::isdigit((unsigned char)key[i])) return 0;
    n = n * 10 + (key[i] - '0');
  }
  return n;
}

}  // namespace

SectorEntry SettingsFile::Split(std::string raw) {
  SectorEntry e;
  size_t pos = 0;
  // Values stop at kMaxValues: "a,b,c,d" gives a, b and c, and the full text stays in raw.
  while (e.values.size() < kMaxValues) {
    size_t comma = raw.find(',', pos);
    std::string value = raw.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    e.values.push_back(std::move(value));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  e.raw = std::move(raw);
  return e;
}

void SettingsFile::Read() {
  sectors_.clear();
  int64_t count = platform::GetPrivateProfileInt(kSection, kCountKey, 0, file_);
  if (count <= 0) return;
  std::map<int64_t, std::string> present;
  for (auto& [key, value] : platform::GetPrivateProfileSection(kSection, file_)) {
    int64_t n = EntryNumber(key);
    // Keys numbered 0 or above the count are dropped. For duplicates such as "Sectors_01" and
    // "Sectors_1", emplace keeps the first one seen.
    if (n >= 1 && n <= count) present.emplace(n, value);
  }
  // Only what the file holds: a count far beyond the entries present (a
  // damaged file) never makes the list longer than the file.
  for (auto& [number, value] : present) {
    sectors_.push_back(Split(std::move(value)));
    sectors_.back().number = int(number);
  }
}

int SettingsFile::Write() const {
  std::vector<std::pair<std::string, std::string>> entries;
  // count() is the highest number kept, not the count that was read.
  entries.emplace_back(kCountKey, std::to_string(count()));
  for (const SectorEntry& e : sectors_)
    entries.emplace_back(std::string(kCountKey) + "_" + std::to_string(e.number), e.raw);
  return platform::WritePrivateProfileStrings(kSection, entries, file_);
}

}  // namespace kel
