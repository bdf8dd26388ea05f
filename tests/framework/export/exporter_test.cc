// Export of a list: the XLSX and CSV files read back independently of the
// exporter (unzip and the sheet XML, CSV parsed here), every row of the
// list's filter and order, typed cells, and a failure or a cancel that
// leaves nothing under the chosen name.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "framework/core/filter.h"
#include "framework/export/exporter.h"
#include "framework/export/support/order_list.h"
#include "framework/export/table_rows.h"
#include "office/support/sheet_reader.h"
#include "platform/file.h"
#include "storage/support/unprivileged.h"

namespace kel::exporting::test {
namespace {

namespace fs = std::filesystem;
using office::test::CellFormats;
using office::test::ExcelSerial;
using office::test::ParseCsv;
using office::test::ParseSheet;
using office::test::Unzipped;

// Expected() drops every fifth order, so the list holds 49 of these 61.
constexpr int kOrders = 61;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted, so two listings of the same directory compare equal whatever order the directory
// returns.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Rows held in memory, for the cases that need no table.
class VectorRows : public ExportRows {
 public:
  // fail_at is the row index at which Next starts returning error 90. Next never advances past
  // that point, so every later call fails too. A value of -1 never matches.
  explicit VectorRows(std::vector<Rec> rows, int fail_at = -1) : rows_(std::move(rows)), fail_at_(fail_at) {}
  int Next(const uint8_t** record) override {
    if (int(next_) == fail_at_) return 90;
    *record = next_ < rows_.size() ? rows_[next_++].data() : nullptr;
    return 0;
  }
  uint64_t Expected() const override { return rows_.size(); }
  // The code is ignored, and the fixed text lets the failure test find the reason in the export's
  // message.
  std::string ErrorText(int code) const override { return "файл повреждён"; }

 private:
  std::vector<Rec> rows_;
  size_t next_ = 0;
  int fail_at_;
};

// Runs `body` in a forked child; its answer is the exit code (-1: killed).
int RunInChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Rec> FixtureOrders(int n) {
  std::vector<Rec> out;
  for (int i = 1; i <= n; ++i) out.push_back(FixtureOrder(i));
  return out;
}

class ExportTest : public office::test::OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    // Added out of number order: the list's key order is what counts.
    std::vector<Rec> orders;
    // Records are added from 61 down to 1, so the export's ascending order must come from the key,
    // not from insertion order.
    for (int i = kOrders; i >= 1; --i) orders.push_back(FixtureOrder(i));
    AddAll(orders);
    fields_ = std::make_unique<TableFields>(dict::Decl(TableId::kRabota));
    FilterError error;
    // Expected() assumes this filter keeps exactly the orders whose number is not a multiple of 5.
    auto f = Filter::Compile("(RAB:data_kf='')", *fields_, bindings_, &error);
    ASSERT_TRUE(f) << error.Describe();
    filter_ = *f;
  }

  // The current order list's rows: its filter, in number order, read in
  // small parts so that parts and budgets end inside the list.
  std::unique_ptr<TableRows> CurrentOrders() {
    TableRows::Options o;
    o.key = 0;
    o.accept = [this](const uint8_t* r) { return filter_.Matches(r); };
    o.part = 7;
    o.budget = 5;
    return std::make_unique<TableRows>(Table(TableId::kRabota), o);
  }

  // The orders the list shows, as the test computes them.
  std::vector<Rec> Expected() const {
    std::vector<Rec> out;
    for (int i = 1; i <= kOrders; ++i)
      if (i % 5 != 0) out.push_back(FixtureOrder(i));
    return out;
  }

  std::unique_ptr<TableFields> fields_;
  FilterBindings bindings_;
  Filter filter_;
};

std::string TextOf(const Rec& r, const char* field) { return dict::test::GetText(TableId::kRabota, field, r.data()); }
int64_t NumOf(const Rec& r, const char* field) { return dict::test::GetNum(TableId::kRabota, field, r.data()); }
CalendarDate DateOf(const Rec& r, const char* field) {
  return DateOfValue(GetDateValue(dict::test::Slot(TableId::kRabota, field), r.data()));
}

