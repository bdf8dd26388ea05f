/*
 * Finds cities, customers, carriers, transport units and orders by a number or by a fragment of a
 * name. Specs describes each kind: its table, its number key and field, and one or two name
 * sources that are searched in order. KindSearch works one kind against one table: FindNumber
 * looks the number up through its key, then each name source is scanned, and Take counts every
 * match and lists at most hits_per_kind of them. Search scans the keys directly with filtered
 * reads. SearchSession instead keeps a NameIndex per kind, rebuilt when the record count changes
 * or the index grows older than names_last, and matches against it in memory, rereading only the
 * records it lists.
 */
#include "app/office/search.h"

#include <chrono>

#include "app/dictionary/handles.h"
#include "app/office/record_fields.h"
#include "framework/core/locator.h"
#include "framework/core/text_1251.h"

namespace kel::office {
namespace {

using dict::TableId;

// A name that a kind is searched by: the key that orders it and the field.
struct NameSource {
  // The name of the key that orders the records by this name.
  const char* key;
  // The field whose text is matched.
  const char* field;
  // The label stored in SearchHit::matched for a hit found through this source.
  const char* matched;
};

// Everything one kind needs: its table, the key and field of its number, and its name sources in
// search order. No kind may have more than two sources, because NameIndex::Entry keeps only two
// folded names.
struct KindSpec {
  SearchKind kind;
  TableId table;
  const char* title;
  const char* num_key;
  const char* num_field;
  std::vector<NameSource> names;
};

// Built once, on the first call. The entries are in SearchKind order, which SearchKindTitle and
// SearchKindTable rely on when they index by the kind's value.
const std::array<KindSpec, kSearchKinds>& Specs() {
  static const std::array<KindSpec, kSearchKinds> specs = {{
      {SearchKind::kCity, TableId::kGorod, "Города", "GOR:NUM_KEY", "GOR:NUM",
       {{"GOR:NOM_KEY", "GOR:NOM", "название"}}},
      {SearchKind::kCustomer, TableId::kKlient, "Заказчики", "KLI:NUM_KEY", "KLI:NUM",
       {{"KLI:NOM_KEY", "KLI:NOM", "название"}}},
      {SearchKind::kCarrier, TableId::kFirma, "Перевозчики", "FIR:NUM_KEY", "FIR:NUM",
       {{"FIR:NOM_KEY", "FIR:NOM", "название"}}},
      {SearchKind::kTransport, TableId::kPerevoz, "Транспорт", "PER:NUM_KEY", "PER:NUM",
       {{"PER:NOM_KEY", "PER:NOM", "водитель"}, {"PER:MAVTO_KEY", "PER:MODELAVTO", "модель"}}},
      {SearchKind::kOrder, TableId::kRabota, "Заявки", "RAB:NUM_KEY", "RAB:NUM",
       {{"RAB:KLIENT_KEY", "RAB:NOM_KLIENT", "заказчик"}}},
  }};
  return specs;
}

// Empty parts are skipped so no separator is left dangling: {"", "B"} gives "B", and {"A", "B"}
// with ", " gives "A, B".
std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += between;
    out += p;
  }
  return out;
}

// The hit for a record of a kind.
SearchHit HitOf(const KindSpec& spec, const dict::Row& row, const char* matched) {
  // Every kind takes its number from its number field; title and detail come from kind-specific
  // fields of the same record bytes.
  const uint8_t* r = row.record.data();
  SearchHit hit;
  hit.kind = spec.kind;
  hit.id = row.id;
  hit.matched = matched;
  hit.number = Number(Slot(spec.table, spec.num_field), r);
  switch (spec.kind) {
    case SearchKind::kCity:
      hit.title = Text(Slot(TableId::kGorod, "GOR:NOM"), r);
      break;
    case SearchKind::kCustomer:
      hit.title = Text(Slot(TableId::kKlient, "KLI:NOM"), r);
      hit.detail = Text(Slot(TableId::kKlient, "KLI:ADRESU"), r);
      break;
    case SearchKind::kCarrier:
      hit.title = Text(Slot(TableId::kFirma, "FIR:NOM"), r);
      hit.detail = Text(Slot(TableId::kFirma, "FIR:PHONE1"), r);
      break;
    case SearchKind::kTransport:
      hit.title = Text(Slot(TableId::kPerevoz, "PER:NOM"), r);
      hit.detail = Joined({Text(Slot(TableId::kPerevoz, "PER:NOMFIRMA"), r),
                           Text(Slot(TableId::kPerevoz, "PER:MODELAVTO"), r)},
                          ", ");
      break;
    case SearchKind::kOrder: {
      // An order has no name of its own, so its title is built from its number. Its detail is
      // "customer: start — end", with either part dropped when it is empty.
      hit.title = "Заявка № " + std::to_string(hit.number);
      const std::string route = Joined({Text(Slot(TableId::kRabota, "RAB:GOROD_N"), r),
                                        Text(Slot(TableId::kRabota, "RAB:GOROD_K"), r)},
                                       " — ");
      hit.detail = Joined({Text(Slot(TableId::kRabota, "RAB:NOM_KLIENT"), r), route}, ": ");
      // An order counts as archived when its RAB:DATA_KF field holds any nonzero number.
      hit.archived = Number(Slot(TableId::kRabota, "RAB:DATA_KF"), r) != 0;
      break;
    }
  }
  return hit;
}

}  // namespace

