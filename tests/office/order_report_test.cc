// Reports on orders against sums the test computes on its own from the
// fixture; one pass over RABOTA; refused periods.
#include <QString>
#include <map>
#include <random>

#include "app/office/order_report.h"
#include "office/support/office_fixture.h"

namespace kel::office::test {
namespace {

// Counts what the report asks of the table.
class CountingTable : public dict::StoredTable {
 public:
  // CountingTable forwards reads and lookups to the real table and counts them; write_access is
  // false and Add, Put and Delete return 5 without forwarding, so the report sees the table
  // read-only.
  explicit CountingTable(dict::StoredTable* inner) : inner_(inner) {}
  dict::TableId table() const override { return inner_->table(); }
  bool write_access() const override { return false; }
  // reads counts Read calls, and looked_at adds up the records that each read reports having
  // examined.
  int Read(const dict::ReadRequest& r, dict::ReadResult* out) override {
    ++reads;
    int rc = inner_->Read(r, out);
    looked_at += out->looked_at;
    return rc;
  }
  // Get and Find are both counted in other, which the one-pass test requires to stay at zero.
  int Get(const dict::RecordId& id, int key, dict::Row* row) override {
    ++other;
    return inner_->Get(id, key, row);
  }
  int Find(int key, const uint8_t* v, dict::Row* row) override {
    ++other;
    return inner_->Find(key, v, row);
  }
  // Count is forwarded without being counted, so asking for a total does not break the limits the
  // tests check.
  int Count(int key, uint64_t* n) override { return inner_->Count(key, n); }
  int Add(const uint8_t*, dict::Row*) override { return 5; }
  int Put(const dict::RecordId&, const uint8_t*, const uint8_t*, dict::RecordImage*) override { return 5; }
  int Delete(const dict::RecordId&) override { return 5; }

  int reads = 0, other = 0;
  uint64_t looked_at = 0;

 private:
  dict::StoredTable* inner_;
};

struct Sums {
  uint64_t orders = 0;
  int64_t tonnes = 0, volume = 0;
  // The defaulted == compares all three sums at once, so a single expectation checks a whole
  // group.
  bool operator==(const Sums&) const = default;
};

// FixtureOrder keeps what the test stored for each order, so expected sums are computed without
// the report code; a date left unset has year 0.
struct FixtureOrder {
  std::string customer, carrier, destination;
  int64_t tonnes, volume;
  CalendarDate planned, actual;
};

class OrderReportTest : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    // The fixed seed makes the fixture the same on every run; customer and carrier names include
    // case variants and an empty name.
    std::mt19937 rng(7);
    const char* customers[] = {"ООО «Ромашка»", "ооо «ромашка»", "ЗАО Кедр", "ип Ёлкин", "ИП ЁЛКИН", ""};
    const char* carriers[] = {"Автолайн", "АВТОЛАЙН", "Новотранс", ""};
    const char* cities[] = {"Москва", "Казань", "Пермь", "казань"};
    std::vector<Rec> recs;
    for (int i = 1; i <= 240; ++i) {
      FixtureOrder o;
      o.customer = customers[rng() % 6];
      o.carrier = carriers[rng() % 4];
      o.destination = cities[rng() % 4];
      o.tonnes = int64_t(rng() % 40);
      o.volume = int64_t(rng() % 12000);
      const int year = 2023 + int(rng() % 2), month = 1 + int(rng() % 12), day = 1 + int(rng() % 28);
      // Kind 0 (about one in eight) gets no date, kinds 1 to 4 get a planned date only, and kinds
      // 5 to 7 also get an actual date in the same month.
      const int kind = int(rng() % 8);
      if (kind != 0) o.planned = {year, month, day};            // kind 0: no date at all
      if (kind >= 5) o.actual = {year, month, 1 + int(rng() % 28)};  // the actual date wins
      orders_.push_back(o);
      Rec r(TableId::kRabota);
      r.Num("RAB:NUM", i).Text("RAB:NOM_KLIENT", o.customer).Text("RAB:FIRMA_PEREVOZ", o.carrier)
          .Text("RAB:GOROD_K", o.destination).Num("RAB:TN", o.tonnes).Num("RAB:V", o.volume);
      // A date is written only when it is set, so year 0 leaves the stored field empty.
      if (o.planned.year) r.Date("RAB:DATA_N", o.planned.year, o.planned.month, o.planned.day);
      if (o.actual.year) r.Date("RAB:DATA_NF", o.actual.year, o.actual.month, o.actual.day);
      recs.push_back(r);
    }
    AddAll(recs);
  }

