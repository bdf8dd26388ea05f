/*
 * Builds the order report in one pass over the orders table: the store reads it part by part along
 * the number key and keeps only records whose loading date (actual, else planned) lies in the
 * period or is missing, and each kept record adds its tonnes and volume to its customer, carrier,
 * destination and month groups and to the total. NameGroups collects the three name groupings
 * under a case-folded key that keeps the first spelling met. After the pass those groups are
 * sorted by name with the blank group last, and months are labelled in calendar order. A store
 * error or a progress callback answering false leaves an empty report.
 */
#include "app/office/order_report.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "app/dictionary/handles.h"
#include "app/office/record_fields.h"
#include "framework/core/locator.h"
#include "framework/core/text_1251.h"

namespace kel::office {
namespace {

using dict::TableId;

// Indexed by month - 1; a month outside 1..12 is labelled "?" instead.
const char* const kMonths[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                               "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};

// Field slots resolved by name through Slot, which aborts on a name the dictionary does not
// declare; ComputeOrderReport keeps one static instance, so the lookup happens on its first call
// only.
struct Slots {
  FieldSlot customer = Slot(TableId::kRabota, "RAB:NOM_KLIENT");
  FieldSlot carrier = Slot(TableId::kRabota, "RAB:FIRMA_PEREVOZ");
  FieldSlot destination = Slot(TableId::kRabota, "RAB:GOROD_K");
  FieldSlot tonnes = Slot(TableId::kRabota, "RAB:TN");
  FieldSlot volume = Slot(TableId::kRabota, "RAB:V");
  FieldSlot planned = Slot(TableId::kRabota, "RAB:DATA_N");
  FieldSlot actual = Slot(TableId::kRabota, "RAB:DATA_NF");
};

// Dates compare as year, month, day.
uint32_t Ordinal(const CalendarDate& d) { return uint32_t(d.year) * 10000u + uint32_t(d.month) * 100u + uint32_t(d.day); }

// Groups by name: the folded name is the group, the first spelling met its
// label.
class NameGroups {
 public:
  // folded_ is only a reusable buffer; try_emplace copies it into the map key when the group is
  // new. Names that fold alike share one group, whose label stays the first spelling added, while
  // later spellings only add to its counts.
  void Add(std::string_view ansi, int64_t tonnes, int64_t volume) {
    folded_ = FoldCase(ansi);
    auto [it, inserted] = groups_.try_emplace(folded_);
    if (inserted) it->second.spelling.assign(ansi);
    ++it->second.row.orders;
    it->second.row.tonnes += tonnes;
    it->second.row.volume += volume;
  }

  // The group with an empty folded name is the blank one: it takes blank_label and goes last,
  // whatever the sort puts first. The other groups are labelled with their first spelling
  // converted to UTF-8.
  std::vector<ReportRow> Rows(const char* blank_label) {
    std::vector<std::pair<std::string, ReportRow>> named;
    ReportRow blank;
    bool have_blank = false;
    for (auto& [folded, g] : groups_) {
      if (folded.empty()) {
        blank = g.row;
        blank.label = blank_label;
        have_blank = true;
        continue;
      }
      g.row.label = AnsiToUtf8(g.spelling);
      named.emplace_back(g.spelling, g.row);
    }
    // Case-insensitive comparison first, then plain bytes, so that the order does not depend on
    // the unordered map's iteration order.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
      int c = CompareNoCase(a.first, b.first);
      return c != 0 ? c < 0 : a.first < b.first;
    });
    std::vector<ReportRow> rows;
    // One place more than the named groups, for the blank group.
    rows.reserve(named.size() + 1);
    for (auto& n : named) rows.push_back(std::move(n.second));
    if (have_blank) rows.push_back(std::move(blank));
    return rows;
  }

 private:
  struct Group {
    std::string spelling;
    ReportRow row;
  };
  // Keyed by the folded name; unordered, which is why Rows sorts.
  std::unordered_map<std::string, Group> groups_;
  std::string folded_;
};

}  // namespace

// The final "" answers a value outside the four enumerators.
const char* GroupingTitle(ReportGrouping grouping) {
  switch (grouping) {
    case ReportGrouping::kCustomer: return "Заказчик";
    case ReportGrouping::kCarrier: return "Перевозчик";
    case ReportGrouping::kDestination: return "Город назначения";
    case ReportGrouping::kMonth: return "Месяц";
  }
  return "";
}

// Existence is checked before the ends are compared, so Ordinal only ever compares real dates.
// Example: day 5 to day 3 of one month gives to < from and is refused with the third message.
std::string CheckPeriod(const ReportPeriod& period) {
  if (!IsCalendarDate(period.from)) return "Начало периода — не существующая дата.";
  if (!IsCalendarDate(period.to)) return "Конец периода — не существующая дата.";
  if (Ordinal(period.to) < Ordinal(period.from))
    return "Конец периода раньше его начала: укажите период, который начинается не позже, чем кончается.";
  return std::string();
}

