/*
 * Checks a stored table file for damage and reports problems and notes into a CheckResult.
 * CheckTableFile rejects files it cannot open, then hands the file to a one-shot Checker. The
 * Checker works in a fixed order. It validates the header's page regions, then walks the page tree
 * from the root, collecting leaf records in key order and remembering each page it reached. It
 * then reports pages the walk never reached. Finally it checks the gathered records, either as a
 * transaction control file or as tables (names, definitions, record kinds, counters, key entries
 * and memo chunks), using sorted lookups over the collected records.
 */
#include "tools/checker.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "storage/collation.h"
#include "storage/container.h"
#include "storage/def_stream.h"
#include "storage/key_encoding.h"
#include "storage/record_kinds.h"
#include "storage/store.h"
#include "storage/table_desc.h"
#include "storage/transaction.h"
#include "tools/table_file.h"

namespace kel::tool {
namespace {

// Largest data size a leaf record may carry; Visit reports any leaf record above it.
constexpr uint32_t kMaxLeafRecord = 15076;
// Depth past which Visit stops descending and reports the page, so the recursion stays bounded.
constexpr int kMaxDepth = 64;

// Renders at most `max` bytes as two hex digits each and appends "..." when it cuts. For example,
// 30 bytes with the default 24 give 48 digits and "...". An empty input gives "(empty)" so
// messages never show a blank.
std::string Hex(std::string_view bytes, size_t max = 24) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    // Four bytes hold the two digits and the terminating NUL.
    std::snprintf(buf, sizeof buf, "%02x", unsigned(uint8_t(bytes[i])));
    out += buf;
  }
  if (bytes.size() > max) out += "...";
  return out.empty() ? "(empty)" : out;
}

// One-shot checker: it holds references to the file, options and result, so all three must outlive
// it, and Run is meant to be called once.
class Checker {
 public:
  Checker(RawFile& file, const std::string& path, const CheckOptions& options, CheckResult& result)
      : f_(file), path_(path), opt_(options), r_(result), h_(file.header()) {}

  // CheckHeader must come first because it sets regions_ok_, which CountSlots and CheckOrphans
  // rely on. Visit fills visited_ and records_, which CheckOrphans and CheckRecords then consume.
  // A file with no changes and all regions empty is only noted and never walked.
  void Run() {
    CheckHeader();
    if (h_.change_count == 0 && AllRegionsEmpty()) {
      r_.notes.push_back("the file has never been written: no tree, no tables");
      return;
    }
    total_slots_ = CountSlots();
    if (h_.root < 0) {
      Problem("the header names no root page (" + std::to_string(h_.root) + ") although the file was written");
    } else {
      // The root has no expected level (-1), no parent (-1) and no key bounds, and it starts the
      // leftmost path where the sentinel must appear.
      Visit(h_.root, -1, -1, nullptr, nullptr, true, 0);
      if (!saw_sentinel_) Problem("the first record of the tree is not the empty sentinel record");
    }
    CheckOrphans();
    // Counts every page Visit registered, including pages whose image could not be read or parsed.
    r_.pages = visited_.size();
    r_.records = records_.size();
    CheckRecords();
  }

 private:
  // Every problem is counted, but only the first max_problems lines are kept, so problem_count can
  // exceed problems.size().
  void Problem(const std::string& line) {
    ++r_.problem_count;
    if (r_.problems.size() < opt_.max_problems) r_.problems.push_back(line);
  }

  // ---- header and regions -------------------------------------------------
  bool AllRegionsEmpty() const {
    // Covers every region including region 0, so a written file can't pass as never written.
    for (int i = 0; i < kRegionCount; ++i)
      if (h_.start[i] != h_.end[i]) return false;
    return true;
  }