TEST_F(ExportTest, XlsxHoldsEveryRowOfTheListWithTypedCells) {
  const std::string path = (dir_ / "Текущие заявки.xlsx").string();
  const auto columns = OrderListColumns();
  auto rows = CurrentOrders();
  std::vector<ExportProgress> seen;
  ExportOptions options;
  options.sheet_name = "Список текущих заявок";
  // With reports every 10 rows, the first report comes at 0 rows and the last at the total. Its
  // expected count is the 61 entries of the key, not the 49 that pass the filter.
  options.progress_every = 10;
  options.progress = [&](const ExportProgress& p) {
    seen.push_back(p);
    return true;
  };
  ExportResult result = ExportList(path, ExportFormat::kXlsx, columns, *rows, options);
  ASSERT_TRUE(result.ok()) << result.message;
  const std::vector<Rec> expected = Expected();
  EXPECT_EQ(result.rows, expected.size());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().rows, 0u);
  EXPECT_EQ(seen.back().rows, expected.size());
  EXPECT_EQ(seen.back().expected, uint64_t(kOrders));  // the key's entries, before the filter

  const std::string workbook = Unzipped(path, "xl/workbook.xml");
  EXPECT_NE(workbook.find("name=\"Список текущих заявок\""), std::string::npos) << workbook;
  const std::string xml = Unzipped(path, "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(xml.empty());
  const std::vector<std::string> formats = CellFormats(Unzipped(path, "xl/styles.xml"));
  auto format_of = [&](const office::test::XlsxCell& c) {
    return size_t(c.style) < formats.size() ? formats[size_t(c.style)] : std::string("?");
  };
  const auto sheet = ParseSheet(xml);

  // Group row over its columns, then the headers as on screen.
  ASSERT_TRUE(sheet.count(1) && sheet.count(2));
  EXPECT_EQ(sheet.at(1).at(5).value, "Вид загруз");
  EXPECT_EQ(sheet.at(1).at(11).value, "ЗАГРУЗКА");
  EXPECT_EQ(sheet.at(1).at(14).value, "ВЫГРУЗКА");
  EXPECT_FALSE(sheet.at(1).count(0) && sheet.at(1).at(0).has_value);
  for (size_t c = 0; c < columns.size(); ++c) EXPECT_EQ(sheet.at(2).at(int(c)).value, columns[c].header) << c;
  EXPECT_NE(xml.find("ySplit=\"2\""), std::string::npos);  // headers frozen
  // Widths from dialog units: "Заказчик" 50 units, about 12.5 characters.
  EXPECT_NE(xml.find("<col min=\"2\" max=\"2\" width=\"13"), std::string::npos) << xml.substr(0, 800);

  // Exactly two rows above the data, so nothing else is written into the sheet.
  ASSERT_EQ(sheet.size(), expected.size() + 2);
  for (size_t k = 0; k < expected.size(); ++k) {
    const Rec& e = expected[k];
    SCOPED_TRACE("order " + std::to_string(NumOf(e, "RAB:NUM")));
    const auto& row = sheet.at(int(k) + 3);
    auto number = [&](int col, double value, const std::string& format) {
      ASSERT_TRUE(row.count(col)) << col;
      const auto& c = row.at(col);
      // A cell with no type attribute is a number cell.
      EXPECT_EQ(c.type, "") << col;  // a number cell
      EXPECT_DOUBLE_EQ(std::stod(c.value), value) << col;
      EXPECT_EQ(format_of(c), format) << col;
    };
    auto text = [&](int col, const std::string& value) {
      if (value.empty()) {
        EXPECT_FALSE(row.count(col) && row.at(col).has_value) << col;
        return;
      }
      ASSERT_TRUE(row.count(col)) << col;
      EXPECT_EQ(row.at(col).type, "inlineStr") << col;
      EXPECT_EQ(row.at(col).value, value) << col;
    };
    auto date = [&](int col, const char* field) {
      const CalendarDate d = DateOf(e, field);
      if (d.year == 0) {
        EXPECT_FALSE(row.count(col) && row.at(col).has_value) << col;
        return;
      }
      number(col, double(ExcelSerial(d.year, d.month, d.day)), "dd.mm.yyyy");
    };
    number(0, double(NumOf(e, "RAB:NUM")), "0");
    text(1, TextOf(e, "RAB:NOM_KLIENT"));  // "=SUM(A1)" stays text, never a formula
    text(2, TextOf(e, "RAB:TIP"));
    number(3, double(NumOf(e, "RAB:TN")), "0");
    // RAB:V stores hundredths, so the cell holds the value divided by 100 with two places, though
    // the list's picture shows a whole number.
    number(4, double(NumOf(e, "RAB:V")) / 100, "0.00");  // the field's places, not the picture's
    // "@n1b": digits grouped, zero shows nothing.
    number(5, double(NumOf(e, "RAB:VID1")), "#,##0;-#,##0;");
    number(7, 1, "#,##0;-#,##0;");
    text(8, TextOf(e, "RAB:FIRMA_PEREVOZ"));
    number(9, double(NumOf(e, "RAB:NUM_PEREVOZ")), "0");
    text(11, "Москва");
    date(12, "RAB:DATA_N");
    date(13, "RAB:DATA_NF");
    text(14, TextOf(e, "RAB:GOROD_K"));
    date(16, "RAB:DATA_KF");
  }
  EXPECT_EQ(xml.find("<f>"), std::string::npos);  // no formula anywhere
}