// The names of a kind as its keys order them, kept by a session between
// keystrokes: per name source, the records in the order of its key with
// their names folded (that source's and the earlier sources').
struct NameIndex {
  // One record of a source: its id and, for every source up to this one, its folded name, so a
  // search can tell whether an earlier source already matched it.
  struct Entry {
    dict::RecordId id;
    std::array<std::string, 2> folded;
  };
  std::vector<std::vector<Entry>> sources;
  uint64_t records = 0;  // the table's records when it was read
  // When the names were read; Find compares this with SearchLimits::names_last.
  std::chrono::steady_clock::time_point read_at;
  // False until BuildIndex succeeds, and set back to false by Find after any failed read.
  bool valid = false;
};

namespace {

// Searches one kind in one table and writes into a shared SearchResult. listed_ counts only this
// kind's listed hits, while cut is shared by all kinds.
class KindSearch {
 public:
  KindSearch(const KindSpec& spec, dict::StoredTable* table, const SearchQuery& query, const SearchLimits& limits,
             SearchResult* result)
      : spec_(spec), table_(table), query_(query), limits_(limits), result_(result) {
    for (const NameSource& name : spec_.names) name_slots_.push_back(Slot(spec_.table, name.field));
  }

  int Run() {
    // The number goes first so that number_hit_ is known before the name searches, which skip that
    // record.
    if (query_.number) {
      int rc = FindNumber(*query_.number);
      if (rc != 0) return rc;
    }
    for (size_t i = 0; i < spec_.names.size(); ++i) {
      int rc = ScanNames(i);
      if (rc != 0) return rc;
    }
    return 0;
  }

  // The same search over the names of `index`; the records listed are read
  // afresh, and one that is gone or no longer matches is dropped.
  int RunIndexed(const NameIndex& index) {
    if (query_.number) {
      int rc = FindNumber(*query_.number);
      if (rc != 0) return rc;
    }
    uint64_t& found = result_->found[size_t(spec_.kind)];
    for (size_t source = 0; source < index.sources.size(); ++source) {
      for (const NameIndex::Entry& e : index.sources[source]) {
        // An entry is considered only under the first source whose folded name holds the folded
        // text; later sources skip it, as they skip the number's record.
        if (e.folded[source].find(query_.folded) == std::string::npos) continue;
        bool earlier = false;
        for (size_t s = 0; s < source && !earlier; ++s) earlier = e.folded[s].find(query_.folded) != std::string::npos;
        if (earlier || (!number_hit_.empty() && e.id == number_hit_)) continue;
        // Past the limit, an entry is only counted from its folded name and its record is not
        // read, so the counts reflect the names as they were read.
        if (listed_ >= limits_.hits_per_kind) {
          ++found;
          result_->cut = true;
          continue;
        }
        dict::Row row;
        int rc = table_->Get(e.id, 0, &row);
        // A record deleted meanwhile, or one that is not available, is dropped silently; any other
        // store error ends the search.
        if (rc == dict::kStoreNotFound || rc == dict::kStoreNotAvailable) continue;
        if (rc != 0) return rc;
        // The fresh record is matched again through its bytes. It must still match this source and
        // no earlier one to be taken.
        bool still = NameMatches(source, row.record.data());
        for (size_t s = 0; s < source && still; ++s) still = !NameMatches(s, row.record.data());
        if (still) Take(row, spec_.names[source].matched);
      }
    }
    return 0;
  }