  // Pending commit logs become notes, except an undecidable one, which is a problem. Region i
  // holds pages of i units each. Every failed sanity check clears regions_ok_, which skips the
  // packing checks and disables page counting and the orphan scan.
  void CheckHeader() {
    if (f_.log_state() == RawFile::LogState::kComplete)
      r_.notes.push_back("a complete commit log of " + std::to_string(f_.log_blocks()) +
                         " blocks is pending; checked the state it commits (the next writer replays it)");
    if (f_.log_state() == RawFile::LogState::kBroken)
      r_.notes.push_back("a broken commit log is pending (" + f_.log_problem() +
                         "); checked the state before it (the next writer rolls it back)");
    if (f_.log_state() == RawFile::LogState::kRolledBack)
      r_.notes.push_back("a complete commit log is pending, but " + f_.log_problem() +
                         "; checked the state before it (the next writer rolls it back: an abandoned transaction)");
    if (f_.log_state() == RawFile::LogState::kUndecided)
      Problem("a commit log is pending that cannot be decided: " + f_.log_problem() +
              "; checked the state before it");
    if (h_.own_position != 0) Problem("header: own position is " + std::to_string(h_.own_position) + ", not 0");
    if (h_.header_length != kHeaderSize)
      Problem("header: header length is " + std::to_string(h_.header_length) + ", not 512");
    if (h_.start[0] != 0 || h_.end[0] != 0) Problem("header: region 0 is not empty");
    regions_ok_ = true;
    // The region index is also the page class, that is, the size of its pages in units.
    for (int i = 1; i <= kMaxClass; ++i) {
      const std::string name = "region " + std::to_string(i);
      if (h_.start[i] > h_.end[i]) {
        Problem("header: " + name + " ends (" + std::to_string(h_.end[i]) + ") before it starts (" +
                std::to_string(h_.start[i]) + ")");
        regions_ok_ = false;
        // The remaining checks subtract start from end as unsigned values and would wrap here.
        continue;
      }
      // For example, region 3 spanning 10 units leaves 10 % 3 = 1, which is not a whole number of
      // pages.
      if ((h_.end[i] - h_.start[i]) % uint32_t(i) != 0) {
        Problem("header: " + name + " is not a whole number of its pages (" + std::to_string(h_.end[i] - h_.start[i]) +
                " units)");
        regions_ok_ = false;
      }
      // Regions must lie in ascending class order, each ending at or before the next one starts.
      if (i < kMaxClass && h_.end[i] > h_.start[i + 1]) {
        Problem("header: " + name + " overlaps region " + std::to_string(i + 1));
        regions_ok_ = false;
      }
      if (uint64_t(h_.end[i]) > kMaxUnits) {
        Problem("header: " + name + " reaches the lock area");
        regions_ok_ = false;
      }
    }
    // The gap arithmetic below is only meaningful once every region is ordered and free of
    // overlap.
    if (!regions_ok_) return;
    // Packing as every commit leaves it.
    if (h_.start[1] != 0) Problem("header: region 1 does not begin at address 0");
    for (int i = 2; i <= kMaxClass; ++i) {
      uint32_t size = h_.end[i] - h_.start[i];
      // This cannot go negative: the overlap check already forced end[i-1] <= start[i].
      uint32_t gap = h_.start[i] - h_.end[i - 1];
      // A region of more than one page with room for a whole page in front of it counts as
      // uncompacted. For example, region 4 with 8 units and a gap of 5 is reported, while a gap of
      // 3 is not.
      if (size > uint32_t(i) && gap >= uint32_t(i))
        Problem("header: a gap of " + std::to_string(gap) + " units lies in front of region " + std::to_string(i) +
                ", room for one of its pages (regions not compacted)");
      // Because sizes are whole pages, a non-empty size of at most i means exactly one page; such
      // a region must sit directly after the previous one.
      if (size != 0 && size <= uint32_t(i) && gap != 0)
        Problem("header: region " + std::to_string(i) + " holds one page but does not touch region " +
                std::to_string(i - 1));
    }
    const uint64_t used = h_.UsedEnd();
    // The file must physically reach the end the header claims is in use.
    if (f_.file_size() < used)
      Problem("the file is " + std::to_string(f_.file_size()) + " bytes, shorter than its used end " +
              std::to_string(used));
  }

  // Total page count across all regions, used as the denominator for progress. For example, region
  // 2 spanning 6 units adds 3. It is zero when the regions are unreliable.
  uint64_t CountSlots() const {
    if (!regions_ok_) return 0;
    uint64_t n = 0;
    for (int i = 1; i <= kMaxClass; ++i) n += (h_.end[i] - h_.start[i]) / uint32_t(i);
    return n;
  }

  // Class of a page address, 0 when it is in no region; *aligned tells
  // whether it is at a page boundary of its region.
  int ClassOf(int32_t a, bool* aligned) const {
    *aligned = false;
    // Negative addresses are in no region. For positive ones, a linear scan finds the region
    // containing the address. For example, in region 3 starting at 12, address 15 is aligned and
    // 16 is not.
    if (a < 0) return 0;
    for (int i = 1; i <= kMaxClass; ++i) {
      if (uint32_t(a) >= h_.start[i] && uint32_t(a) < h_.end[i]) {
        *aligned = (uint32_t(a) - h_.start[i]) % uint32_t(i) == 0;
        return i;
      }
    }
    return 0;
  }

