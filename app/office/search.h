// Search everywhere: one text finds cities, customers, carrier firms,
// transport units and orders.
//
// A text is a fragment of a name, found anywhere in it with letter case
// ignored as the keys ignore it (Russian and Latin, Ё with ё): city names,
// customer names, firm names, a unit's driver and its vehicle model, an
// order's customer. A text of digits alone is also a number: the city,
// customer, firm, unit or order of that number is found through its number
// key, before the names that hold those digits. Names are read through
// their own keys, so the hits of a kind come in the order of the names; a
// record found twice (a driver and a model that both match) is listed once.
//
// Every match is counted; at most `hits_per_kind` of each kind are listed.
// An empty text (or spaces only) is refused with a message, as is a
// character that no record can hold (code page 1251 has no form for it).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dictionary/table_store.h"

namespace kel::office {

enum class SearchKind { kCity, kCustomer, kCarrier, kTransport, kOrder };
inline constexpr int kSearchKinds = 5;

// "Города", "Заказчики", "Перевозчики", "Транспорт", "Заявки".
const char* SearchKindTitle(SearchKind kind);
dict::TableId SearchKindTable(SearchKind kind);

struct SearchQuery {
  std::string utf8;    // as typed, trimmed
  std::string ansi;    // code page 1251
  std::string folded;  // letter case folded as the keys fold it
  std::optional<int64_t> number;  // when the text is a number
};
// nullopt with *message (Russian) for an empty text or one no record can
// hold.
std::optional<SearchQuery> ParseSearchText(std::string_view utf8, std::string* message);

struct SearchHit {
  SearchKind kind = SearchKind::kCity;
  dict::RecordId id;   // the record, to open it in its window
  int64_t number = 0;  // its NUM
  std::string title;   // the name ("Заявка № 12" for an order)
  std::string detail;  // what tells it apart (a unit's firm and model; an order's route)
  std::string matched; // what matched: "номер", "название", "водитель", "модель", "заказчик"
  bool archived = false;  // an order whose actual unloading date is set
};

struct SearchResult {
  std::vector<SearchHit> hits;             // kind by kind, in key order
  std::array<uint64_t, kSearchKinds> found{};  // matches of each kind
  uint64_t total() const;
  // True when a kind had more matches than were listed.
  bool cut = false;
};

struct SearchLimits {
  size_t hits_per_kind = 200;
  size_t part = 512;  // records read per access
  // How long a session searches the names it has read before it reads
  // them again (SearchSession).
  std::chrono::milliseconds names_last{30000};
};

// The open tables searched (not owned); a null table is not searched.
struct SearchTables {
  std::array<dict::StoredTable*, kSearchKinds> table{};  // by SearchKind
};

// 0, or the store's code of a read that failed.
int Search(const SearchTables& tables, const SearchQuery& query, const SearchLimits& limits, SearchResult* result);

// The five tables opened through their handles in the current window
// context for as long as the session lives (a search dialog holds one).
//
// Reading every name of a large table takes a while, and a search runs at
// every keystroke; so a session keeps the names it read (folded, with each
// record's identity, about 100 bytes a record) and searches them in memory
// while they are fresh: it reads a table's names again when the table has
// gained or lost records since, or when they are older than
// SearchLimits::names_last. The records it lists are read afresh each time
// (a record deleted or renamed meanwhile is dropped when it no longer
// matches); the counts are those of the names as read. A number is always
// looked up in the table itself.
struct NameIndex;
class SearchSession {
 public:
  SearchSession();
  ~SearchSession();
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  // False when a table could not be opened (its handle has said why).
  bool ok() const { return ok_; }
  // Searches for `text`: 0 with *result; otherwise *message (Russian)
  // says why nothing was searched or what failed.
  int Find(std::string_view text, SearchResult* result, std::string* message,
           const SearchLimits& limits = SearchLimits());

 private:
  bool ok_ = false;
  std::vector<dict::TableId> opened_;
  SearchTables tables_;
  std::unique_ptr<std::array<NameIndex, kSearchKinds>> index_;
};

}  // namespace kel::office