  // The expected sums by a grouping, computed here: names grouped by their
  // lower case (Qt's), months by year and month.
  std::map<std::string, Sums> Expected(ReportGrouping g, const ReportPeriod& p, Sums* total, uint64_t* undated) {
    std::map<std::string, Sums> out;
    *total = Sums();
    *undated = 0;
    // ord packs a date into one comparable integer, year*10000+month*100+day, so the last day of
    // one year orders before the first day of the next.
    auto ord = [](const CalendarDate& d) { return d.year * 10000 + d.month * 100 + d.day; };
    for (const FixtureOrder& o : orders_) {
      const CalendarDate d = o.actual.year ? o.actual : o.planned;
      if (!d.year) {
        ++*undated;
        continue;
      }
      // Both ends of the period are inclusive.
      if (ord(d) < ord(p.from) || ord(d) > ord(p.to)) continue;
      std::string key;
      switch (g) {
        case ReportGrouping::kCustomer: key = o.customer; break;
        case ReportGrouping::kCarrier: key = o.carrier; break;
        case ReportGrouping::kDestination: key = o.destination; break;
        // The month key is "year-month" with no zero padding, the same form KeyOf builds from a
        // report label.
        case ReportGrouping::kMonth: key = std::to_string(d.year) + "-" + std::to_string(d.month); break;
      }
      // Lowercasing with Qt folds Cyrillic case, so case variants of a name fall into one group;
      // an empty name gives the key "".
      key = QString::fromStdString(key).toLower().toStdString();
      Sums& s = out[key];
      ++s.orders, s.tonnes += o.tonnes, s.volume += o.volume;
      ++total->orders, total->tonnes += o.tonnes, total->volume += o.volume;
    }
    return out;
  }

  std::vector<FixtureOrder> orders_;
};