  // ---- tree -------------------------------------------------------------------
  // Visits the page at `a`, which its parent expects at `level` (-1: the
  // root) and whose records must lie in [lo, hi).
  void Visit(int32_t a, int level, int32_t parent, const std::string* lo, const std::string* hi, bool leftmost,
             int depth) {
    // Depth-first walk in key order, so leaf records reach records_ left to right. The range [lo,
    // hi) is inclusive below and exclusive above, and a null pointer means unbounded. `leftmost`
    // marks the path where the empty sentinel key and empty first separators belong.
    const std::string where = "page " + std::to_string(a);
    const std::string from = parent < 0 ? " (the root)" : " (child of page " + std::to_string(parent) + ")";
    if (depth > kMaxDepth) {
      Problem(where + from + ": the tree is deeper than " + std::to_string(kMaxDepth) + " levels (a cycle?)");
      return;
    }
    bool aligned = false;
    int cls = ClassOf(a, &aligned);
    if (cls == 0) {
      Problem(where + from + ": lies in no region");
      return;
    }
    if (!aligned) {
      Problem(where + from + ": is not at a page boundary of region " + std::to_string(cls));
      return;
    }
    // The page is registered before it is read, so unreadable pages are not also reported as
    // orphans. A second path to an already registered page stops here, which also cuts cycles.
    auto [it, fresh] = visited_.emplace(a, parent);
    if (!fresh) {
      Problem(where + " is reached twice: from page " + std::to_string(it->second) + " and from page " +
              std::to_string(parent));
      return;
    }
    // Progress is reported every 64 pages, against the slot total from CountSlots.
    if (opt_.progress && (visited_.size() % 64 == 0)) opt_.progress(visited_.size(), total_slots_);

    std::vector<uint8_t> image;
    std::string err = f_.ReadPage(a, cls, &image);
    if (!err.empty()) {
      Problem(where + from + ": " + err);
      return;
    }
    // The first four bytes hold, little-endian, the offset the page believes it lives at.
    uint32_t own = uint32_t(image[0]) | uint32_t(image[1]) << 8 | uint32_t(image[2]) << 16 | uint32_t(image[3]) << 24;
    if (own != PageOffset(a))
      Problem(where + ": its image says it belongs at offset " + std::to_string(own) + ", not " +
              std::to_string(PageOffset(a)));
    ParsedPage page;
    // Guarded runs the parse and yields a nonzero code when it fails; `page` is used only when the
    // code is 0.
    int rc = Guarded([&] { page = ParsePageImage(image.data(), image.size()); });
    if (rc != 0) {
      Problem(where + from + ": the page image does not parse (" + InternalErrorText(rc) + ")");
      return;
    }
    // Bytes 6 and 7 hold, little-endian, the unpacked length, which may not exceed the size
    // estimate.
    const uint16_t unpacked = uint16_t(image[6] | image[7] << 8);
    // The root (level -1) has no expected level to compare against.
    if (level >= 0 && page.level != level)
      Problem(where + ": level " + std::to_string(page.level) + ", its parent expects level " + std::to_string(level));
    std::vector<const Record*> ptrs;
    for (const Record& rec : page.records) ptrs.push_back(&rec);
    // The estimate is recomputed from the parsed records and must match the stored one.
    uint32_t estimate = SizeEstimate(ptrs, page.level);
    if (estimate != page.estimate)
      Problem(where + ": size estimate " + std::to_string(page.estimate) + ", its records account for " +
              std::to_string(estimate));
    if (unpacked > page.estimate)
      Problem(where + ": unpacked length " + std::to_string(unpacked) + " exceeds its size estimate " +
              std::to_string(page.estimate));
    // Only the root may be empty (an empty tree); an empty page has nothing further to check.
    if (page.records.empty()) {
      if (parent >= 0) Problem(where + from + ": is empty (only the root may be)");
      return;
    }

    // Order inside the page and the range the parent gives.
    for (size_t i = 0; i < page.records.size(); ++i) {
      std::string_view key = page.records[i].key();
      if (i > 0 && CompareKeys(page.records[i - 1].key(), key) >= 0) {
        Problem(where + ": records " + std::to_string(i) + " and " + std::to_string(i + 1) + " are out of order");
      }
      if ((lo && CompareKeys(key, *lo) < 0) || (hi && CompareKeys(key, *hi) >= 0)) {
        Problem(where + ": record " + std::to_string(i + 1) + " (key " + Hex(key) +
                ") lies outside the range its parent's separators give");
      }
    }

    if (page.level == 0) {
      for (size_t i = 0; i < page.records.size(); ++i) {
        Record& rec = page.records[i];
        if (rec.key_len == 0) {
          // An empty key is the sentinel only as the first record of the leftmost leaf, and only
          // once. Every empty key sets the flag and is skipped, so no empty key enters records_.
          if (!leftmost || i != 0 || saw_sentinel_) {
            Problem(where + ": an empty key in record " + std::to_string(i + 1) + " besides the sentinel");
          } else if (!rec.bytes.empty()) {
            Problem(where + ": the sentinel record carries data");
          }
          saw_sentinel_ = true;
          continue;
        }
        if (rec.bytes.size() > kMaxLeafRecord)
          Problem(where + ": record " + std::to_string(i + 1) + " is " + std::to_string(rec.bytes.size()) +
                  " bytes, above the limit of a leaf record");
        // Order across leaves only sets a flag. CheckRecords reports it once and sorts, since one
        // misplaced leaf would otherwise produce a problem per record.
        if (have_last_ && CompareKeys(last_key_, rec.key()) >= 0) order_broken_ = true;
        last_key_.assign(rec.key());
        have_last_ = true;
        records_.push_back(std::move(rec));
      }
      return;
    }

    // Branch records are pure separators: their bytes must be exactly the key, with no data after
    // it.
    for (size_t i = 0; i < page.records.size(); ++i) {
      const Record& sep = page.records[i];
      if (sep.bytes.size() != sep.key_len)
        Problem(where + ": separator " + std::to_string(i + 1) + " carries data bytes");
      // The leftmost page of each level must start with the empty key, so the leftmost child's
      // range begins at the bottom.
      if (leftmost && i == 0 && sep.key_len != 0)
        Problem(where + ": the first separator of the leftmost page of level " + std::to_string(page.level) +
                " is not the empty key");
    }
    // Child i gets [separator i, separator i+1), and the last child inherits the parent's hi. For
    // example, separators "" and "k" under hi "t" give the ranges ["", "k") and ["k", "t"). Only
    // the first child of a leftmost page stays leftmost.
    for (size_t i = 0; i < page.records.size(); ++i) {
      // A local copy, because the child's lo pointer must stay valid through the recursive call.
      std::string sep_lo(page.records[i].key());
      std::optional<std::string> sep_hi;
      if (i + 1 < page.records.size()) sep_hi.emplace(page.records[i + 1].key());
      const std::string* child_lo = &sep_lo;
      const std::string* child_hi = sep_hi ? &*sep_hi : hi;
      Visit(page.records[i].child, page.level - 1, a, child_lo, child_hi, leftmost && i == 0, depth + 1);
    }
  }

