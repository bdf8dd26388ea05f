// SEND options, properties, BLOB slices and CLEAR.
#include <cfloat>
#include <cstring>

#include "platform/ascii.h"
#include "storage/dispatch_internal.h"
#include "storage/errors.h"
#include "storage/memo.h"
#include "storage/transaction.h"

namespace kel {
namespace {

// True when text begins with prefix in any ASCII case; a text shorter than the prefix never
// matches, so the substr never reaches past its end.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::EqualsNoCaseAscii(text.substr(0, prefix.size()), prefix);
}

// Properties by number.
enum Property : int {
  kPropFullBuild = 29232,
  kPropTraceAppend = 29442,
  kPropTraceFile = 29443,
  kPropProgress = 29446,
  kPropBuildPercent = 29447,
  kPropDriverName = 29453,
  kPropKeyCount = 29455,
  kPropBlobCount = 29456,
  kPropMemoCount = 29457,
  kPropDriverOptions = 29460,
  kPropOwner = 29461,
  kPropFileName = 29462,
  kPropTraceDetails = 29481,
  kPropFileSize = 29511,
  kPropBlobContents = 31894,
  kPropBlobChanged = 31899,
  kPropBlobLength = 31929,
};

constexpr const char* kDriverName = "KELSTORE";

// Writes the low n bytes of v, least significant byte first; for example v = 0x7FFF with n = 2
// writes FF 7F.
void PutLE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One element of a field set to blank (fill 0), its highest (> 0) or its
// lowest (< 0) value.
void FillElement(const FieldDesc& f, uint8_t* p, int fill) {
  // element_size sets the width for strings, decimals and the unsigned default, while the short,
  // long and real cases write a fixed 2, 4 or 8 bytes.
  const uint32_t n = f.element_size;
  const bool high = fill > 0, low = fill < 0;
  switch (FieldType(f.type)) {
    case FieldType::kString:
      std::memset(p, high ? 0xFF : low ? 0x00 : ' ', n);
      return;
    case FieldType::kShort:
      // 0x8000 and 0x7FFF are the 16-bit two's complement limits, so a short is filled as -32768
      // (low) or 32767 (high).
      PutLE(p, high ? 0x7FFF : low ? 0x8000 : 0, 2);
      return;
    case FieldType::kLong:
      PutLE(p, high ? 0x7FFFFFFF : low ? 0x80000000u : 0, 4);
      return;
    case FieldType::kSReal: {
      // The lowest float is -FLT_MAX; FLT_MIN would be the smallest positive value, not the most
      // negative.
      float v = high ? FLT_MAX : low ? -FLT_MAX : 0.0f;
      std::memcpy(p, &v, 4);
      return;
    }
    case FieldType::kReal: {
      double v = high ? DBL_MAX : low ? -DBL_MAX : 0.0;
      std::memcpy(p, &v, 8);
      return;
    }
    case FieldType::kDecimal:
    case FieldType::kPDecimal:
      // Sign half-byte, then nines: the largest number of either sign.
      std::memset(p, fill != 0 ? 0x99 : 0x00, n);
      // With n = 3 the highest value is 09 99 99 and the lowest F9 99 99, while a blank decimal is
      // all zero bytes.
      if (n > 0 && fill != 0) p[0] = high ? 0x09 : 0xF9;
      return;
    default:
      // BYTE, USHORT, ULONG, DATE, TIME, CSTRING, PSTRING: unsigned bytes.
      std::memset(p, high ? 0xFF : 0x00, n);
      return;
  }
}

}  // namespace

// ---- SEND ------------------------------------------------------------------------

int Dispatcher::Send(TableHandle& h, std::string_view option, OpResult* r, bool* release_state) {
  // Needs a table state on the handle. Options are tested in this order and the first match
  // answers, and an option matching none returns 0 with the result untouched.
  State& s = *h.state_;
  Table& t = s.table;
  // Must match exactly, case included, and tells the caller through release_state to let go of the
  // table state after this call.
  if (option == "REGISTER") {
    r->text = kDriverName;
    *release_state = true;
    return 0;
  }
  // "TCF" is found anywhere in the option, case included. The result always holds the control file
  // name as it was before any change, and "TCF=name" sets a new one unless it is longer than
  // kMaxControlPath.
  if (size_t at = option.find("TCF"); at != std::string_view::npos) {
    TransactionSet& set = Transactions();
    r->text = set.control_file();
    if (at + 3 < option.size() && option[at + 3] == '=') {
      std::string_view name = option.substr(at + 4);
      if (name.size() > kMaxControlPath) return kInvalidFilename;
      set.SetControlFile(name);
    }
    return 0;
  }
  if (StartsWithNoCase(option, "FULLBUILD")) {
    r->text = s.full_build ? "ON" : "OFF";
    // Index 9 is just past "FULLBUILD": "FULLBUILD=on" turns it on in any case, and any other text
    // after '=' turns it off, while the result keeps the old setting.
    if (option.size() > 9 && option[9] == '=') s.full_build = StartsWithNoCase(option.substr(10), "ON");
    return 0;
  }
  // Only with an open table; when closed, FLAGS falls through to the tests below and in the end
  // returns 0. The old value is returned as decimal text before a new one is stored.
  if (StartsWithNoCase(option, "FLAGS") && t.is_open()) {
    uint32_t value = 0;
    int rc = t.FreeValue(&value);
    if (rc != 0) return rc;
    r->text = std::to_string(value);
    if (option.size() > 5 && option[5] == '=') {
      int64_t n = 0;
      // A value that is not a whole number the field can hold is refused;
      // storing what a lenient reading made of it would change the table.
      if (!ParseWholeNumber(option.substr(6), &n) || n < 0 || n > 0xFFFFFFFFll) return kBadArgument;
      return t.SetFreeValue(uint32_t(n));
    }
    return 0;
  }
  // "PNM=" is not part of "PNMQ=", so a closed table with "PNM=" goes on to the next test and
  // returns 0.
  if (size_t at = option.find("PNM="); at != std::string_view::npos && t.is_open())
    return t.NextTableName(option.substr(at + 4), &r->text);
  if (option.find("PNMQ=") != std::string_view::npos) {
    // The names come back in the result; a number after "PNMQ=" is never
    // taken for an address.
    return Table::ListTables(t.is_open() ? t.path() : h.name(), h.decl_.owner, &r->names);
  }
  return 0;
}