TEST_F(ExportTest, CsvRoundTripWithBomSemicolonsAndQuotes) {
  const std::string path = (dir_ / "orders.csv").string();
  const auto columns = OrderListColumns();
  auto rows = CurrentOrders();
  ExportResult result = ExportList(path, ExportFormat::kCsv, columns, *rows);
  ASSERT_TRUE(result.ok()) << result.message;
  const std::string text = ReadFile(path);
  ASSERT_GE(text.size(), 3u);
  // The file starts with the UTF-8 byte order mark, which is stripped before the text is parsed.
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  const auto table = ParseCsv(text.substr(3));
  const std::vector<Rec> expected = Expected();
  ASSERT_EQ(table.size(), expected.size() + 1);
  ASSERT_EQ(table[0].size(), columns.size());
  EXPECT_EQ(table[0][0], "№№");
  // CSV has one header row, so each group caption is joined to its column header with a space, as
  // in "ЗАГРУЗКА город".
  EXPECT_EQ(table[0][5], "Вид загруз вер");
  EXPECT_EQ(table[0][11], "ЗАГРУЗКА город");
  EXPECT_EQ(table[0][15], "ВЫГРУЗКА дата план");
  auto date_text = [](const CalendarDate& d) {
    if (d.year == 0) return std::string();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year);
    return std::string(buf);
  };
  for (size_t k = 0; k < expected.size(); ++k) {
    const Rec& e = expected[k];
    const auto& row = table[k + 1];
    SCOPED_TRACE("order " + std::to_string(NumOf(e, "RAB:NUM")));
    ASSERT_EQ(row.size(), columns.size());
    EXPECT_EQ(row[0], std::to_string(NumOf(e, "RAB:NUM")));
    const std::string customer = TextOf(e, "RAB:NOM_KLIENT");
    // A value starting with '=' gets a leading apostrophe in CSV, so it stays text.
    EXPECT_EQ(row[1], customer[0] == '=' ? "'" + customer : customer);
    EXPECT_EQ(row[3], std::to_string(NumOf(e, "RAB:TN")));
    const int64_t v = NumOf(e, "RAB:V");
    char vbuf[32];
    // Hundredths are written with a decimal comma and two places: 2050 gives "20,50".
    std::snprintf(vbuf, sizeof vbuf, "%lld,%02lld", (long long)(v / 100), (long long)(v % 100));
    EXPECT_EQ(row[4], vbuf);
    EXPECT_EQ(row[5], NumOf(e, "RAB:VID1") ? "1" : "");  // "b": zero is empty
    EXPECT_EQ(row[9], NumOf(e, "RAB:NUM_PEREVOZ") ? std::to_string(NumOf(e, "RAB:NUM_PEREVOZ")) : "0");
    EXPECT_EQ(row[12], date_text(DateOf(e, "RAB:DATA_N")));
    EXPECT_EQ(row[13], date_text(DateOf(e, "RAB:DATA_NF")));
    // Always empty, because the filter keeps only orders whose RAB:DATA_KF is empty.
    EXPECT_EQ(row[16], "");
  }
  // Values with ';' and '"' are quoted, quotes doubled.
  EXPECT_NE(text.find("\"ЗАО \"\"Кедр\"\"; филиал\""), std::string::npos);
}