  // Steps through every page boundary of every region and reports each page the walk did not
  // register; it is skipped when the regions are unreliable.
  void CheckOrphans() {
    if (!regions_ok_) return;
    uint64_t orphans = 0;
    for (int i = 1; i <= kMaxClass; ++i) {
      for (uint32_t a = h_.start[i]; a < h_.end[i]; a += uint32_t(i)) {
        if (visited_.count(int32_t(a))) continue;
        ++orphans;
        Problem("page " + std::to_string(a) + " (region " + std::to_string(i) + ") is not reachable from the root");
      }
    }
    (void)orphans;
  }

  // ---- records ---------------------------------------------------------------
  const Record* Find(std::string_view key) const {
    // Binary search with CompareKeys, so records_ must already be sorted, which CheckRecords
    // ensures before any lookup. The returned pointer stays valid until records_ changes.
    auto it = std::lower_bound(records_.begin(), records_.end(), key,
                               [](const Record& r, std::string_view k) { return CompareKeys(r.key(), k) < 0; });
    if (it != records_.end() && CompareKeys(it->key(), key) == 0) return &*it;
    return nullptr;
  }
  // [first, last) of the records whose key begins with `prefix`.
  std::pair<size_t, size_t> Range(const std::string& prefix) const {
    // Finds the first key not below the prefix, then scans forward while the leading bytes equal
    // it, so the cost grows with the number of matches.
    auto lo = std::lower_bound(records_.begin(), records_.end(), prefix,
                               [](const Record& r, const std::string& k) { return CompareKeys(r.key(), k) < 0; });
    auto hi = lo;
    while (hi != records_.end() && hi->key().substr(0, prefix.size()) == prefix) ++hi;
    return {size_t(lo - records_.begin()), size_t(hi - records_.begin())};
  }

  // A transaction control file: no table, every record an id record (a
  // 4-byte key). Each id is told: a decision of a committed transaction
  // (kept until a later transaction finds its data files settled), or a
  // pending id of the earlier shape (a pending log naming it rolls back).
  bool IsControlFile() const {
    // With no records, only the file name decides. Otherwise every key must be exactly 4 bytes, so
    // a single longer key makes it a table file.
    if (records_.empty()) return BaseName(path_) == kControlFileName;
    for (const Record& rec : records_)
      if (rec.key().size() != 4) return false;
    return true;
  }
  static std::string BaseName(const std::string& p) {
    // Returns the text after the last '/', or the whole path when there is none.
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }
  // Each id record is decoded. Undecodable shapes are problems, while everything else becomes
  // notes. For decisions with a complete list, each listed data file is opened to see whether its
  // log is still pending or whether it cannot be opened at all.
  void CheckControlRecords() {
    r_.notes.push_back("a transaction control file");
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    for (const Record& rec : records_) {
      // The id is the 4-byte key, read little-endian.
      const uint32_t id = GetLE32(rec.key(), 0);
      IdRecord ir;
      if (DecodeIdRecord(rec.data(), &ir) != 0) {
        Problem("id " + std::to_string(id) + ": its record has a shape no version writes (data " + Hex(rec.data()) +
                ")");
        continue;
      }
      if (ir.shape == IdRecord::kDecision) {
        std::string line = "id " + std::to_string(id) + ": decision of a committed transaction";
        if (!ir.list_complete) {
          r_.notes.push_back(line + " (its data files are not listed: it is never swept)");
          continue;
        }
        std::string pending, missing;
        for (const std::string& d : ir.data_files) {
          // Relative names resolve against the control file's directory, while empty or absolute
          // names are used as they are. For example, path "db/ctl" with data file "t1" gives
          // "db/t1".
          const std::string p = d.empty() || d[0] == '/' ? d : dir + d;
          RawFile f;
          // Any failure to open, whatever its reason, is listed as not found.
          if (!f.Open(p, opt_.password).empty()) {
            missing += (missing.empty() ? "" : ", ") + d;
          } else if (f.disk_header().HasPendingLog()) {
            pending += (pending.empty() ? "" : ", ") + d;
          }
        }
        if (!pending.empty()) line += "; its log is still pending in " + pending + " (the next writer rolls it forward)";
        if (!missing.empty()) line += "; not found from here: " + missing + " (kept until they are)";
        if (pending.empty() && missing.empty()) line += "; settled (the next transaction through this file sweeps it)";
        r_.notes.push_back(line);
        continue;
      }
      // Any other shape is either pending with no data or lists data files without being a
      // decision.
      r_.notes.push_back("id " + std::to_string(id) + ": pending or left behind (" +
                         (ir.shape == IdRecord::kPending ? std::string("no data")
                                                         : std::to_string(ir.data_files.size()) + " data files listed") +
                         "); a pending log of an earlier version naming it rolls back");
    }
  }