// ---- properties ---------------------------------------------------------------------

int Dispatcher::SetProperty(TableHandle& h, int property, std::string_view value) {
  // Values are stored as given and unknown property numbers are ignored with 0. Full build turns
  // on for any non-empty value, so "0" turns it on.
  State& s = *h.state_;
  switch (property) {
    case kPropFullBuild:
      s.full_build = !value.empty();
      return 0;
    case kPropTraceAppend:
      // Appended only while tracing is on, each value as its own CRLF-ended line.
      if (s.trace.on) AppendTrace(s.trace.file, std::string(value) + "\r\n");
      return 0;
    case kPropTraceFile:
      // An empty value turns tracing off but keeps the old file name, which GetProperty then no
      // longer shows.
      s.trace.on = !value.empty();
      if (s.trace.on) s.trace.file = std::string(value);
      return 0;
    case kPropProgress: {
      int64_t v = 0;
      if (!ParseWholeNumber(value, &v)) return kBadArgument;
      // 0 turns progress events off; any other number turns them on with the step clamped to
      // 1..100, so -5 gives 1 and 250 gives 100.
      if (v == 0) {
        s.own_bits &= ~kBitProgress;
      } else {
        // A second value while progress events are on keeps them on with
        // the new step.
        s.progress_step = v < 1 ? 1 : v > 100 ? 100 : int(v);
        s.own_bits |= kBitProgress;
      }
      return 0;
    }
    case kPropDriverOptions:
      h.driver_options_ = std::string(value);
      return 0;
    case kPropOwner:
      h.decl_.owner = std::string(value);
      return 0;
    case kPropFileName:
      h.decl_.file_name = std::string(value);
      return 0;
    case kPropTraceDetails: {
      int64_t v = 0;
      if (!ParseWholeNumber(value, &v)) return kBadArgument;
      // Any nonzero whole number turns details on; text that is not a number changes nothing.
      s.trace.details = v != 0;
      return 0;
    }
    default:
      return 0;
  }
}

int Dispatcher::GetProperty(TableHandle& h, int property, std::string* value) {
  // The text is cleared first, so an unset flag or an unknown property answers an empty string
  // with 0. Counts come from the open table's description, or from the declaration when the table
  // is closed.
  State& s = *h.state_;
  Table& t = s.table;
  const bool building = s.own_bits & kBitBuildRunning;
  value->clear();
  size_t keys = 0, blobs = 0, memos = 0;
  if (t.is_open()) {
    keys = t.desc().keys.size();
    for (const MemoDesc& m : t.desc().memos) (m.blob() ? blobs : memos)++;
  } else {
    keys = h.decl_.keys.size();
    for (const MemoDecl& m : h.decl_.memos) ((m.flags & kMemoBlob) ? blobs : memos)++;
  }
  switch (property) {
    case kPropFullBuild:
      if (s.full_build) *value = "1";
      return 0;
    case kPropTraceFile:
      if (s.trace.on) *value = s.trace.file;
      return 0;
    case kPropProgress:
      // Reports whether a build is running, which BuildEvent sets, not whether progress events
      // were asked for.
      if (building) *value = "1";
      return 0;
    case kPropBuildPercent:
      *value = std::to_string(building ? s.build_percent : 0);
      return 0;
    case kPropDriverName:
      *value = kDriverName;
      return 0;
    case kPropKeyCount:
      *value = std::to_string(keys);
      return 0;
    case kPropBlobCount:
      *value = std::to_string(blobs);
      return 0;
    case kPropMemoCount:
      *value = std::to_string(memos);
      return 0;
    case kPropDriverOptions:
      *value = h.driver_options_;
      return 0;
    case kPropOwner:
      *value = h.decl_.owner;
      return 0;
    case kPropFileName:
      *value = h.decl_.file_name;
      return 0;
    case kPropTraceDetails:
      if (s.trace.details) *value = "1";
      return 0;
    case kPropFileSize: {
      // A closed table gives an empty size; when Bytes fails its code is returned and the text
      // stays empty.
      if (!t.is_open()) return 0;
      uint64_t size = 0;
      int rc = t.Bytes(&size);
      if (rc == 0) *value = std::to_string(size);
      return rc;
    }
    default:
      return 0;
  }
}

