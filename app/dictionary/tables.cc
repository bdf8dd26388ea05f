/*
 * Builds each table's declaration once, on first use, and keeps it for the life of the process;
 * callers look declarations up by TableId or by label. A TableBuilder lays out the fields one
 * after another at rising offsets. Field 0 is a group standing for the whole record, and its size
 * is filled in only when Build runs. The history table has its own static, apart from the array of
 * the seven tables. The relations and the PER:SOST rule are fixed tables checked against a record
 * image.
 */
#include "app/dictionary/tables.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace kel::dict {
namespace {

// Builds a declaration field by field; offsets follow from the sizes.
class TableBuilder {
 public:
  // A builder makes one declaration: calling Build moves the declaration out, so the builder must
  // not be used after it.
  TableBuilder(const char* label, const char* prefix, const char* display_name) {
    decl_.label = label;
    decl_.prefix = prefix;
    decl_.file_name = label;
    decl_.display_name = display_name;
    // Every table built here gets these four flags, and its file name is the same as its label.
    decl_.oem = decl_.create = decl_.reclaim = decl_.thread = true;
    // The group goes first, so the first real field has index 1. FieldIndex in Key and the member
    // count in Build both rely on this.
    FieldDecl record;
    record.type = FieldType::kGroup;
    record.label = decl_.prefix + ":RECORD";
    decl_.fields.push_back(record);
  }

  TableBuilder& Decimal(const char* name, uint8_t places = 0) {
    FieldDecl& f = Add(FieldType::kDecimal, name, 4);
    f.places = places;
    return *this;
  }
  TableBuilder& String(const char* name, uint32_t length) {
    FieldDecl& f = Add(FieldType::kString, name, length);
    // The picture is built from the length, so String("NOM", 50) gets "@s50".
    f.picture = "@s" + std::to_string(length);
    return *this;
  }
  TableBuilder& Byte(const char* name) {
    Add(FieldType::kByte, name, 1);
    return *this;
  }
  TableBuilder& Date(const char* name) {
    Add(FieldType::kDate, name, 4);
    return *this;
  }
  TableBuilder& Time(const char* name) {
    Add(FieldType::kTime, name, 4);
    return *this;
  }
  TableBuilder& Long(const char* name) {
    Add(FieldType::kLong, name, 4);
    return *this;
  }

  // The NUM key: primary, unique, autonumbered.
  TableBuilder& NumKey() { return Key("NUM_KEY", {"NUM"}, kKeyPrimary | kKeyOpt | kKeyNoCase, true); }
  // Any other key.
  TableBuilder& DupKey(const char* name, const char* field) {
    // Every field key is duplicate-allowing, OPT and NOCASE. Only NumKey sets autonumber.
    return Key(name, {field}, kKeyDup | kKeyOpt | kKeyNoCase, false);
  }
  TableBuilder& Key(const char* name, std::initializer_list<const char*> fields, uint8_t flags) {
    return Key(name, fields, flags, false);
  }

  // The group's size is the end offset of the last field, so it is the record length. For GOROD
  // that is 4 + 50 = 54.
  TableDecl Build() {
    decl_.fields[0].element_size = end_;
    // The group is not counted among its own members.
    decl_.fields[0].member_count = uint32_t(decl_.fields.size() - 1);
    return std::move(decl_);
  }

 private:
  // Each field starts where the previous one ended, so the stored image has no gaps and the order
  // of the calls fixes the layout.
  FieldDecl& Add(FieldType type, const char* name, uint32_t size) {
    FieldDecl f;
    f.type = type;
    f.label = decl_.prefix + ":" + name;
    f.offset = end_;
    f.element_size = size;
    end_ += size;
    decl_.fields.push_back(f);
    // The reference points into the vector. The typed adders use it only before the next Add
    // pushes another field.
    return decl_.fields.back();
  }

  TableBuilder& Key(const char* name, std::initializer_list<const char*> fields, uint8_t flags,
                    bool autonumber) {
    KeyDecl k;
    k.label = decl_.prefix + ":" + name;
    // The description is the prefix followed by the key name in lower case, so "NOM_KEY" becomes
    // "GOR:nom_key".
    k.description = decl_.prefix + ":";
    for (const char* c = name; *c; ++c) k.description += char(std::tolower((unsigned char)*c));
    k.flags = flags;
    k.autonumber = autonumber;
    for (const char* field : fields) {
      // Every component field must already have been added before the key names it. FieldIndex
      // looks the field up by its full label.
      int index = decl_.FieldIndex(decl_.prefix + ":" + field);
      k.components.push_back({uint32_t(index), false});
    }
    decl_.keys.push_back(std::move(k));
    return *this;
  }