  void CheckRecords() {
    // The control-file reading is used only when leaf order is intact, because its lookups need
    // sorted records.
    if (!order_broken_ && IsControlFile()) {
      for (size_t i = 1; i < records_.size(); ++i)
        if (CompareKeys(records_[i - 1].key(), records_[i].key()) == 0)
          Problem("two records share the key " + Hex(records_[i].key()));
      CheckControlRecords();
      return;
    }
    if (order_broken_) {
      Problem("the records are not in ascending key order across the tree's leaves");
      // Sorting makes Find and Range valid below. A stable sort keeps records with equal keys
      // adjacent, in leaf order, for the duplicate scan.
      std::stable_sort(records_.begin(), records_.end(),
                       [](const Record& a, const Record& b) { return CompareKeys(a.key(), b.key()) < 0; });
    }
    for (size_t i = 1; i < records_.size(); ++i)
      if (CompareKeys(records_[i - 1].key(), records_[i].key()) == 0)
        Problem("two records share the key " + Hex(records_[i].key()));

    // Names, and which table numbers the records use.
    std::map<uint32_t, std::string> names;
    // Counts records per table number, to find records whose table has no name.
    std::map<uint32_t, uint64_t> per_table;
    // The largest number in use: table numbers from name records and keys, plus record numbers
    // from data keys (9 bytes) and memo keys (12 bytes).
    uint32_t highest = 0;
    for (const Record& rec : records_) {
      std::string_view key = rec.key();
      // Safe to index, because records_ never holds an empty key.
      uint8_t lead = uint8_t(key[0]);
      // A name record is the type byte followed by the name, with a 4-byte big-endian table number
      // as data.
      if (lead == kNameType) {
        if (rec.data().size() != 4) {
          Problem("the name record of '" + std::string(key.substr(1)) + "' does not hold a table number");
          continue;
        }
        uint32_t t = GetBE32(rec.data(), 0);
        if (names.count(t)) Problem("table number " + std::to_string(t) + " has two names");
        names[t] = std::string(key.substr(1));
        highest = std::max(highest, t);
        continue;
      }
      if (lead == kMarkerType) {
        r_.notes.push_back("the file holds a multi-file transaction marker");
        continue;
      }
      // Table records start with a 4-byte big-endian table number and a kind byte.
      if (key.size() < 5) {
        Problem("a record with the key " + Hex(key) + " is too short to belong to a table");
        continue;
      }
      uint32_t t = GetBE32(key, 0);
      per_table[t]++;
      highest = std::max(highest, t);
      uint8_t type = uint8_t(key[4]);
      // A data key is table (4), kind (1) and record number (4). A memo key adds a memo number (1)
      // and a chunk number (2).
      if ((type == kDataType && key.size() == 9) || (type == kMemoType && key.size() == 12))
        highest = std::max(highest, GetBE32(key, 5));
    }
    // A number in use above the header's last issued number could be issued again.
    if (highest > h_.last_number)
      Problem("number " + std::to_string(highest) + " is in use, above the last issued number " +
              std::to_string(h_.last_number) + " (new records would collide)");
    for (const auto& [t, n] : per_table)
      if (!names.count(t))
        Problem(std::to_string(n) + " records belong to table number " + std::to_string(t) + ", which has no name");
    // Only named tables are checked, in ascending table number because `names` is a std::map.
    r_.tables = names.size();
    for (const auto& [t, name] : names) CheckTable(t, name);
  }

  // A data record's number and its decoded image, record_length bytes long, as LoadImage fills it.
  struct DataImage {
    uint32_t recno;
    std::string image;
  };