// The month names are lowercase, for matching against labels after they are lowercased.
const char* const kMonthNames[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                   "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

// The report's label as the test's key.
std::string KeyOf(ReportGrouping g, const std::string& label) {
  // For a name grouping, a label beginning "(" is the blank group and maps to "", matching the
  // empty names in Expected; a month label such as the third name followed by year Y gives "Y-3".
  std::string lower = QString::fromStdString(label).toLower().toStdString();
  if (g != ReportGrouping::kMonth) return label.front() == '(' ? std::string() : lower;
  for (int m = 0; m < 12; ++m) {
    const std::string name = kMonthNames[m];
    if (lower.rfind(name + " ", 0) == 0) return lower.substr(name.size() + 1) + "-" + std::to_string(m + 1);
  }
  // An unmatched month label gets a "?" key, which no expected group has, so it fails the size
  // check.
  return "?" + lower;
}

TEST_F(OrderReportTest, EveryGroupingMatchesSumsComputedIndependentlyInOnePass) {
  const ReportPeriod periods[] = {{{2023, 1, 1}, {2024, 12, 31}},  // everything dated
                                  {{2023, 6, 15}, {2024, 2, 10}},
                                  {{2024, 3, 5}, {2024, 3, 5}}};   // one day
  for (const ReportPeriod& period : periods) {
    SCOPED_TRACE(std::to_string(period.from.year) + "-" + std::to_string(period.from.month));
    CountingTable table(Table(TableId::kRabota));
    OrderReport report;
    std::string message;
    ReportOptions options;
    // With 16 records per part, the 240 orders take at most 240/16+2 = 17 reads.
    options.part = 16;
    ASSERT_EQ(ComputeOrderReport(&table, period, &report, &message, options), 0) << message;
    // One pass: every order looked at once, nothing fetched per group.
    EXPECT_EQ(table.looked_at, orders_.size());
    EXPECT_EQ(report.looked_at, orders_.size());
    EXPECT_EQ(table.other, 0);
    EXPECT_LE(table.reads, int(orders_.size() / 16) + 2);

    for (int g = 0; g < kReportGroupings; ++g) {
      const ReportGrouping grouping = ReportGrouping(g);
      SCOPED_TRACE(GroupingTitle(grouping));
      Sums total;
      uint64_t undated = 0;
      const auto expected = Expected(grouping, period, &total, &undated);
      std::map<std::string, Sums> got;
      for (const ReportRow& row : report.table(grouping).rows) {
        const std::string key = KeyOf(grouping, row.label);
        // A label listed twice would mean the report failed to merge case variants into one group.
        EXPECT_EQ(got.count(key), 0u) << "group listed twice: " << row.label;
        got[key] = {row.orders, row.tonnes, row.volume};
      }
      EXPECT_EQ(got.size(), expected.size());
      for (const auto& [key, sums] : expected) {
        ASSERT_TRUE(got.count(key)) << key;
        EXPECT_EQ(got[key], sums) << key;
      }
      // Totals and the undated count do not depend on the grouping, so every grouping must report
      // the same ones.
      EXPECT_EQ((Sums{report.total.orders, report.total.tonnes, report.total.volume}), total);
      EXPECT_EQ(report.undated, undated);
    }
  }
}

TEST_F(OrderReportTest, GroupsComeInNameOrderWithTheBlankLastAndMonthsInCalendarOrder) {
  OrderReport report;
  std::string message;
  ASSERT_EQ(ComputeOrderReport(Table(TableId::kRabota), {{2023, 1, 1}, {2024, 12, 31}}, &report, &message), 0);
  const auto& customers = report.table(ReportGrouping::kCustomer).rows;
  // Six customer names fold into three named groups plus the blank group, which comes last.
  ASSERT_EQ(customers.size(), 4u);
  EXPECT_EQ(customers[0].label, "ЗАО Кедр");
  EXPECT_EQ(QString::fromStdString(customers[1].label).toLower().toStdString(), "ип ёлкин");
  EXPECT_EQ(QString::fromStdString(customers[2].label).toLower().toStdString(), "ооо «ромашка»");
  EXPECT_EQ(customers[3].label, "(не указан)");
  EXPECT_EQ(report.table(ReportGrouping::kCarrier).rows.back().label, "(не назначен)");
  const auto& months = report.table(ReportGrouping::kMonth).rows;
  // The dates span two years and each month is expected to be present, so there are 24 rows; row
  // 14 is the third month of the second year.
  ASSERT_EQ(months.size(), 24u);
  EXPECT_EQ(months.front().label, "Январь 2023");
  EXPECT_EQ(months[14].label, "Март 2024");
  EXPECT_EQ(months.back().label, "Декабрь 2024");
}

TEST_F(OrderReportTest, APeriodThatEndsBeforeItStartsIsRefused) {
  // The three cases are an end before the start, a start on day 30 of month 2, and an end in month
  // 13.
  struct Case {
    ReportPeriod period;
    const char* message_part;
  } cases[] = {{{{2024, 3, 2}, {2024, 3, 1}}, "раньше его начала"},
               {{{2024, 2, 30}, {2024, 3, 1}}, "Начало периода"},
               {{{2024, 1, 1}, {2024, 13, 1}}, "Конец периода"}};
  for (const Case& c : cases) {
    CountingTable table(Table(TableId::kRabota));
    OrderReport report;
    std::string message;
    EXPECT_EQ(ComputeOrderReport(&table, c.period, &report, &message), -1);
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    // Each period is refused before anything is read.
    EXPECT_EQ(table.reads, 0);  // nothing read
    EXPECT_EQ(report.total.orders, 0u);
  }
}

TEST_F(OrderReportTest, AStoppedPassMakesNoReport) {
  OrderReport report;
  std::string message;
  ReportOptions options;
  options.part = 50;
  int calls = 0;
  options.progress = [&](uint64_t read, uint64_t total) {
    EXPECT_EQ(total, 240u);
    // Progress returns false on its second call; the report then returns -1, progress is not
    // called again, and no totals or rows are kept.
    return ++calls < 2;
  };
  EXPECT_EQ(ComputeOrderReport(Table(TableId::kRabota), {{2023, 1, 1}, {2024, 12, 31}}, &report, &message, options), -1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(report.total.orders, 0u);
  EXPECT_TRUE(report.table(ReportGrouping::kCustomer).rows.empty());
}

}  // namespace
}  // namespace kel::office::test
