/*
 * Builds trace text for table operations: settings read from the profile, one line per operation
 * with its answer and elapsed time, the table's declaration in source-like form, and a record's
 * memos and field values or one key's component values. Field values are decoded from the raw
 * record image by field type, integers as little-endian. Lines end in "\r\n" with labels padded to
 * 18 columns, and AppendTrace adds finished text to the trace file.
 */
#include "storage/trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "storage/errors.h"

namespace kel {
namespace {

std::string Padded(std::string text, size_t width) {
  // Only pads; text already at or past width comes back whole, never cut.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  // Tries every start position, comparing ASCII letters without case.
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (platform::EqualsNoCaseAscii(text.substr(i, word.size()), word)) return true;
  return false;
}

const char* TypeName(uint8_t type) {
  switch (FieldType(type)) {
    case FieldType::kByte: return "BYTE";
    case FieldType::kShort: return "SHORT";
    case FieldType::kUShort: return "USHORT";
    case FieldType::kDate: return "DATE";
    case FieldType::kTime: return "TIME";
    case FieldType::kLong: return "LONG";
    case FieldType::kULong: return "ULONG";
    case FieldType::kSReal: return "SREAL";
    case FieldType::kReal: return "REAL";
    case FieldType::kDecimal: return "DECIMAL";
    case FieldType::kPDecimal: return "PDECIMAL";
    case FieldType::kString: return "STRING";
    case FieldType::kCString: return "CSTRING";
    case FieldType::kPString: return "PSTRING";
    case FieldType::kGroup: return "GROUP";
  }
  return "UNKNOWN";
}

uint32_t LE(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  // Builds from the last byte down, so p[0] is least significant: bytes 34 12 give 0x1234.
  for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

std::string DecimalText(const uint8_t* p, uint32_t size, uint8_t places) {
  if (size == 0) return "0";
  // The first byte's low nibble is the leading digit and its high nibble the sign; later bytes
  // hold two digits each. Example: bytes 01 23 45 with 2 places give digits "12345", whole "123",
  // text "123.45"; a nonzero high nibble in p[0] adds "-".
  std::string digits(1, char('0' + (p[0] & 0x0F) % 10));
  for (uint32_t i = 1; i < size; ++i) {
    digits += char('0' + (p[i] >> 4) % 10);
    digits += char('0' + (p[i] & 0x0F) % 10);
  }
  // Places are capped so at least one digit stays before the point.
  if (places >= digits.size()) places = uint8_t(digits.size() - 1);
  std::string whole = digits.substr(0, digits.size() - places);
  size_t nz = whole.find_first_not_of('0');
  // Leading zeros go, but an all-zero whole part stays "0".
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  std::string text = ((p[0] >> 4) != 0 ? "-" : "") + whole;
  if (places > 0) text += "." + digits.substr(digits.size() - places);
  return text;
}

std::string DateText(uint32_t v) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day in the low byte, month in the next, year in the upper 16 bits; out-of-range parts print as
  // invalid with the raw value.
  const unsigned day = v & 0xFF, month = (v >> 8) & 0xFF, year = v >> 16;
  if (day < 1 || day > 31 || month < 1 || month > 12 || year == 0)
    return "Invalid date (" + std::to_string(v) + ")";
  return std::to_string(day) + " " + kMonths[month - 1] + " " + std::to_string(year) + " (" + std::to_string(v) + ")";
}

std::string TimeText(uint32_t v) {
  // Hundredths in the low byte, then seconds, minutes, and the hour in the top byte.
  const unsigned hund = v & 0xFF, sec = (v >> 8) & 0xFF, min = (v >> 16) & 0xFF, hour = v >> 24;
  if (hour > 23 || min > 59 || sec > 59 || hund > 99) return "Invalid time (" + std::to_string(v) + ")";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u (%u)", hour, min, sec, hund, v);
  return buf;
}

std::string StringText(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return "'" + std::string(s) + "'";
}

// The text of one element of a field.
std::string ValueText(const FieldDesc& f, const uint8_t* p) {
  const uint32_t n = f.element_size;
  switch (FieldType(f.type)) {
    case FieldType::kByte: return std::to_string(unsigned(p[0]));
    case FieldType::kShort: return std::to_string(int16_t(LE(p, 2)));
    case FieldType::kUShort: return std::to_string(uint16_t(LE(p, 2)));
    case FieldType::kLong: return std::to_string(int32_t(LE(p, 4)));
    case FieldType::kULong: return std::to_string(LE(p, 4));
    case FieldType::kDate: return DateText(LE(p, 4));
    case FieldType::kTime: return TimeText(LE(p, 4));
    case FieldType::kSReal: {
      float v;
      std::memcpy(&v, p, 4);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", double(v));
      return buf;
    }
    case FieldType::kReal: {
      double v;
      std::memcpy(&v, p, 8);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", v);
      return buf;
    }
    case FieldType::kDecimal:
    case FieldType::kPDecimal: return DecimalText(p, n, f.places);
    case FieldType::kString: return StringText(std::string_view(reinterpret_cast<const char*>(p), n));
    case FieldType::kCString: {
      // Stops at the first NUL or at the element size, whichever comes first.
      size_t len = strnlen(reinterpret_cast<const char*>(p), n);
      return StringText(std::string_view(reinterpret_cast<const char*>(p), len));
    }
    case FieldType::kPString: {
      // The first byte is the length, capped at element size minus one: size 5 with length byte 9
      // shows 4 characters.
      size_t len = n == 0 ? 0 : std::min<size_t>(p[0], n - 1);
      return StringText(std::string_view(reinterpret_cast<const char*>(p) + 1, len));
    }
    case FieldType::kGroup: break;
  }
  return "";
}

std::string FieldValueLine(const std::string& label, const FieldDesc& f, const uint8_t* image) {
  std::string value;
  for (uint32_t e = 0; e < f.element_count; ++e) {
    if (e) value += ", ";
    // Elements follow one another element_size bytes apart from the field's offset and are joined
    // by ", ".
    value += ValueText(f, image + f.offset + size_t(e) * f.element_size);
  }
  return "  " + Padded(label, 18) + ": " + value + "\r\n";
}

// The label of field i: the declaration's when it declares the fields,
// else the stored name.
std::string FieldLabel(const TableDecl& decl, const TableDesc& desc, size_t i) {
  if (decl.fields.size() == desc.fields.size() && !decl.fields[i].label.empty()) return decl.fields[i].label;
  return desc.fields[i].name;
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

TraceSettings ReadTraceSettings(bool encrypt, std::string_view driver_options) {
  TraceSettings t;
  // An empty TraceFile setting falls back to the default name.
  t.on = platform::GetProfileInt(kTraceSection, "Profile", 0) != 0;
  t.file = platform::GetProfileString(kTraceSection, "TraceFile", kDefaultTraceFile);
  if (t.file.empty()) t.file = kDefaultTraceFile;
  // For an encrypted table, Details is read from the profile only when the driver options contain
  // ALLOWDETAILS in any letter case.
  if (!encrypt || ContainsNoCase(driver_options, "ALLOWDETAILS"))
    t.details = platform::GetProfileInt(kTraceSection, "Details", 0) != 0;
  return t;
}

// The kernel thread id from gettid, not a pthread handle.
long TraceThreadNumber() { return long(::syscall(SYS_gettid)); }

std::string TraceEntry(std::string_view op_name, std::string_view table_name, std::string_view key_name,
                       int key_number, long thread, int answer, std::string_view file_error,
                       uint64_t hundredths) {
  // Example: "Get", table "T", key "K" number 2, thread 77 give "Get(T,K[2] 77) ", padded to 18.
  std::string head = std::string(op_name) + "(" + std::string(table_name);
  if (!key_name.empty()) head += "," + std::string(key_name) + "[" + std::to_string(key_number) + "]";
  head += " " + std::to_string(thread) + ") ";
  std::string line = Padded(std::move(head), 18);
  // An operating-system error is named in words beside the engine's text.
  if (CodeOf(answer) == kFileSystemError) {
    const int os = OsErrorOf(answer);
    // The OS error's own text is used when the answer carries one, else the caller's file_error
    // text.
    line += "File Error: " + (os != 0 ? platform::OsErrorText(os) : std::string(file_error)) + " ";
  } else if (answer != 0) {
    line += "Error: " + ErrorMessage(answer) + " ";
  }
  char time[64];
  // hundredths 1234 prints "Time Taken: 12.34 secs".
  std::snprintf(time, sizeof time, "Time Taken: %llu.%02llu secs\r\n", (unsigned long long)(hundredths / 100),
                (unsigned long long)(hundredths % 100));
  return line + time;
}

std::string TraceDeclaration(const TableDecl& decl, const TableDesc& desc, std::string_view name,
                             std::string_view driver_options) {
  std::string out = Padded(decl.label, 18) + "FILE,DRIVER('KELSTORE'";
  if (!driver_options.empty()) out += ",'" + std::string(driver_options) + "'";
  out += ")";
  // The owner value is written as asterisks, never in clear.
  if (!decl.owner.empty()) out += ",OWNER(******)";
  if (!name.empty()) out += ",NAME('" + std::string(name) + "')";
  if (decl.create) out += ",CREATE";
  if (decl.encrypt) out += ",ENCRYPT";
  if (decl.reclaim) out += ",RECLAIM";
  if (decl.thread) out += ",THREAD";
  out += "\r\n";
  for (const KeyDesc& k : desc.keys) {
    std::string line = Padded(k.label.empty() ? k.external_name : k.label, 18) + (k.index() ? "INDEX(" : "KEY(");
    for (size_t c = 0; c < k.components.size(); ++c) {
      if (c) line += ",";
      line += k.components[c].descending ? "-" : "+";
      line += FieldLabel(decl, desc, k.components[c].field);
    }
    line += ")";
    if (k.dup()) line += ",DUP";
    if (k.opt()) line += ",OPT";
    if (k.nocase()) line += ",NOCASE";
    if (k.flags & kKeyPrimary) line += ",PRIMARY";
    if (k.has_external_name) line += ",NAME('" + k.external_name + "')";
    out += line + "\r\n";
  }
  for (const MemoDesc& m : desc.memos) {
    std::string line = Padded(m.label.empty() ? m.external_name : m.label, 18);
    line += m.blob() ? std::string("BLOB") : "MEMO(" + std::to_string(m.size) + ")";
    if (m.has_external_name) line += ",NAME('" + m.external_name + "')";
    if (m.binary()) line += ",BINARY";
    out += line + "\r\n";
  }
  out += Padded("", 18) + "RECORD\r\n";
  // Index 0 is skipped here and in TraceRecord.
  for (size_t i = 1; i < desc.fields.size(); ++i) {
    const FieldDesc& f = desc.fields[i];
    std::string line = Padded(FieldLabel(decl, desc, i), 18) + TypeName(f.type);
    if (f.IsString()) {
      line += "(" + (f.picture.empty() ? std::to_string(f.element_size) : f.picture) + ")";
    } else if (f.IsDecimal()) {
      // A decimal of element_size bytes holds 2*size-1 digits, so a 5-byte field prints as
      // DECIMAL(9,places).
      line += "(" + std::to_string(f.element_size * 2 - 1) + "," + std::to_string(f.places) + ")";
    }
    if (f.element_count > 1) line += ",DIM(" + std::to_string(f.element_count) + ")";
    if (f.overlay) line += ",OVER";
    // As with labels, external names come from the declaration only when its field count matches
    // the description's.
    if (decl.fields.size() == desc.fields.size() && !decl.fields[i].external_name.empty())
      line += ",NAME('" + decl.fields[i].external_name + "')";
    out += line + "\r\n";
  }
  out += Padded("", 18) + "END\r\n";
  out += Padded("", 18) + "END\r\n\r\n";
  return out;
}

std::string TraceRecord(const TableDecl& decl, const TableDesc& desc, const uint8_t* image,
                        const MemoValues& memos) {
  std::string out;
  // Only memos present in both the description and the values are listed; text memos lose trailing
  // blanks, blob and binary ones print as hex, and an empty value prints the label alone.
  for (size_t m = 0; m < desc.memos.size() && m < memos.size(); ++m) {
    const MemoDesc& md = desc.memos[m];
    std::string line = "  " + (md.label.empty() ? md.external_name : md.label);
    std::string_view value = memos[m];
    if (!md.blob() && !md.binary())
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (!value.empty()) line += ": " + (md.blob() || md.binary() ? Hex(value) : std::string(value));
    out += line + "\r\n";
  }
  for (size_t i = 1; i < desc.fields.size(); ++i) {
    const FieldDesc& f = desc.fields[i];
    if (FieldType(f.type) == FieldType::kGroup) continue;
    out += FieldValueLine(FieldLabel(decl, desc, i), f, image);
  }
  return out + "\r\n";
}

std::string TraceKeyValues(const TableDecl& decl, const TableDesc& desc, size_t key, const uint8_t* image) {
  std::string out;
  // A key index past the description gives empty text, without the closing blank line.
  if (key >= desc.keys.size()) return out;
  for (const KeyComponent& c : desc.keys[key].components)
    if (c.field < desc.fields.size()) out += FieldValueLine(FieldLabel(decl, desc, c.field), desc.fields[c.field], image);
  return out + "\r\n";
}

int AppendTrace(const std::string& file, std::string_view text) { return platform::AppendToFile(file, text); }

}  // namespace kel