  // Reads the definition and stops if that fails. It then checks every record of the table by
  // kind, the data counter, key entries under the right collation, counter marks for incomplete
  // keys, and memo chunks.
  void CheckTable(uint32_t t, const std::string& stored_name) {
    const std::string name = stored_name.empty() ? "table " + std::to_string(t) : stored_name;
    // The walk is finished by now, so progress is reported as complete.
    if (opt_.progress) opt_.progress(total_slots_, total_slots_);
    TableDesc desc;
    int rc = 0;
    int code = 0;
    // ReadDefinition requests definition blocks by number, and the callback fetches each with
    // Find, answering false for a missing block. rc is Guarded's failure code, and code is
    // ReadDefinition's own answer.
    rc = Guarded([&] {
      code = ReadDefinition(
          [&](uint16_t block, std::string* out) {
            const Record* r = Find(DefBlockKey(t, block));
            if (!r) return false;
            out->assign(r->data());
            return true;
          },
          &desc);
    });
    if (rc != 0 || code != 0) {
      Problem(name + ": its definition cannot be read (" + (rc ? InternalErrorText(rc) : AnswerText(code)) +
              ")");
      return;
    }

    // Kinds and lengths of every record of the table.
    auto [first, last] = Range(TablePrefix(t));
    // Indexes into records_ of the data records whose key and data lengths are right. Only these
    // count for the data counter, keys and memos.
    std::vector<size_t> data_at;
    for (size_t i = first; i < last; ++i) {
      std::string_view key = records_[i].key();
      uint8_t type = uint8_t(key[4]);
      if (type == kDataType) {
        if (key.size() != 9) {
          Problem(name + ": a data record key of " + std::to_string(key.size()) + " bytes");
          continue;
        }
        if (records_[i].data().size() != desc.record_length) {
          Problem(name + ": record " + std::to_string(GetBE32(key, 5)) + " holds " +
                  std::to_string(records_[i].data().size()) + " bytes, the table's records have " +
                  std::to_string(desc.record_length));
          continue;
        }
        data_at.push_back(i);
      } else if (type == kCounterType) {
        // A counter key is the prefix, the kind and an index byte; its 8 data bytes hold the count
        // at 0 and a mark at 4, both little-endian. The index is either kDataCounterIndex or a key
        // number of the table.
        if (key.size() != 6 || records_[i].data().size() != 8)
          Problem(name + ": a counter record of the wrong length");
        else if (uint8_t(key[5]) != kDataCounterIndex && uint8_t(key[5]) >= desc.keys.size())
          Problem(name + ": a counter record for key number " + std::to_string(uint8_t(key[5])) +
                  ", which the table does not have");
      } else if (type == kDefBlockType) {
        if (key.size() != 7 || records_[i].data().size() > kDefBlockSize)
          Problem(name + ": a definition block of the wrong length");
      } else if (type == kCollationType) {
        if (key.size() != 6 || uint8_t(key[5]) != 1 || records_[i].data().size() != kCollationRecordSize)
          Problem(name + ": a collation record of the wrong length");
      } else if (type == kMemoType) {
        // checked below
      } else if (type < kMaxKeys) {
        if (type >= desc.keys.size())
          Problem(name + ": entries of key number " + std::to_string(type) + ", which the table does not have");
      } else {
        Problem(name + ": a record of unknown kind 0x" + Hex(key.substr(4, 1)));
      }
    }

    // Data counter.
    const Record* dc = Find(CounterKey(t, kDataCounterIndex));
    // Data records rejected above for bad lengths are not counted, so they also show up as a
    // mismatch here.
    if (!dc) {
      Problem(name + ": the data counter record is missing");
    } else if (dc->data().size() == 8) {
      uint32_t count = GetLE32(dc->data(), 0);
      if (count != data_at.size())
        Problem(name + ": the data counter says " + std::to_string(count) + " records, the table holds " +
                std::to_string(data_at.size()));
    }

    // Collation: the stored one, or (none stored) the engine's tables with
    // either OEM setting, whichever explains the keys.
    Collation collation = Collation::Default();
    // A stored collation fixes the OEM setting. Without one, both settings are tried, the run with
    // fewer problems wins, and a run with none stops the search. For example, if OEM gives 3
    // problems and non-OEM gives 0, the 0 is reported.
    std::vector<bool> oem_choices;
    if (const Record* cr = Find(CollationKey(t)); cr && cr->data().size() == kCollationRecordSize) {
      bool oem = false;
      rc = Guarded([&] { DecodeCollationData(cr->data(), &collation, &oem); });
      oem_choices.push_back(oem);
    } else {
      r_.notes.push_back(name + ": no collation record; keys checked with the engine's tables");
      oem_choices = {true, false};
    }
    std::vector<std::string> best;
    bool have_best = false;
    for (bool oem : oem_choices) {
      std::vector<std::string> found;
      CheckKeys(t, name, desc, collation, oem, data_at, &found);
      // On a tie, the earlier choice is kept.
      if (!have_best || found.size() < best.size()) {
        best = std::move(found);
        have_best = true;
      }
      if (best.empty()) break;
    }
    for (const std::string& p : best) Problem(p);
    // A nonzero mark in a key's counter means its entries from that record number on are not yet
    // built, which is worth a note rather than a problem.
    for (size_t k = 0; k < desc.keys.size(); ++k) {
      const Record* cr = Find(CounterKey(t, uint8_t(k)));
      if (cr && cr->data().size() == 8 && GetLE32(cr->data(), 4) != 0)
        r_.notes.push_back(name + ", key " + desc.keys[k].label + ": incomplete from record " +
                           std::to_string(GetLE32(cr->data(), 4)) + " (kelstore build completes it)");
    }
    CheckMemos(t, name, desc, data_at);
  }