// ---- BLOBs -------------------------------------------------------------------------

int Dispatcher::BlobOp(Op op, TableHandle& h, const OpArgs& a, OpResult* r) {
  // The number must name a memo in range that is a BLOB, or kBadArgument is returned before
  // anything changes. Every case works on the bytes held in memory and marks the BLOB changed
  // instead of writing the file.
  Table& t = h.state_->table;
  const TableDesc& desc = t.desc();
  if (a.blob < 0 || size_t(a.blob) >= desc.memos.size() || !desc.memos[size_t(a.blob)].blob()) return kBadArgument;
  const size_t m = size_t(a.blob);
  std::string& bytes = t.memos()[m];
  const auto changed = [&] { t.blob_changed()[m] = true; };
  switch (op) {
    case Op::kBlobSize:
      r->number = int64_t(bytes.size());
      return 0;
    case Op::kBlobYield:
      if (a.offset < 0 || a.length < 0) return kBadArgument;
      // An offset at or past the end gives empty text, and substr shortens a length that runs past
      // it: size 10, offset 8, length 5 gives 2 bytes.
      if (uint64_t(a.offset) < bytes.size()) r->text = bytes.substr(size_t(a.offset), size_t(a.length));
      return 0;
    case Op::kBlobTake: {
      if (a.offset < 0) return kBadArgument;
      // Grows the BLOB with zero bytes to offset plus text length: size 4, offset 6, "ab" gives 8
      // bytes with zeros at 4 and 5. It is marked changed even for empty text.
      const uint64_t end = uint64_t(a.offset) + a.text.size();
      if (end > kMaxBlobLength) return kFileTooLarge;
      if (bytes.size() < end) bytes.resize(size_t(end), '\0');
      if (!a.text.empty()) std::memcpy(bytes.data() + a.offset, a.text.data(), a.text.size());
      changed();
      return 0;
    }
    case Op::kBlobSetProperty:
      if (a.property == kPropBlobContents) {
        // Contents replace the whole BLOB and Length cuts it or pads it with zero bytes; any other
        // property number does nothing and returns 0.
        if (a.text.size() > kMaxBlobLength) return kFileTooLarge;
        bytes.assign(a.text);
        changed();
      } else if (a.property == kPropBlobLength) {
        int64_t n = 0;
        if (!ParseWholeNumber(a.text, &n) || n < 0) return kBadArgument;
        if (uint64_t(n) > kMaxBlobLength) return kFileTooLarge;
        bytes.resize(size_t(n), '\0');
        changed();
      }
      return 0;
    case Op::kBlobGetProperty:
      if (a.property == kPropBlobContents) r->text = bytes;
      // BlobChanged answers "1" or leaves the text as it was.
      if (a.property == kPropBlobChanged && t.blob_changed()[m]) r->text = "1";
      if (a.property == kPropBlobLength) r->text = std::to_string(bytes.size());
      return 0;
    default:
      return kUnsupportedDriverFunction;
  }
}

// ---- CLEAR -----------------------------------------------------------------------------

int Dispatcher::Clear(TableHandle& h, int fill) {
  // When closed, the field layout is built from the declaration, and a declaration with no record
  // length clears nothing. The fields are filled in the record buffer either way.
  Table& t = h.state_->table;
  TableDesc built;
  const TableDesc* desc = &t.desc();
  if (!t.is_open()) {
    if (h.decl_.record_length() == 0) return 0;
    int rc = BuildTableDesc(h.decl_, &built);
    if (rc != 0) return rc;
    desc = &built;
  }
  uint8_t* image = t.record();
  for (size_t i = 1; i < desc->fields.size(); ++i) {
    const FieldDesc& f = desc->fields[i];
    if (f.overlay || FieldType(f.type) == FieldType::kGroup) continue;
    // Each element of an array field starts at offset + e * element_size: offset 10, element_size
    // 4 and e = 2 start at byte 18.
    for (uint32_t e = 0; e < f.element_count; ++e) FillElement(f, image + f.offset + size_t(e) * f.element_size, fill);
  }
  // Memos are reset only by a blank clear of an open table: a BLOB is emptied and marked changed
  // only if it held bytes, other memos are filled with spaces to their size, and the loop stops at
  // the shorter list.
  if (fill == 0 && t.is_open()) {
    MemoValues& memos = t.memos();
    for (size_t m = 0; m < desc->memos.size() && m < memos.size(); ++m) {
      if (desc->memos[m].blob()) {
        if (!memos[m].empty()) t.blob_changed()[m] = true;
        memos[m].clear();
      } else {
        memos[m].assign(desc->memos[m].size, ' ');
      }
    }
  }
  return 0;
}

}  // namespace kel