TEST(ExportCells, EachKindOfCellAsTheListShowsIt) {
  const TableDecl& d = dict::Decl(TableId::kRabota);
  Rec r(TableId::kRabota);
  r.Num("RAB:V", -5).Num("RAB:VID1", 0).Text("RAB:TIP", "тент");
  // A damaged date (month 13) cannot be a date cell: it is written as shown.
  PutDateValue(dict::test::Slot(TableId::kRabota, "RAB:DATA_N"), const_cast<uint8_t*>(r.data()),
               DateValue({2024, 13, 5}));
  struct Case {
    const char* field;
    const char* picture;
    CellKind kind;
    bool empty;
    std::string text;
  } cases[] = {
      {"RAB:V", "@n_6", CellKind::kNumber, false, "-0.05"},
      {"RAB:VID1", "@n1b", CellKind::kNumber, true, ""},
      {"RAB:VID1", "@n1", CellKind::kNumber, false, "0"},
      {"RAB:TIP", "@s50", CellKind::kText, false, "тент"},
      {"RAB:DATA_NF", "@d17", CellKind::kDate, true, ""},
      {"RAB:DATA_N", "@d17", CellKind::kText, false, "05.13.2024"},
      {"RAB:TN", "@s7", CellKind::kText, false, "0"},  // a text picture over a number
  };
  for (const Case& c : cases) {
    std::string error;
    // MakeColumn returns nothing, with the reason in `error`, when the field is unknown or the
    // picture does not suit it.
    auto column = MakeColumn(d, "h", c.field, c.picture, 20, "", &error);
    if (std::string(c.picture) == "@s7") {
      EXPECT_FALSE(column);  // the picture does not suit the field: the declaration is wrong
      continue;
    }
    ASSERT_TRUE(column) << error;
    Cell cell = CellOf(*column, r.data());
    EXPECT_EQ(cell.kind, c.kind) << c.field << " " << c.picture;
    EXPECT_EQ(cell.empty, c.empty) << c.field << " " << c.picture;
    if (!c.text.empty()) {
      EXPECT_EQ(cell.text, c.text) << c.field << " " << c.picture;
    }
  }
  EXPECT_FALSE(MakeColumn(d, "h", "RAB:NOPE", "@s5", 20));
  EXPECT_FALSE(MakeColumn(d, "h", "RAB:TIP", "@x5", 20));
}