  // Problems go to `out`, capped at max_problems, so CheckTable can compare collation choices
  // before reporting any. Each data record is decoded once; records whose image fails to load are
  // dropped and then count as nonexistent. Each key is then checked in both directions: entries
  // against records, and records against entries.
  void CheckKeys(uint32_t t, const std::string& name, const TableDesc& desc, const Collation& collation, bool oem,
                 const std::vector<size_t>& data_at, std::vector<std::string>* out) {
    const auto problem = [&](const std::string& s) {
      if (out->size() < opt_.max_problems) out->push_back(s);
    };
    std::vector<DataImage> data;
    data.reserve(data_at.size());
    for (size_t i : data_at) {
      // The record number is bytes 5 to 8 of the data key, big-endian.
      DataImage d{GetBE32(records_[i].key(), 5), std::string(desc.record_length, '\0')};
      int rc = Guarded([&] {
        LoadImage(desc, oem, records_[i].data(), reinterpret_cast<uint8_t*>(d.image.data()));
      });
      if (rc != 0) continue;
      data.push_back(std::move(d));
    }
    // Binary search by record number, which takes `data` to be in ascending record-number order.
    const auto image_of = [&](uint32_t recno) -> const DataImage* {
      auto it = std::lower_bound(data.begin(), data.end(), recno,
                                 [](const DataImage& d, uint32_t r) { return d.recno < r; });
      return it != data.end() && it->recno == recno ? &*it : nullptr;
    };
    KeyStrings strings{&collation, oem};
    for (size_t k = 0; k < desc.keys.size(); ++k) {
      const KeyDesc& key = desc.keys[k];
      const std::string kname = name + ", key " + (key.label.empty() ? key.external_name : key.label);
      auto [first, last] = Range(KeyPrefix(t, uint8_t(k)));
      // Dynamic keys store no entries in the file, so any entry is wrong and nothing else is
      // checked.
      if (key.dynamic()) {
        if (first != last) problem(kname + ": a dynamic index has entries in the file");
        continue;
      }
      // A mark of 0 means the key is complete. Otherwise records numbered at or above the mark are
      // skipped both ways. For example, with mark 100, the entry of record 120 is not compared and
      // record 150 may lack an entry.
      uint32_t mark = 0;
      const Record* cr = Find(CounterKey(t, uint8_t(k)));
      if (!cr) {
        problem(kname + ": its counter record is missing");
      } else if (cr->data().size() == 8) {
        uint32_t count = GetLE32(cr->data(), 0);
        mark = GetLE32(cr->data(), 4);
        if (count != last - first)
          problem(kname + ": the counter says " + std::to_string(count) + " entries, the key holds " +
                  std::to_string(last - first));
      }
      const uint32_t value_len = desc.ValueLength(key.components);
      // An entry key is the 5-byte prefix (table and key number), then the value, then a 4-byte
      // record number for keys that allow duplicates. For example, a 10-byte value in a dup key
      // gives 19 bytes. Unique keys carry the record number as 4 data bytes instead.
      const size_t want_len = 5 + value_len + (key.dup() ? 4 : 0);
      std::string value;
      for (size_t i = first; i < last; ++i) {
        const Record& e = records_[i];
        if (e.key().size() != want_len) {
          problem(kname + ": an entry of " + std::to_string(e.key().size()) + " key bytes, the key's entries have " +
                  std::to_string(want_len));
          continue;
        }
        if (key.dup() ? !e.data().empty() : e.data().size() != 4) {
          problem(kname + ": an entry whose data is not " + (key.dup() ? "empty" : "a record number"));
          continue;
        }
        uint32_t recno = key.dup() ? GetBE32(e.key(), want_len - 4) : GetBE32(e.data(), 0);
        const DataImage* d = image_of(recno);
        if (!d) {
          problem(kname + ": an entry points at record " + std::to_string(recno) + ", which does not exist");
          continue;
        }
        // Existence is checked before this skip, so even stale entries must point at a live
        // record.
        if (mark != 0 && recno >= mark) continue;   // may be stale until built
        const auto* img = reinterpret_cast<const uint8_t*>(d->image.data());
        bool blank = false;
        std::string want;
        // The whole expected entry key is rebuilt from the record's image and compared byte for
        // byte with the stored one.
        int rc = Guarded([&] {
          blank = KeyIsBlank(desc, key.components, key.flags, img);
          value = EncodeKeyValue(desc, key.components, key.nocase(), strings, img);
          want = EntryKey(t, uint8_t(k), key.dup(), value, recno);
        });
        if (rc != 0) {
          problem(kname + ": the value of record " + std::to_string(recno) + " cannot be built (" +
                  InternalErrorText(rc) + ")");
          continue;
        }
        // A record that is blank for this key must have no entry.
        if (blank) {
          problem(kname + ": holds an entry for record " + std::to_string(recno) + ", which is blank for this key");
        } else if (want != e.key()) {
          problem(kname + ": the entry of record " + std::to_string(recno) +
                  " does not hold the value the record gives (entry " + Hex(e.key().substr(5)) + ", record gives " +
                  Hex(value) + ")");
        }
      }
      // Every record that is not blank is in a complete key.
      for (const DataImage& d : data) {
        // The reverse direction: every non-blank record below the mark must have its expected
        // entry. In a unique key the entry key lacks the record number, so a found entry may
        // belong to another record with the same value.
        if (mark != 0 && d.recno >= mark) continue;
        const auto* img = reinterpret_cast<const uint8_t*>(d.image.data());
        bool blank = false;
        std::string want;
        int rc = Guarded([&] {
          blank = KeyIsBlank(desc, key.components, key.flags, img);
          if (!blank) want = EntryKey(t, uint8_t(k), key.dup(), EncodeKeyValue(desc, key.components, key.nocase(),
                                                                                strings, img), d.recno);
        });
        // Records whose value cannot be built, or that are blank, need no entry here.
        if (rc != 0 || blank) continue;
        const Record* e = Find(want);
        if (!e) {
          problem(kname + ": record " + std::to_string(d.recno) + " has no entry");
        } else if (!key.dup() && (e->data().size() != 4 || GetBE32(e->data(), 0) != d.recno)) {
          // Shows 0 when the entry's data is not a record number.
          uint32_t other = e->data().size() == 4 ? GetBE32(e->data(), 0) : 0;
          problem(kname + ": record " + std::to_string(d.recno) + " has no entry; its value is held by record " +
                  std::to_string(other) + " in this unique key");
        }
      }
    }
  }

