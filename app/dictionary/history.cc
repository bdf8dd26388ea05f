#include "app/dictionary/history.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"

namespace kel::dict {
namespace {

// Numbers taken by another station between the read of the last number
// and the add: the records are numbered again this many times at most.
constexpr int kNumberingAttempts = 3;

const FieldDecl& Field(const char* label) {
  const TableDecl& d = Decl(TableId::kIstoria);
  return d.fields[size_t(d.FieldIndex(label))];
}

FieldSlot Slot(const char* label) { return SlotOf(Field(label)); }

// Text fitted to a string field: cut at the field's length.
void PutString(const char* label, uint8_t* image, std::string_view ansi) {
  const FieldSlot slot = Slot(label);
  PutStringBytes(slot, image, ansi.substr(0, slot.size));
}

void PutLong(const char* label, uint8_t* image, int64_t value) { PutNumber(Slot(label), image, value); }

// UTF-8 from the system into code page 1251; a character the code page
// lacks becomes "?".
std::string Ansi(std::string_view utf8) {
  std::string out;
  std::string error;
  if (Utf8ToAnsi(utf8, &out, &error)) return out;
  out.clear();
  for (unsigned char c : utf8) out += c < 0x80 ? char(c) : '?';
  return out;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  return buf;
}

std::string LoginName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
  for (const char* name : {"LOGNAME", "USER"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return std::string();
}

// The field's value as history text: a string as stored, anything else in
// its plain text form.
std::string ValueText(const FieldDecl& f, const uint8_t* image) {
  const FieldSlot slot = SlotOf(f);
  if (slot.type == FieldType::kString) return std::string(StringBytes(slot, image));
  return FieldText(slot, image);
}

// A field as a cleared buffer holds it: spaces or zero bytes.
bool Blank(const FieldDecl& f, const uint8_t* image) {
  const uint8_t fill = f.type == FieldType::kString ? ' ' : 0;
  for (uint32_t i = 0; i < f.size(); ++i)
    if (image[f.offset + i] != fill) return false;
  return true;
}

}  // namespace

HistoryStamp StampNow() {
  static const std::string station = Ansi(HostName());
  static const std::string user = Ansi(LoginName());
  using namespace std::chrono;
  const std::time_t now = system_clock::to_time_t(system_clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  HistoryStamp stamp;
  stamp.date = DateValue({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
  stamp.time = time;
  stamp.station = station;
  stamp.user = user;
  return stamp;
}

char ActionLetter(ChangeAction action) {
  switch (action) {
    case ChangeAction::kAdd: return '\xC4';     // Д
    case ChangeAction::kChange: return '\xC8';  // И
    case ChangeAction::kDelete: return '\xD3';  // У
  }
  return ' ';
}

std::string ActionWord(char letter) {
  switch (letter) {
    case '\xC4': return "Добавление";
    case '\xC8': return "Изменение";
    case '\xD3': return "Удаление";
  }
  return std::string();
}

int64_t RecordNumber(TableId table, const uint8_t* record) {
  const TableDecl& d = Decl(table);
  return GetNumber(SlotOf(d.fields[d.keys[0].components[0].field]), record);
}

std::vector<RecordImage> HistoryRecords(const std::vector<Change>& changes, const HistoryStamp& stamp,
                                        int64_t first_number) {
  const TableDecl& hd = Decl(TableId::kIstoria);
  RecordImage blank(hd.record_length(), 0);
  for (size_t i = 1; i < hd.fields.size(); ++i) ClearField(SlotOf(hd.fields[i]), blank.data());
  std::vector<RecordImage> out;
  int64_t number = first_number;
  for (const Change& change : changes) {
    const TableDecl& td = Decl(change.table);
    const uint8_t* before = change.before.empty() ? nullptr : change.before.data();
    const uint8_t* after = change.after.empty() ? nullptr : change.after.data();
    const uint8_t* either = after ? after : before;
    if (!either) continue;
    RecordImage head = blank;
    PutLong("IST:CHANGE", head.data(), number);
    PutDateValue(Slot("IST:DATE"), head.data(), stamp.date);
    PutString("IST:TIME", head.data(), stamp.time);
    PutString("IST:STATION", head.data(), stamp.station);
    PutString("IST:USER", head.data(), stamp.user);
    PutString("IST:TABLE", head.data(), td.label);
    PutLong("IST:RECNUM", head.data(), RecordNumber(change.table, either));
    PutString("IST:ACTION", head.data(), std::string(1, ActionLetter(change.action)));
    for (size_t i = 1; i < td.fields.size(); ++i) {
      const FieldDecl& f = td.fields[i];
      if (f.type == FieldType::kGroup) continue;
      // An add shows what it filled in, a delete what the record held.
      if (!before && Blank(f, after)) continue;
      if (!after && Blank(f, before)) continue;
      const std::string old_text = before ? ValueText(f, before) : std::string();
      const std::string new_text = after ? ValueText(f, after) : std::string();
      if (before && after && old_text == new_text) continue;
      RecordImage r = head;
      PutLong("IST:NUM", r.data(), number++);
      PutString("IST:FIELD", r.data(), f.label);
      PutString("IST:OLD", r.data(), old_text);
      PutString("IST:NEW", r.data(), new_text);
      out.push_back(std::move(r));
    }
  }
  return out;
}

int WriteHistory(StoredTable* history, const std::vector<Change>& changes, const HistoryStamp& stamp) {
  if (changes.empty()) return kStoreOk;
  if (!history) return kStoreNoFile;
  const FieldSlot num = Slot("IST:NUM");
  int rc = kStoreOk;
  for (int attempt = 0; attempt < kNumberingAttempts; ++attempt) {
    ReadRequest last;
    last.key = 0;
    last.forward = false;
    ReadResult result;
    rc = history->Read(last, &result);
    if (rc != kStoreOk) return rc;
    const int64_t first = result.rows.empty() ? 1 : GetNumber(num, result.rows[0].record.data()) + 1;
    const std::vector<RecordImage> records = HistoryRecords(changes, stamp, first);
    size_t added = 0;
    for (; added < records.size(); ++added) {
      Row row;
      rc = history->Add(records[added].data(), &row);
      if (rc != kStoreOk) break;
    }
    if (rc == kStoreOk) return kStoreOk;
    // Another station took the number between the read and the first add:
    // number again after its records. Once an add went through, this
    // transaction writes the file and no other station adds meanwhile, so
    // a later failure is a real one (and the caller rolls everything back).
    if (rc != kStoreDuplicate || added != 0) return rc;
  }
  return rc;
}

}  // namespace kel::dict