  // Reads the names of every source of the kind.
  int BuildIndex(NameIndex* index) {
    // The index is built aside and moved in only on success, so a failed read leaves the caller's
    // index as it was.
    NameIndex fresh;
    int rc = table_->Count(-1, &fresh.records);
    if (rc != 0) return rc;
    fresh.read_at = std::chrono::steady_clock::now();
    fresh.sources.resize(spec_.names.size());
    for (size_t source = 0; source < spec_.names.size(); ++source) {
      dict::ReadRequest request;
      request.key = KeyIndex(spec_.table, spec_.names[source].key);
      // With no accept filter every record comes back, asked for eight parts at a time.
      request.want = limits_.part * 8;
      dict::ReadResult part;
      for (bool started = false;; started = true) {
        request.start = started ? dict::ReadRequest::Start::kAfter : dict::ReadRequest::Start::kEdge;
        rc = table_->Read(request, &part);
        if (rc != 0) return rc;
        for (dict::Row& row : part.rows) {
          NameIndex::Entry e;
          e.id = std::move(row.id);
          // Entries of source s keep folded names for sources 0 through s; the later slots stay
          // empty.
          for (size_t s = 0; s <= source; ++s) e.folded[s] = FoldCase(StringBytes(name_slots_[s], row.record.data()));
          fresh.sources[source].push_back(std::move(e));
        }
        // Each further read resumes after the last position; the loop ends at the key's end or
        // after a read that looked at no record.
        if (part.at_end || part.looked_at == 0) break;
        request.position = part.resume;
      }
    }
    fresh.valid = true;
    *index = std::move(fresh);
    return 0;
  }

 private:
  // Every match is counted in found; only the first hits_per_kind of the kind are listed, and the
  // rest set cut.
  void Take(const dict::Row& row, const char* matched) {
    ++result_->found[size_t(spec_.kind)];
    if (listed_ < limits_.hits_per_kind) {
      result_->hits.push_back(HitOf(spec_, row, matched));
      ++listed_;
    } else {
      result_->cut = true;
    }
  }

  int FindNumber(int64_t number) {
    // Builds a zeroed record of the table's length with only the number field set, and finds it
    // through the number key.
    const FieldSlot slot = Slot(spec_.table, spec_.num_field);
    std::vector<uint8_t> values(dict::Decl(spec_.table).record_length(), 0);
    // Zero, negative numbers and any number that PutNumber cannot store in the field are treated
    // as matching nothing.
    if (number <= 0 || !PutNumber(slot, values.data(), number)) return 0;  // no record has it
    dict::Row row;
    int rc = table_->Find(KeyIndex(spec_.table, spec_.num_key), values.data(), &row);
    if (rc == dict::kStoreNotFound) return 0;
    if (rc != 0) return rc;
    // Remembered so the name searches do not list this record a second time.
    number_hit_ = row.id;
    Take(row, "номер");
    return 0;
  }

  bool NameMatches(size_t source, const uint8_t* record) const {
    // A case-insensitive test of whether the field's bytes contain the code page 1251 text.
    return ContainsNoCase(StringBytes(name_slots_[source], record), query_.ansi);
  }

  // Reads the key of a name source in order and takes the records whose
  // name holds the text, except those taken already (the number's record,
  // and those an earlier source of the kind matched).
  int ScanNames(size_t source) {
    const NameSource& name = spec_.names[source];
    dict::ReadRequest request;
    request.key = KeyIndex(spec_.table, name.key);
    request.want = limits_.part;
    request.budget = limits_.part * 8;
    // The store applies this filter, so only records that match this source and none of the
    // earlier ones come back. want caps the rows returned, and budget is set to eight parts.
    request.accept = [this, source](const uint8_t* record) {
      if (!NameMatches(source, record)) return false;
      for (size_t earlier = 0; earlier < source; ++earlier)
        if (NameMatches(earlier, record)) return false;
      return true;
    };
    dict::ReadResult part;
    for (bool started = false;; started = true) {
      request.start = started ? dict::ReadRequest::Start::kAfter : dict::ReadRequest::Start::kEdge;
      int rc = table_->Read(request, &part);
      if (rc != 0) return rc;
      for (const dict::Row& row : part.rows) {
        // The number's record is skipped here rather than in the filter.
        if (!number_hit_.empty() && row.id == number_hit_) continue;
        Take(row, name.matched);
      }
      if (part.at_end || part.looked_at == 0) return 0;
      request.position = part.resume;
    }
  }