  // Memo chunk keys are the prefix, kind, record number (4), memo number (1) and chunk number (2,
  // big-endian). Walking them in key order, each (record, memo) run must count chunks 0, 1, 2 and
  // so on. For example, chunks 0, 1, 3 report "chunk 3 follows chunk 1".
  void CheckMemos(uint32_t t, const std::string& name, const TableDesc& desc, const std::vector<size_t>& data_at) {
    std::string prefix = TablePrefix(t);
    prefix.push_back(char(kMemoType));
    auto [first, last] = Range(prefix);
    std::set<uint32_t> recnos;
    // The record numbers of the accepted data records; chunks of any other record are orphans.
    for (size_t i : data_at) recnos.insert(GetBE32(records_[i].key(), 5));
    uint32_t cur_rec = 0;
    // Starting at -1 makes the first chunk always open a new run, even for record 0 and memo 0.
    int cur_memo = -1;
    uint32_t next_chunk = 0;
    for (size_t i = first; i < last; ++i) {
      std::string_view key = records_[i].key();
      if (key.size() != 12) {
        Problem(name + ": a memo chunk key of " + std::to_string(key.size()) + " bytes");
        continue;
      }
      uint32_t recno = GetBE32(key, 5);
      uint8_t memo = uint8_t(key[9]);
      uint16_t chunk = uint16_t(uint8_t(key[10]) << 8 | uint8_t(key[11]));
      if (!recnos.count(recno)) {
        Problem(name + ": a memo chunk of record " + std::to_string(recno) + ", which does not exist");
        continue;
      }
      if (memo >= desc.memos.size()) {
        Problem(name + ": a chunk of memo number " + std::to_string(memo) + ", which the table does not have");
        continue;
      }
      if (recno != cur_rec || memo != cur_memo) {
        cur_rec = recno;
        cur_memo = memo;
        next_chunk = 0;
      }
      // At the start of a run this prints "follows chunk -1"; memo numbers are shown counting from
      // 1.
      if (chunk != next_chunk)
        Problem(name + ": record " + std::to_string(recno) + ", memo " + std::to_string(memo + 1) + ": chunk " +
                std::to_string(chunk) + " follows chunk " + std::to_string(int(next_chunk) - 1));
      // Continuing from the chunk actually seen means a single gap is reported only once.
      next_chunk = chunk + 1;
      // Chunks must be non-empty and at most kMemoChunk bytes; the first chunk of a blob memo may
      // hold 4 more.
      size_t limit = kMemoChunk + (desc.memos[memo].blob() && chunk == 0 ? 4 : 0);
      if (records_[i].data().size() > limit || records_[i].data().empty())
        Problem(name + ": record " + std::to_string(recno) + ", memo " + std::to_string(memo + 1) + ": chunk " +
                std::to_string(chunk) + " of " + std::to_string(records_[i].data().size()) + " bytes");
    }
  }

  RawFile& f_;
  const std::string path_;
  const CheckOptions& opt_;
  CheckResult& r_;
  const Header& h_;
  // Set by CheckHeader; false disables slot counting, the orphan scan and the packing checks.
  bool regions_ok_ = false;
  // Page total used as the denominator for progress reports.
  uint64_t total_slots_ = 0;
  std::unordered_map<int32_t, int32_t> visited_;   // page -> parent
  std::vector<Record> records_;                    // leaf records, sentinel excluded
  // Last non-sentinel leaf key seen, used for the order check across leaves.
  std::string last_key_;
  bool have_last_ = false;
  // Set when leaf keys fall out of order across pages; records_ is then sorted before any lookup.
  bool order_broken_ = false;
  // Set by the first empty leaf key found, whether or not it was in the right place.
  bool saw_sentinel_ = false;
};

}  // namespace

// Resets the result. It returns a non-empty string only when checking cannot start: the path is
// not a regular file, or opening fails for a reason other than the file not being a table file. A
// non-table file is instead recorded as one problem with an empty return, and an empty file only
// gets a note.
std::string CheckTableFile(const std::string& path, const CheckOptions& options, CheckResult* result) {
  *result = CheckResult();
  std::string bad = CheckRegularFile(path);
  if (!bad.empty()) return bad;
  RawFile file;
  std::string err = file.Open(path, options.password);
  if (!err.empty()) {
    if (!file.not_table_file()) return err;
    result->problems.push_back(err);
    result->problem_count = 1;
    return "";
  }
  if (file.empty_file()) {
    result->notes.push_back("an empty file: a valid table file without tables");
    return "";
  }
  Checker(file, path, options, *result).Run();
  return "";
}

}  // namespace kel::tool
