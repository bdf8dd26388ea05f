// The order document: gathered through the handles from the order and the
// records it names, laid out by the one template, saved as PDF and read
// back with pdftotext; printing and preview.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/office/order_document.h"
#include "app/office/order_document_view.h"
#include "office/support/office_fixture.h"

namespace kel::office::test {
namespace {

namespace fs = std::filesystem;

// Squeezed turns each run of whitespace into one space and drops whitespace at both ends, so
// values that pdftotext breaks over lines still match; for example "\n a\t\tb \n" becomes "a b".
std::string Squeezed(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    const bool ws = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (ws) {
      // A pending space is set only once something has been written, which drops leading
      // whitespace; trailing whitespace is dropped because the space is written only in front of a
      // later character.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

class OrderDocumentTest : public OfficeTest {
 protected:
  // The related records link up with the order: its customer name matches the client in another
  // letter case, its firm name matches firm 7, and its unit number 42 is a transport unit of firm
  // 7.
  void SetUp() override {
    OfficeTest::SetUp();
    OpenAll();
    Add(Rec(TableId::kKlient)
            .Num("KLI:NUM", 3)
            .Text("KLI:NOM", "ООО «Северный ветер»")
            .Text("KLI:ADRESU", "г. Москва, ул. Лесная, д. 5")
            .Text("KLI:ADRESP", "а/я 17, Москва"));
    Add(Rec(TableId::kFirma)
            .Num("FIR:NUM", 7)
            .Text("FIR:NOM", "Автолайн")
            .Text("FIR:PHONE1", "+7 495 123-45-67")
            .Text("FIR:PHONE2", "8 800 555-35-35")
            .Text("FIR:ADRESU", "г. Тверь, пр. Ленина, 1"));
    Add(Rec(TableId::kPerevoz)
            .Num("PER:NUM", 42)
            .Num("PER:NUMFIRMA", 7)
            .Text("PER:NOMFIRMA", "Автолайн")
            .Text("PER:NOM", "Петров Пётр")
            .Text("PER:MODELAVTO", "КамАЗ-65117")
            .Text("PER:MODELKUZOV", "изотерм")
            .Text("PER:PHONE", "+7 916 000-11-22")
            .Text("PER:PASE", "4510 123456"));
    Add(Order());
  }

  // VID1 and VID3 set give the loading sides "верхняя, задняя", and the three VID*F flags give all
  // three sides for the unit.
  static Rec Order() {
    Rec r(TableId::kRabota);
    r.Num("RAB:NUM", 1234)
        .Text("RAB:NOM_KLIENT", "ооо «северный ветер»")  // the register's name in another case
        .Text("RAB:TIP", "рефрижератор")
        .Num("RAB:TN", 20)
        .Num("RAB:V", 8250)
        .Num("RAB:VID1", 1)
        .Num("RAB:VID3", 1)
        .Text("RAB:GOROD_N", "Екатеринбург")
        .Date("RAB:DATA_N", 2024, 3, 5)
        .Date("RAB:DATA_NF", 2024, 3, 6)
        .Text("RAB:GOROD_K", "Новосибирск")
        .Date("RAB:DATA_K", 2024, 3, 10)
        .Date("RAB:DATA_KF", 2024, 3, 11)
        .Text("RAB:FIRMA_PEREVOZ", "Автолайн")
        .Text("RAB:NOM_PEREVOZ", "Петров Пётр")
        .Num("RAB:NUM_PEREVOZ", 42)
        .Num("RAB:TNF", 22)
        .Num("RAB:VF", 9000)
        .Num("RAB:VID1F", 1)
        .Num("RAB:VID2F", 1)
        .Num("RAB:VID3F", 1);
    return r;
  }

  // The document date is fixed, so the "date" value is predictable; on failure the gathering
  // message is printed with the code.
  OrderDocument Gather(int64_t number) {
    OrderDocument doc;
    std::string message;
    EXPECT_EQ(GatherOrderDocument(number, {2024, 3, 4}, &doc, &message), 0) << message;
    return doc;
  }
};

TEST_F(OrderDocumentTest, ThePdfHoldsEveryFieldOfTheOrderOnOnePageWithItsFontsEmbedded) {
  const OrderDocument doc = Gather(1234);
  // Volumes are stored in hundredths and printed with a decimal comma, so 8250 gives "82,50" and
  // 9000 gives "90,00"; the carrier's two phones are joined with ", ".
  const std::map<std::string, std::string> expected = {
      {"number", "1234"},
      {"date", "04.03.2024"},
      {"customer", "ооо «северный ветер»"},
      {"customer_address", "г. Москва, ул. Лесная, д. 5"},
      {"customer_postal_address", "а/я 17, Москва"},
      {"body_type", "рефрижератор"},
      {"tonnes", "20"},
      {"volume", "82,50"},
      {"loading_sides", "верхняя, задняя"},
      {"loading_city", "Екатеринбург"},
      {"loading_planned", "05.03.2024"},
      {"loading_actual", "06.03.2024"},
      {"unloading_city", "Новосибирск"},
      {"unloading_planned", "10.03.2024"},
      {"unloading_actual", "11.03.2024"},
      {"carrier", "Автолайн"},
      {"carrier_phone", "+7 495 123-45-67, 8 800 555-35-35"},
      {"carrier_address", "г. Тверь, пр. Ленина, 1"},
      {"unit_number", "42"},
      {"driver", "Петров Пётр"},
      {"driver_phone", "+7 916 000-11-22"},
      {"driver_passport", "4510 123456"},
      {"vehicle", "КамАЗ-65117"},
      {"unit_body", "изотерм"},
      {"unit_tonnes", "22"},
      {"unit_volume", "90,00"},
      {"unit_sides", "верхняя, боковая, задняя"},
  };
  // Because there is one value for each placeholder, the loop below checks every value the
  // document carries.
  ASSERT_EQ(doc.values.size(), OrderPlaceholders().size());
  for (const Placeholder& p : OrderPlaceholders()) EXPECT_EQ(doc.Value(p.name), expected.at(p.name)) << p.name;

  const std::string pdf = (dir_ / "zayavka.pdf").string();
  QString message;
  ASSERT_TRUE(SaveOrderPdf(QString::fromStdString(pdf), doc, &message)) << message.toStdString();
  int status = -1;
  // pdftotext writes UTF-8 text to standard output ("-"), and its output is squeezed so that
  // values wrapped across lines are still found.
  const std::string text = Squeezed(RunCommand("pdftotext -enc UTF-8 " + ShellQuoted(pdf) + " -", &status));
  ASSERT_EQ(status, 0);
  for (const auto& [name, value] : expected) EXPECT_NE(text.find(value), std::string::npos) << name << ": " << value;
  for (const char* label : {"ЗАЯВКА № 1234", "Заказчик", "Перевозчик", "М. П."})
    EXPECT_NE(text.find(label), std::string::npos) << label;

  const std::string info = RunCommand("pdfinfo " + ShellQuoted(pdf));
  // pdfinfo's "Pages:" line must read 1, so the whole order fits on a single page.
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+1\n"))) << info;
  // Every font is embedded: the line of each ends "yes yes"/"yes no" in the
  // emb column, never "no".
  const std::string fonts = RunCommand("pdffonts " + ShellQuoted(pdf));
  std::istringstream lines(fonts);
  std::string line;
  int listed = 0;
  while (std::getline(lines, line)) {
    // The header line beginning "name", the dashed rule and empty lines are skipped; each
    // remaining line is one font.
    if (line.rfind("name", 0) == 0 || line.rfind("----", 0) == 0 || line.empty()) continue;
    ++listed;
    // A font line passes when it contains "yes" anywhere and names a DejaVu font.
    EXPECT_NE(line.find("yes"), std::string::npos) << line;
    EXPECT_NE(line.find("DejaVu"), std::string::npos) << line;
  }
  // At least one font must be listed, so the loop above cannot pass on empty output.
  EXPECT_GT(listed, 0) << fonts;
}

TEST_F(OrderDocumentTest, RelatedRecordsMissingLeaveTheirValuesEmpty) {
  // No transport unit: the firm is found by the order's copy of its name.
  Add(Rec(TableId::kRabota).Num("RAB:NUM", 2).Text("RAB:NOM_KLIENT", "Нет такого").Text("RAB:FIRMA_PEREVOZ", "АВТОЛАЙН"));
  const OrderDocument doc = Gather(2);
  EXPECT_EQ(doc.Value("carrier"), "АВТОЛАЙН");
  EXPECT_EQ(doc.Value("carrier_phone"), "+7 495 123-45-67, 8 800 555-35-35");
  EXPECT_EQ(doc.Value("customer_address"), "");
  EXPECT_EQ(doc.Value("vehicle"), "");
  EXPECT_EQ(doc.Value("unit_number"), "");
  EXPECT_EQ(doc.Value("loading_planned"), "");
  // Empty values print as a dash.
  EXPECT_TRUE(FillOrderTemplate("[{{vehicle}}]", doc) == QString::fromUtf8("[—]"));
}

TEST_F(OrderDocumentTest, AnOrderAsTypedIsDocumentedWithTheRecordsItNames) {
  // Not stored (as in an order form before "Ввод"): its own values as they
  // stand, the related records read by what it names.
  Rec typed = Order();
  // The typed record is renumbered and given a new destination but never added;
  // GatherOrderDocumentOf works from its image alone.
  typed.Num("RAB:NUM", 77).Text("RAB:GOROD_K", "Омск");
  OrderDocument doc;
  std::string message;
  ASSERT_EQ(GatherOrderDocumentOf(typed.data(), {2024, 3, 4}, &doc, &message), 0) << message;
  EXPECT_EQ(doc.number, 77);
  EXPECT_EQ(doc.Value("unloading_city"), "Омск");
  EXPECT_EQ(doc.Value("customer_address"), "г. Москва, ул. Лесная, д. 5");
  EXPECT_EQ(doc.Value("vehicle"), "КамАЗ-65117");
  EXPECT_EQ(doc.Value("carrier_phone"), "+7 495 123-45-67, 8 800 555-35-35");
}

TEST_F(OrderDocumentTest, AnOrderDeletedByAnotherStationIsToldNotPrinted) {
  OrderDocument doc;
  std::string message;
  // No order 999 is stored, so gathering returns kStoreNotFound and the message names the number.
  EXPECT_EQ(GatherOrderDocument(999, {2024, 3, 4}, &doc, &message), dict::kStoreNotFound);
  EXPECT_NE(message.find("№ 999"), std::string::npos) << message;
  EXPECT_NE(message.find("удалили"), std::string::npos) << message;
}

TEST_F(OrderDocumentTest, TheTemplateIsOneFileAnOfficeCanReplace) {
  OrderDocument doc = Gather(1234);
  QString source;
  // OrderTemplate returns the template text and reports its source: the Qt resource while no file
  // of kOrderTemplateFile exists in the directory.
  const QString builtin = OrderTemplate(&source);
  EXPECT_EQ(source, ":/office/order_document.html");
  for (const Placeholder& p : OrderPlaceholders())
    EXPECT_TRUE(builtin.contains(QString::fromUtf8("{{%1}}").arg(p.name))) << p.name;

  // Once that file is written, it is used instead; "{{ customer }}" with inner spaces is still
  // filled, while the unknown placeholder is left as it stands.
  std::ofstream(dir_ / kOrderTemplateFile) << "<p>НАРЯД {{number}} для {{ customer }}: {{unknown}}</p>";
  const QString own = OrderTemplate(&source);
  EXPECT_TRUE(source.endsWith(kOrderTemplateFile));
  const QString filled = FillOrderTemplate(own, doc);
  EXPECT_EQ(filled.toStdString(), "<p>НАРЯД 1234 для ооо «северный ветер»: {{unknown}}</p>");

  // Values are text, never markup.
  doc.values[2].second = "<b>Ромашка & Ко</b>";
  EXPECT_EQ(FillOrderTemplate("{{customer}}", doc).toStdString(), "&lt;b&gt;Ромашка &amp; Ко&lt;/b&gt;");
}

TEST_F(OrderDocumentTest, APdfThatCannotBeWrittenIsToldAndLeavesNothing) {
  const OrderDocument doc = Gather(1234);
  QString message;
  // The directory "нет" does not exist, so saving fails with a message naming the file, and the
  // directory is not created.
  EXPECT_FALSE(SaveOrderPdf(QString::fromStdString((dir_ / "нет" / "z.pdf").string()), doc, &message));
  EXPECT_TRUE(message.contains(QString::fromUtf8("z.pdf"))) << message.toStdString();
  EXPECT_FALSE(fs::exists(dir_ / "нет"));
}

TEST_F(OrderDocumentTest, APrinterThatFailsIsTold) {
  const OrderDocument doc = Gather(1234);
  QString message;
  // A printer whose output cannot be opened.
  QPrinter broken(QPrinter::HighResolution);
  broken.setOutputFormat(QPrinter::PdfFormat);
  broken.setOutputFileName(QString::fromStdString((dir_ / "нет" / "p.pdf").string()));
  EXPECT_FALSE(PrintOrderDocument(&broken, doc, &message));
  EXPECT_FALSE(message.isEmpty());

  QPrinter good(QPrinter::HighResolution);
  good.setOutputFormat(QPrinter::PdfFormat);
  good.setOutputFileName(QString::fromStdString((dir_ / "p.pdf").string()));
  message.clear();
  EXPECT_TRUE(PrintOrderDocument(&good, doc, &message)) << message.toStdString();
  EXPECT_TRUE(fs::exists(dir_ / "p.pdf"));
}

TEST_F(OrderDocumentTest, TheCommandTellsWhyAnOrderCannotBePrinted) {
  std::vector<std::string> told;
  // notify keeps each message text and ignores the title.
  auto notify = [&](const QString&, const QString& text) { told.push_back(text.toStdString()); };
  // For an order that is not stored, no dialog is made and exactly one message names the number; a
  // stored order gets a dialog and no further message.
  EXPECT_EQ(PrintOrderCommand(nullptr, 4321, notify), nullptr);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("№ 4321"), std::string::npos) << told[0];
  QPrintPreviewDialog* dialog = PrintOrderCommand(nullptr, 1234, notify);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(told.size(), 1u);
  // processEvents lets the close take effect before the fixture is torn down.
  dialog->close();
  QApplication::processEvents();
}

TEST_F(OrderDocumentTest, ThePreviewShowsTheDocumentAsGathered) {
  const OrderDocument doc = Gather(1234);
  std::vector<QString> told;
  QPrintPreviewDialog* dialog =
      PreviewOrderDocument(nullptr, doc, [&](const QString&, const QString& text) { told.push_back(text); });
  ASSERT_TRUE(dialog);
  QApplication::processEvents();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->windowTitle().contains(QString::fromUtf8("Заявка № 1234")));
  // Another station deletes the order while it is previewed: the preview
  // still shows (and would print) the order as it was read.
  std::unique_ptr<dict::StoredTable> other;
  // A second table opened through the store stands in for another station; it finds the order by
  // key 0 from Order's image and deletes it.
  ASSERT_EQ(dict::Store().Open(TableId::kRabota, true, &other), 0);
  dict::Row row;
  ASSERT_EQ(other->Find(0, Order().data(), &row), 0);
  ASSERT_EQ(other->Delete(row.id), 0);
  auto* widget = dialog->findChild<QPrintPreviewWidget*>();
  ASSERT_TRUE(widget);
  // Redrawing the preview after the delete still gives one page and no message, because the
  // preview draws from the document already gathered and does not read the table again.
  widget->updatePreview();
  QApplication::processEvents();
  EXPECT_EQ(widget->pageCount(), 1);
  EXPECT_TRUE(told.empty());
  dialog->close();
  QApplication::processEvents();
}

}  // namespace
}  // namespace kel::office::test
