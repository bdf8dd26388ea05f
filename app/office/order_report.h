// Reports on orders over a period: how many orders, how many tonnes and
// what volume, by customer, by carrier firm, by destination city and by
// month.
//
// An order belongs to the period by its loading date: the actual one
// (RAB:DATA_NF) when it is entered, otherwise the planned one (RAB:DATA_N).
// An order with neither is in no period; the report counts such orders
// apart (`undated`) so that the user knows they were left out. Tonnes are
// the tonnes requested (RAB:TN), volume the volume requested (RAB:V).
//
// All four groupings come from one pass over RABOTA, reading it part by
// part in the order of its number key; no group costs a read of its own,
// so the time grows with the number of orders alone.
//
// Groups by name take names as the keys compare them: letter case ignored
// ("ООО Ромашка" and "ооо ромашка" are one customer, shown as first met),
// trailing spaces insignificant; they are listed in the order of the names
// (NOCASE), a blank name, "(не указан)", last. Months are listed in
// calendar order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dictionary/table_store.h"
#include "framework/core/field_values.h"

namespace kel::office {

enum class ReportGrouping { kCustomer, kCarrier, kDestination, kMonth };
inline constexpr int kReportGroupings = 4;

// "Заказчик", "Перевозчик", "Город назначения", "Месяц".
const char* GroupingTitle(ReportGrouping grouping);

// Both ends inclusive.
struct ReportPeriod {
  CalendarDate from, to;
};
// "" when the period can be reported, else why not (Russian): an end
// before the start, a date that does not exist.
std::string CheckPeriod(const ReportPeriod& period);

struct ReportRow {
  std::string label;   // UTF-8: the name, or "Март 2024"
  uint64_t orders = 0;
  int64_t tonnes = 0;  // whole tonnes
  int64_t volume = 0;  // hundredths (RAB:V has two places)
};

struct ReportTable {
  ReportGrouping grouping = ReportGrouping::kCustomer;
  std::vector<ReportRow> rows;
};

struct OrderReport {
  ReportPeriod period;
  std::array<ReportTable, kReportGroupings> tables;
  ReportRow total;           // every order of the period
  uint64_t looked_at = 0;    // orders read
  uint64_t undated = 0;      // orders without a loading date
  const ReportTable& table(ReportGrouping g) const { return tables[size_t(g)]; }
};

struct ReportOptions {
  size_t part = 1024;  // records read per access
  // Called after every part with the orders read and the orders in the
  // table; answering false stops the pass (the report is then not made).
  std::function<bool(uint64_t read, uint64_t total)> progress;
};

// Reads every order of `rabota` once. 0, or the store's code (*message
// then says what failed, in Russian); a refused period or a stopped pass
// answer -1 with *message.
int ComputeOrderReport(dict::StoredTable* rabota, const ReportPeriod& period, OrderReport* report,
                       std::string* message, const ReportOptions& options = ReportOptions());

}  // namespace kel::office