  TableDecl decl_;
  uint32_t end_ = 0;
};

// Each slot is chosen by the table's enum value, so the order of assignment does not matter.
// kIstoria's value is 7 and lies outside this array of 7.
std::array<TableDecl, kTableCount> BuildAll() {
  std::array<TableDecl, kTableCount> t;
  t[int(TableId::kGorod)] = TableBuilder("GOROD", "GOR", "gorod")
                                .Decimal("NUM")
                                .String("NOM", 50)
                                .NumKey()
                                .DupKey("NOM_KEY", "NOM")
                                .Build();
  t[int(TableId::kKlient)] = TableBuilder("KLIENT", "KLI", "klient")
                                 .Decimal("NUM")
                                 .Decimal("NUMGOR")
                                 .String("NOM", 50)
                                 .String("ADRESU", 200)
                                 .String("ADRESP", 200)
                                 .NumKey()
                                 .DupKey("NUMGOR_KEY", "NUMGOR")
                                 .DupKey("NOM_KEY", "NOM")
                                 .Build();
  t[int(TableId::kFirma)] = TableBuilder("FIRMA", "FIR", "firma")
                                .Decimal("NUM")
                                .String("NOM", 50)
                                .String("PHONE1", 20)
                                .String("PHONE2", 20)
                                .String("PHONE3", 20)
                                .String("PHONE4", 20)
                                .String("ADRESU", 200)
                                .String("ADRESP", 200)
                                .NumKey()
                                .DupKey("NOM_KEY", "NOM")
                                .Build();
  t[int(TableId::kPerevoz)] = TableBuilder("PEREVOZ", "PER", "perevoz")
                                  .Decimal("NUM")
                                  .Decimal("NUMFIRMA")
                                  .String("NOM", 50)
                                  .String("MODELAVTO", 50)
                                  .String("MODELKUZOV", 50)
                                  .Decimal("GRUZ", 2)
                                  .String("NOMFIRMA", 50)
                                  .Decimal("V", 2)
                                  .Byte("VID1")
                                  .Byte("VID2")
                                  .Byte("VID3")
                                  .Byte("FAVORIT")
                                  .String("SOST", 7)
                                  .String("MESTO", 50)
                                  .String("PASE", 200)
                                  .String("PHONE", 20)
                                  .NumKey()
                                  .DupKey("NOMFIRMA_KEY", "NOMFIRMA")
                                  .DupKey("NUMFIRMA_KEY", "NUMFIRMA")
                                  .DupKey("NOM_KEY", "NOM")
                                  .DupKey("MAVTO_KEY", "MODELAVTO")
                                  .DupKey("MKUZOV_KEY", "MODELKUZOV")
                                  .DupKey("GRUZ_KEY", "GRUZ")
                                  .Build();
  t[int(TableId::kAvto)] = TableBuilder("AVTO", "AVT", "avto")
                               .Decimal("NUM")
                               .String("NOM", 50)
                               .NumKey()
                               .DupKey("NOM_KEY", "NOM")
                               .Build();
  t[int(TableId::kKuzov)] = TableBuilder("KUZOV", "KUZ", "kuzov")
                                .Decimal("NUM")
                                .String("NOM", 50)
                                .NumKey()
                                .DupKey("NOM_KEY", "NOM")
                                .Build();
  // These sizes add up to 396 bytes: 4 for NUM, three strings of 50, four DECIMALs of 4, six
  // bytes, then the towns, dates and names, and 4 for NUM_PEREVOZ.
  t[int(TableId::kRabota)] = TableBuilder("RABOTA", "RAB", "rabota")
                                 .Decimal("NUM")
                                 .String("NOM_KLIENT", 50)
                                 .String("TIP", 50)
                                 .String("TIPF", 50)
                                 .Decimal("TN")
                                 .Decimal("TNF")
                                 .Decimal("V", 2)
                                 .Decimal("VF", 2)
                                 .Byte("VID1")
                                 .Byte("VID1F")
                                 .Byte("VID2")
                                 .Byte("VID2F")
                                 .Byte("VID3")
                                 .Byte("VID3F")
                                 .String("NOM_PEREVOZ", 50)
                                 .String("GOROD_N", 50)
                                 .Date("DATA_N")
                                 .Date("DATA_NF")
                                 .String("GOROD_K", 50)
                                 .Date("DATA_K")
                                 .Date("DATA_KF")
                                 .String("FIRMA_PEREVOZ", 50)
                                 .Decimal("NUM_PEREVOZ")
                                 .NumKey()
                                 .DupKey("KLIENT_KEY", "NOM_KLIENT")
                                 .DupKey("PEREVOZ_KEY", "NOM_PEREVOZ")
                                 .Build();
  return t;
}

// The change history: one record per field of a change (history.h). A
// record's history is read by RECORD_KEY (table, record number), a period's
// by TIME_KEY (the time is text "hh:mm:ss", which sorts as the time does);
// NUM orders the records of one change and the changes of one second.
TableDecl BuildHistory() {
  // The sizes add up to 537 bytes, ending with two value fields of 200 each. NUM is a plain LONG
  // with no autonumber and no OPT, so every record is in every key.
  return TableBuilder("ISTORIA", "IST", "istoria")
      .Long("NUM")
      .Long("CHANGE")
      .Date("DATE")
      .String("TIME", 8)
      .String("STATION", 40)
      .String("USER", 40)
      .String("TABLE", 8)
      .Long("RECNUM")
      .String("ACTION", 1)
      .String("FIELD", 24)
      .String("OLD", 200)
      .String("NEW", 200)
      .Key("NUM_KEY", {"NUM"}, kKeyPrimary | kKeyNoCase)
      .Key("RECORD_KEY", {"TABLE", "RECNUM", "NUM"}, kKeyDup | kKeyNoCase)
      .Key("TIME_KEY", {"DATE", "TIME", "NUM"}, kKeyDup | kKeyNoCase)
      .Build();
}

// The static is initialised on the first call, and C++ makes that first call run only once even
// when threads race for it.
const std::array<TableDecl, kTableCount>& Tables() {
  static const std::array<TableDecl, kTableCount> tables = BuildAll();
  return tables;
}

// The accepted values of PER:SOST in code page 1251, without padding.
constexpr std::string_view kSostValues[] = {
    "\xC6\xE4\xE5\xF2",              // Ждет
    "\xC3\xEE\xF2\xEE\xE2",          // Готов
    "\xC2 \xEF\xF3\xF2\xE8",         // В пути
    "\xC2\xEE\xE7\xE2\xF0\xE0\xF2",  // Возврат
    "\xD0\xE5\xEC\xEE\xED\xF2",      // Ремонт
    "",                              // blank
};

}  // namespace

