// The export of a list window: the rows of its paged list model's order
// (key, range, filter, filter locator) - all of them, as paging through the
// whole list would show them - and its columns with the widths on screen.
#include <QHeaderView>
#include <QTableView>
#include <fstream>

#include "framework/core/filter.h"
#include "framework/core/locator.h"
#include "framework/core/text_1251.h"
#include "framework/export/list_export.h"
#include "framework/export/support/order_list.h"
#include "office/support/sheet_reader.h"

namespace kel::exporting::test {
namespace {

// Before each test the fixture adds orders 1 to 300. Customers cycle by i % 5, so the 60 orders
// with i % 5 == 1 carry the customer beginning with ЗАО. None of them has DATA_KF set, because
// FixtureOrder sets it only when i % 5 == 0.
class ListExportTest : public office::test::OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    std::vector<Rec> orders;
    for (int i = 1; i <= 300; ++i) orders.push_back(FixtureOrder(i));
    AddAll(orders);
  }
};

TEST_F(ListExportTest, EveryRowTheListWouldShowInItsOrderWithTheWidthsOnScreen) {
  const TableDecl& decl = dict::Decl(TableId::kRabota);
  PagedListModel model(WindowContexts::Instance().Main(), TableId::kRabota);
  std::vector<PagedListModel::Column> columns;
  // The model's columns come from the same specs the order list declares. FieldIndex turns each
  // field name into its place in the declaration, and SlotOf gives that field's bytes in a record.
  for (const ColumnSpec& s : OrderListSpecs()) {
    PagedListModel::Column c;
    c.header = QString::fromUtf8(s.header);
    c.group = QString::fromUtf8(s.group);
    c.slot = SlotOf(decl.fields[size_t(decl.FieldIndex(s.field))]);
    c.picture = *Picture::Parse(s.picture);
    columns.push_back(c);
  }
  model.SetColumns(columns);

  // By customer, current orders only, the filter locator holding "зао".
  TableFields fields(decl);
  FilterBindings bindings;
  FilterError error;
  auto filter = Filter::Compile("(RAB:data_kf='')", fields, bindings, &error);
  ASSERT_TRUE(filter);
  const FieldSlot customer = dict::test::Slot(TableId::kRabota, "RAB:NOM_KLIENT");
  std::string prefix;
  ASSERT_TRUE(Utf8ToAnsi("зао", &prefix, static_cast<std::string*>(nullptr)));
  PagedListModel::Order order;
  order.key = decl.KeyIndex("RAB:KLIENT_KEY");
  // Both predicates capture filter, customer and prefix by reference, so those locals must outlive
  // every fetch the model makes.
  order.accept = [&](const uint8_t* r) { return filter->Matches(r); };
  order.within = [&](const uint8_t* r) { return StartsWithNoCase(StringBytes(customer, r), prefix); };
  // The start value is a blank record image with only the customer field set to the prefix. On the
  // customer key this places the list at the first customer at or after the prefix.
  order.start_value.assign(decl.record_length(), ' ');
  PutStringBytes(customer, order.start_value.data(), prefix);
  model.SetOrder(order);

  // What paging through the whole list shows.
  model.LoadFirst();
  std::vector<std::string> listed;
  auto take = [&] {
    listed.clear();
    for (int r = 0; r < model.count(); ++r)
      listed.push_back(std::to_string(dict::test::GetNum(TableId::kRabota, "RAB:NUM", model.RowAt(r).record.data())));
  };
  // LoadFirst and then FetchAfter until it returns false gathers every row the range admits.
  // take() reads each row's RAB:NUM so the CSV can be checked against it in list order.
  while (model.FetchAfter()) {
  }
  take();
  ASSERT_GT(listed.size(), 20u);
  // Both bounds show the range was neither empty nor cut short at kMaxRows, so the CSV comparison
  // covers a complete list.
  ASSERT_LT(listed.size(), PagedListModel::kMaxRows);

  QTableView view;
  view.setModel(&model);
  view.horizontalHeader()->resizeSection(1, 300);
  // Hiding section 2 drops that column from the export and shifts the later columns back by one.
  // That is why exported[2] is the fourth spec.
  view.horizontalHeader()->hideSection(2);
  const std::vector<ExportColumn> exported = ExportColumnsOf(model, view.horizontalHeader());
  ASSERT_EQ(exported.size(), columns.size() - 1);  // the hidden one left out
  EXPECT_EQ(exported[1].header, "Заказчик");
  EXPECT_EQ(exported[2].header, "Тонн");
  EXPECT_EQ(exported[4].group, "Вид загруз");
  const double char_px = QFontMetrics(view.horizontalHeader()->font()).averageCharWidth();
  // The expected width is 300 * 4 / char_px. With an average character width of 7 px that is about
  // 171.
  EXPECT_NEAR(exported[1].width, 300 * 4 / char_px, 1);

  Table(TableId::kRabota);
  auto rows = ExportRowsOf(model, dict::File(TableId::kRabota).Stored());
  const std::string path = (dir_ / "list.csv").string();
  ExportResult result = ExportList(path, ExportFormat::kCsv, exported, *rows);
  ASSERT_TRUE(result.ok()) << result.message;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Three leading bytes come before the CSV text and are skipped before parsing.
  const auto table = office::test::ParseCsv(text.substr(3));
  // The table has one header row and then one row per listed order, in the same order, with
  // RAB:NUM in the first column.
  ASSERT_EQ(table.size(), listed.size() + 1);
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(table[i + 1][0], listed[i]) << i;
}

}  // namespace
}  // namespace kel::exporting::test