TEST_F(ExportTest, ALongListGoesOnInFurtherWorksheets) {
  const std::string path = (dir_ / "long.xlsx").string();
  VectorRows rows(FixtureOrders(25));
  ExportOptions options;
  // 25 rows at 10 per sheet make three sheets of 10, 10 and 5. ':' '[' and ']' become '_' in the
  // sheet name, and later sheets get a number such as " (3)".
  options.rows_per_sheet = 10;
  options.sheet_name = "Архив: [все]";  // characters a sheet name cannot hold
  ExportResult result = ExportList(path, ExportFormat::kXlsx, OrderListColumns(), rows, options);
  ASSERT_TRUE(result.ok()) << result.message;
  const std::string workbook = Unzipped(path, "xl/workbook.xml");
  EXPECT_NE(workbook.find("name=\"Архив_ _все_\""), std::string::npos) << workbook;
  EXPECT_NE(workbook.find("name=\"Архив_ _все_ (3)\""), std::string::npos) << workbook;
  int total = 0, number = 1;
  for (int sheet = 1; sheet <= 3; ++sheet) {
    const auto rows_of = ParseSheet(Unzipped(path, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml"));
    ASSERT_GE(rows_of.size(), 3u);
    EXPECT_EQ(rows_of.at(2).at(1).value, "Заказчик");  // every sheet has its headers
    // Order numbers run on from sheet to sheet without a gap, from 1 to 25.
    for (int r = 3; rows_of.count(r); ++r, ++total) EXPECT_EQ(rows_of.at(r).at(0).value, std::to_string(number++));
  }
  EXPECT_EQ(total, 25);
}

TEST_F(ExportTest, TextAnXmlDocumentCannotCarryIsReplaced) {
  const std::string path = (dir_ / "control.xlsx").string();
  Rec r = FixtureOrder(1);
  // The literal is split so that B is not read as another hex digit of the escape.
  std::string ansi = "A\x01" "B";
  PutStringBytes(dict::test::Slot(TableId::kRabota, "RAB:TIP"), const_cast<uint8_t*>(r.data()), ansi);
  VectorRows rows({r});
  ExportResult result = ExportList(path, ExportFormat::kXlsx, OrderListColumns(), rows);
  ASSERT_TRUE(result.ok()) << result.message;
  const std::string xml = Unzipped(path, "xl/worksheets/sheet1.xml");
  // The control byte is not written into the XML, and ParseSheet still reads the cell with another
  // character in its place.
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
  EXPECT_EQ(ParseSheet(xml).at(3).at(2).value, "A\xEF\xBF\xBD" "B");
}

// ---- failures and cancels: nothing under the chosen name -----------------

struct FailureCase {
  const char* name;
  ExportFormat format;
  // target builds the path and may first create whatever stands in the way. arm, when set, plans a
  // platform fault just before the export.
  std::function<std::string(const fs::path& dir)> target;  // the path to export to
  std::function<void()> arm;                               // before the export
  const char* message_part;
};

TEST_F(ExportTest, AFailureLeavesNothingUnderTheChosenNameAndSaysWhy) {
  const FailureCase cases[] = {
      {"missing directory", ExportFormat::kCsv, [](const fs::path& d) { return (d / "нет" / "x.csv").string(); },
       nullptr, "не существует"},
      {"a directory as the file", ExportFormat::kXlsx,
       [](const fs::path& d) {
         fs::create_directory(d / "dir.xlsx");
         return (d / "dir.xlsx").string();
       },
       nullptr, "это каталог"},
      {"a file as the directory", ExportFormat::kCsv,
       [](const fs::path& d) {
         std::ofstream(d / "plain") << "x";
         return (d / "plain" / "x.csv").string();
       },
       nullptr, "не является каталогом"},
      {"full disk while writing CSV", ExportFormat::kCsv, [](const fs::path& d) { return (d / "x.csv").string(); },
       [] {
         platform::FaultPlan plan;
         plan.fail_write = 0;
         plan.error = ENOSPC;
         // The planned write fails with ENOSPC, the error for a disk with no space left.
         platform::ArmFaults(plan);
       },
       "Недостаточно места"},
      {"full disk at the flush of XLSX", ExportFormat::kXlsx,
       [](const fs::path& d) { return (d / "x.xlsx").string(); },
       [] {
         platform::FaultPlan plan;
         plan.fail_flush = 0;
         plan.error = ENOSPC;
         platform::ArmFaults(plan);
       },
       "Недостаточно места"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, named by its position in the array, so its listing sees
    // only what that case left behind.
    const fs::path dir = dir_ / ("case_" + std::to_string(&c - cases));
    fs::create_directory(dir);
    const std::string target = c.target(dir);
    const auto before = Listing(dir);
    VectorRows rows(FixtureOrders(40));
    if (c.arm) c.arm();
    ExportResult result = ExportList(target, c.format, OrderListColumns(), rows);
    // Faults are disarmed at once so that Listing and later file operations run normally.
    platform::DisarmFaults();
    EXPECT_EQ(result.status, ExportResult::Status::kFailed);
    EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
    EXPECT_EQ(Listing(dir), before);  // no file, no temporary file left
  }
}

TEST_F(ExportTest, AFailedOrCancelledExportKeepsTheFileThatWasThere) {
  const fs::path target = dir_ / "kept.csv";
  std::ofstream(target) << "old contents";
  const auto before = Listing(dir_);
  {
    // Next fails on its 18th call, and the message must carry ErrorText's reason.
    VectorRows rows(FixtureOrders(40), /*fail_at=*/17);  // the table fails to read
    ExportResult result = ExportList(target.string(), ExportFormat::kCsv, OrderListColumns(), rows);
    EXPECT_EQ(result.status, ExportResult::Status::kFailed);
    EXPECT_NE(result.message.find("файл повреждён"), std::string::npos) << result.message;
  }
  for (ExportFormat format : {ExportFormat::kCsv, ExportFormat::kXlsx}) {
    VectorRows rows(FixtureOrders(40));
    ExportOptions options;
    options.progress_every = 10;
    // Reports come at 0, 10 and 20 rows. Returning false at 20 cancels, so exactly 20 rows are
    // counted for both formats.
    options.progress = [](const ExportProgress& p) { return p.rows < 20; };
    ExportResult result = ExportList(target.string(), format, OrderListColumns(), rows, options);
    EXPECT_EQ(result.status, ExportResult::Status::kCancelled);
    EXPECT_EQ(result.rows, 20u);
  }
  // The old contents survive the failure and both cancels, and the directory holds nothing new.
  EXPECT_EQ(ReadFile(target), "old contents");
  EXPECT_EQ(Listing(dir_), before);  // no temporary file left
}

TEST_F(ExportTest, AnUnwritableDirectoryIsRefusedWithAMessage) {
  const fs::path dir = dir_ / "locked";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0555);
  kel::test::OpenToAll(dir_.string(), true);
  const std::vector<ExportColumn> columns = OrderListColumns();
  const std::vector<Rec> orders = FixtureOrders(5);
  for (ExportFormat format : {ExportFormat::kCsv, ExportFormat::kXlsx}) {
    // The body's answer is an exit code: 1 when the export wrongly succeeded, 2 when the message
    // lacks the reason, 0 when all is as expected.
    int code = kel::test::RunUnprivileged([&] {
      VectorRows rows(orders);
      ExportResult r = ExportList((dir / "x.out").string(), format, columns, rows);
      if (r.ok()) return 1;
      if (r.message.find("Нет права записи") == std::string::npos) return 2;
      return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::is_empty(dir));
  }
  ::chmod(dir.c_str(), 0755);
}

TEST_F(ExportTest, XlsxOnAFullDiskFailsWithAMessageAndLeavesNothing) {
  // The file size limit of a child process stands for a disk that fills up
  // while the workbook is written (by the library, not through our writes).
  const fs::path dir = dir_ / "small";
  fs::create_directory(dir);
  const std::vector<ExportColumn> columns = OrderListColumns();
  const std::vector<Rec> orders = FixtureOrders(3000);
  int code = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // 16 KiB is far smaller than a workbook of 3000 orders, so the limit is reached during the
    // export. A return of 3 means the limit could not be set.
    rlimit limit{16 * 1024, 16 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    VectorRows rows(orders);
    ExportResult r = ExportList((dir / "big.xlsx").string(), ExportFormat::kXlsx, columns, rows);
    if (r.ok()) return 1;
    std::fprintf(stderr, "%s\n", r.message.c_str());
    // The message must name the file that could not be written.
    if (r.message.find("big.xlsx") == std::string::npos) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(ExportFormatTest, ByTheExtension) {
  // The extension is matched without regard to case. ".xls" and a name with no dot give no format.
  EXPECT_EQ(FormatOfPath("/a/b.XLSX"), ExportFormat::kXlsx);
  EXPECT_EQ(FormatOfPath("b.csv"), ExportFormat::kCsv);
  EXPECT_FALSE(FormatOfPath("b.xls"));
  EXPECT_FALSE(FormatOfPath("csv"));
}

}  // namespace
}  // namespace kel::exporting::test