const TableDecl& Decl(TableId id) {
  // The history declaration has its own static because its TableId lies beyond the array. Without
  // this branch, Tables()[7] would index past the end.
  if (id == TableId::kIstoria) {
    static const TableDecl history = BuildHistory();
    return history;
  }
  return Tables()[int(id)];
}

// Only the seven register and order tables are listed. kIstoria is left out.
const std::array<TableId, kTableCount>& AllTables() {
  static const std::array<TableId, kTableCount> all = {
      TableId::kGorod, TableId::kKlient, TableId::kFirma, TableId::kPerevoz,
      TableId::kAvto,  TableId::kKuzov,  TableId::kRabota};
  return all;
}

// The search runs only over AllTables, so "ISTORIA" gives nullopt.
std::optional<TableId> FindTable(std::string_view label) {
  for (TableId id : AllTables()) {
    const std::string& l = Decl(id).label;
    // Labels of another length are skipped before any characters are compared.
    if (l.size() != label.size()) continue;
    bool same = true;
    for (size_t i = 0; i < l.size() && same; ++i)
      same = std::toupper((unsigned char)label[i]) == (unsigned char)l[i];
    if (same) return id;
  }
  return std::nullopt;
}

// In both relations, changing the parent's NUM does nothing to the children, and deleting the
// parent cascades to the children. The child key is the one that holds the link field.
const std::array<RelationDecl, 2>& Relations() {
  static const std::array<RelationDecl, 2> relations = {{
      {TableId::kGorod, TableId::kKlient, "GOR:NUM", "KLI:NUMGOR", "KLI:NUMGOR_KEY",
       RelationRule::kNone, RelationRule::kCascade},
      {TableId::kFirma, TableId::kPerevoz, "FIR:NUM", "PER:NUMFIRMA", "PER:NUMFIRMA_KEY",
       RelationRule::kNone, RelationRule::kCascade},
  }};
  return relations;
}

// The rule is a membership test in the six values. (Searching "]value[" in
// the concatenated list "]Ждет[]Готов[]В пути[]Возврат[]Ремонт[] [][" would
// give the same answers except that it also lets bracket fragments such as
// " []" through; the six values are what the rule means.)
bool PerSostAccepted(std::string_view value) {
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  // Trailing spaces were removed first, so a field padded to 7 bytes, or one that is all spaces,
  // ends up equal to the bare value or to the empty entry.
  for (std::string_view accepted : kSostValues)
    if (value == accepted) return true;
  return false;
}

std::optional<FieldRuleFailure> CheckFields(TableId table, const uint8_t* record) {
  // Only PEREVOZ has a field rule. Every other table passes without being looked at.
  if (table != TableId::kPerevoz) return std::nullopt;
  const TableDecl& decl = Decl(TableId::kPerevoz);
  const FieldDecl& sost = decl.fields[decl.FieldIndex("PER:SOST")];
  // The value is read at SOST's offset in the full PEREVOZ layout, so `record` must hold at least
  // the whole 497-byte image.
  std::string_view value(reinterpret_cast<const char*>(record) + sost.offset, sost.size());
  if (PerSostAccepted(value)) return std::nullopt;
  // The failure names the field as "PER:sost". The message lists the accepted values as UTF-8
  // text, which is not the code page of the record.
  return FieldRuleFailure{"PER:sost", "'Ждет','Готов','В пути','Возврат','Ремонт',' ',''"};
}

}  // namespace kel::dict