// Failure paths differ in what they leave: a refused period or a null table keeps report->period,
// a read error clears the whole report, a stopped pass clears it but restores the period.
int ComputeOrderReport(dict::StoredTable* rabota, const ReportPeriod& period, OrderReport* report,
                       std::string* message, const ReportOptions& options) {
  *report = OrderReport();
  report->period = period;
  if (std::string why = CheckPeriod(period); !why.empty()) {
    *message = why;
    return -1;
  }
  if (!rabota) {
    *message = "Таблица заявок не открыта.";
    return dict::kStoreNoFile;
  }
  // Static, so field names are resolved only on the first call.
  static const Slots s;
  const uint32_t from = Ordinal(period.from), to = Ordinal(period.to);
  uint64_t total_orders = 0;
  // The count only feeds the second argument of the progress callback.
  rabota->Count(-1, &total_orders);

  NameGroups customers, carriers, destinations;
  std::map<int, ReportRow> months;  // by year * 100 + month
  ReportRow total;
  uint64_t looked_at = 0, undated = 0;

  // Every order is looked at once; only those of the period (and those
  // without a date, to be counted) are taken.
  auto in_period = [&](const uint8_t* record) {
    // The same choice as in the loop below: actual date, else planned. An undated record is
    // accepted so that the loop can count it in undated.
    uint32_t value = Date(s.actual, record);
    if (value == 0) value = Date(s.planned, record);
    if (value == 0) return true;
    // Ordinal packs a date as year*10000 + month*100 + day, e.g. year 2024, month 3, day 5 gives
    // 20240305, compared inclusively with from and to.
    const uint32_t ordinal = Ordinal(DateOfValue(value));
    return ordinal >= from && ordinal <= to;
  };

  dict::ReadRequest request;
  request.key = KeyIndex(TableId::kRabota, "RAB:NUM_KEY");
  request.want = options.part;
  request.budget = options.part;
  request.accept = in_period;
  dict::ReadResult part;
  // The first part starts at the edge of the number key; each later one starts after the position
  // where the previous part stopped.
  for (bool started = false;; started = true) {
    request.start = started ? dict::ReadRequest::Start::kAfter : dict::ReadRequest::Start::kEdge;
    int rc = rabota->Read(request, &part);
    if (rc != 0) {
      *message = "Не удалось прочитать заявки: " + dict::Store().ErrorText(rc);
      *report = OrderReport();
      return rc;
    }
    // The store's looked_at of every part is summed; this sum goes to the progress callback and to
    // report->looked_at.
    looked_at += part.looked_at;
    for (const dict::Row& row : part.rows) {
      const uint8_t* r = row.record.data();
      uint32_t value = Date(s.actual, r);
      if (value == 0) value = Date(s.planned, r);
      // No date at all: counted apart and kept out of every group and the total.
      if (value == 0) {
        ++undated;
        continue;
      }
      const int64_t tonnes = Number(s.tonnes, r), volume = Number(s.volume, r);
      const CalendarDate d = DateOfValue(value);
      customers.Add(StringBytes(s.customer, r), tonnes, volume);
      carriers.Add(StringBytes(s.carrier, r), tonnes, volume);
      destinations.Add(StringBytes(s.destination, r), tonnes, volume);
      // Key year*100 + month, e.g. 2024 and 3 give 202403; std::map keeps these keys in calendar
      // order.
      ReportRow& month = months[d.year * 100 + d.month];
      ++month.orders;
      month.tonnes += tonnes;
      month.volume += volume;
      ++total.orders;
      total.tonnes += tonnes;
      total.volume += volume;
    }
    if (options.progress && !options.progress(looked_at, total_orders)) {
      *message = "Отчёт прерван.";
      *report = OrderReport();
      report->period = period;
      return -1;
    }
    // Stops at the key's end, and also when a part looked at nothing, so a read that makes no
    // progress cannot loop forever.
    if (part.at_end || part.looked_at == 0) break;
    request.position = part.resume;
  }

  // A blank carrier is labelled "(не назначен)", a blank customer or city "(не указан)".
  report->tables[size_t(ReportGrouping::kCustomer)] = {ReportGrouping::kCustomer, customers.Rows("(не указан)")};
  report->tables[size_t(ReportGrouping::kCarrier)] = {ReportGrouping::kCarrier, carriers.Rows("(не назначен)")};
  report->tables[size_t(ReportGrouping::kDestination)] = {ReportGrouping::kDestination,
                                                          destinations.Rows("(не указан)")};
  ReportTable& by_month = report->tables[size_t(ReportGrouping::kMonth)];
  by_month.grouping = ReportGrouping::kMonth;
  for (auto& [key, row] : months) {
    const int month = key % 100;
    // key 202403 gives month 3 and year 2024, labelled "Март 2024".
    row.label = std::string(month >= 1 && month <= 12 ? kMonths[month - 1] : "?") + " " + std::to_string(key / 100);
    by_month.rows.push_back(std::move(row));
  }
  total.label = "Итого";
  report->total = total;
  report->looked_at = looked_at;
  report->undated = undated;
  return 0;
}

}  // namespace kel::office