  const KindSpec& spec_;
  dict::StoredTable* table_;
  const SearchQuery& query_;
  const SearchLimits& limits_;
  SearchResult* result_;
  std::vector<FieldSlot> name_slots_;
  size_t listed_ = 0;
  dict::RecordId number_hit_;
};

// Only these four characters are trimmed from the text.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

const char* SearchKindTitle(SearchKind kind) { return Specs()[size_t(kind)].title; }
dict::TableId SearchKindTable(SearchKind kind) { return Specs()[size_t(kind)].table; }

uint64_t SearchResult::total() const {
  // The sum of found over all kinds, which can exceed the number of listed hits.
  uint64_t n = 0;
  for (uint64_t f : found) n += f;
  return n;
}

std::optional<SearchQuery> ParseSearchText(std::string_view utf8, std::string* message) {
  while (!utf8.empty() && IsSpace(utf8.front())) utf8.remove_prefix(1);
  while (!utf8.empty() && IsSpace(utf8.back())) utf8.remove_suffix(1);
  if (utf8.empty()) {
    *message = "Введите текст для поиска: часть названия, имени или номер.";
    return std::nullopt;
  }
  SearchQuery q;
  q.utf8 = std::string(utf8);
  AnsiRefusal why;
  if (!Utf8ToAnsi(q.utf8, &q.ansi, &why)) {
    *message = why.invalid_utf8 ? std::string("В тексте поиска недопустимый символ.")
                                : "Символ «" + why.text + "» не может встретиться в записях: уберите его из текста поиска.";
    return std::nullopt;
  }
  // The folded form is what the in-memory index compares against; the 1251 form is what records
  // are matched with directly.
  q.folded = FoldCase(q.ansi);
  // Any string of up to 18 digits fits in int64_t, so stoll cannot overflow. Leading zeros vanish,
  // so "007" becomes 7, and longer digit strings are still searched as names.
  bool digits = q.ansi.size() <= 18;
  for (char c : q.ansi)
    if (c < '0' || c > '9') digits = false;
  if (digits) q.number = std::stoll(q.ansi);
  return q;
}

int Search(const SearchTables& tables, const SearchQuery& query, const SearchLimits& limits, SearchResult* result) {
  *result = SearchResult();
  for (const KindSpec& spec : Specs()) {
    dict::StoredTable* table = tables.table[size_t(spec.kind)];
    if (!table) continue;
    int rc = KindSearch(spec, table, query, limits, result).Run();
    if (rc != 0) return rc;
  }
  return 0;
}

SearchSession::SearchSession() {
  // A table that fails to open clears ok_, but the others are still opened. Only the opened tables
  // are recorded, so the destructor closes exactly those.
  ok_ = true;
  for (const KindSpec& spec : Specs()) {
    dict::FileHandle& file = dict::File(spec.table);
    if (!file.Open()) {
      ok_ = false;
      continue;
    }
    opened_.push_back(spec.table);
    tables_.table[size_t(spec.kind)] = file.Stored();
  }
}

SearchSession::~SearchSession() {
  // The cached names are dropped before the tables are closed.
  index_.reset();
  for (TableId t : opened_) dict::File(t).Close();
}

int SearchSession::Find(std::string_view text, SearchResult* result, std::string* message,
                        const SearchLimits& limits) {
  *result = SearchResult();
  std::optional<SearchQuery> query = ParseSearchText(text, message);
  // An unparsable text, or a session with a table that is not open, returns -1 with a message
  // rather than a store code.
  if (!query) return -1;
  if (!ok_) {
    *message = "Не все таблицы открыты: поиск невозможен.";
    return -1;
  }
  // The per-kind indexes are allocated on the first search and kept for the session's life.
  if (!index_) index_ = std::make_unique<std::array<NameIndex, kSearchKinds>>();
  int rc = 0;
  for (const KindSpec& spec : Specs()) {
    dict::StoredTable* table = tables_.table[size_t(spec.kind)];
    if (!table) continue;
    NameIndex& index = (*index_)[size_t(spec.kind)];
    KindSearch search(spec, table, *query, limits, result);
    // The names are read again when the table has gained or lost records
    // or the names read are older than the session allows.
    uint64_t records = 0;
    // With names_last at 30 seconds, names read 31 seconds ago are read again even when the count
    // is unchanged.
    rc = table->Count(-1, &records);
    if (rc == 0 && (!index.valid || index.records != records ||
                    std::chrono::steady_clock::now() - index.read_at > limits.names_last)) {
      rc = search.BuildIndex(&index);
    }
    if (rc == 0) rc = search.RunIndexed(index);
    if (rc != 0) {
      // Only the failing kind's index is invalidated, which forces a rebuild on the next call; the
      // loop stops there.
      index.valid = false;
      break;
    }
  }
  // On failure every hit is discarded, not only those of the failing kind, and the message carries
  // the store's error text.
  if (rc != 0) {
    *result = SearchResult();
    *message = "Поиск прерван: не удалось прочитать таблицу (" + dict::Store().ErrorText(rc) + ").";
  }
  return rc;
}

}  // namespace kel::office
