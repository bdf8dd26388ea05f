/*
 * Writes PNG pictures of the office windows. FillOrders first adds one firm, one transport unit
 * and forty orders to the FIRMA, PEREVOZ and RABOTA tables through Filler, which builds one record
 * image at a time and stores it. SaveOfficeScreenshots then opens the report window and the search
 * window, each in its own window context, sets them to a state, grabs them through Save and closes
 * them. Last, it gathers order 3 into a document and grabs its print preview. A failed step clears
 * the result but does not stop the later pictures.
 */
#include "app/office/office_screenshots.h"

#include <QApplication>
#include <QPrintPreviewDialog>
#include <cstdio>

#include "app/dictionary/handles.h"
#include "app/office/order_document.h"
#include "app/office/order_document_view.h"
#include "app/office/record_fields.h"
#include "app/office/report_window.h"
#include "app/office/search_window.h"
#include "framework/core/text_1251.h"

namespace kel::office {
namespace {

using dict::TableId;

// Runs the event queue five times, so events posted while earlier ones are handled (such as layout
// and repaint after show or resize) are also handled before a picture is taken.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Settles first, so the grab shows the widget as last changed; answers false and names the path on
// stderr when the PNG cannot be written.
bool Save(QWidget* widget, const QString& path) {
  Settle();
  if (widget->grab().save(path, "PNG")) return true;
  std::fprintf(stderr, "kelvaro: cannot write %s\n", qPrintable(path));
  return false;
}

// Builds one record image of `table` in memory: each setter writes one field by its dictionary
// name and returns the Filler so calls chain, and Add stores the image as a new row.
class Filler {
 public:
  explicit Filler(TableId table) : table_(table), image_(dict::Decl(table).record_length()) { Clear(); }
  // Zeroes the whole image, then fills every string field with spaces; the loop starts at field 1,
  // so field 0 only gets the zeroing.
  Filler& Clear() {
    const TableDecl& d = dict::Decl(table_);
    std::fill(image_.begin(), image_.end(), 0);
    for (size_t i = 1; i < d.fields.size(); ++i)
      if (d.fields[i].type == FieldType::kString) std::fill_n(image_.begin() + d.fields[i].offset, d.fields[i].size(), ' ');
    return *this;
  }
  Filler& Num(const char* field, int64_t v) {
    PutNumber(Slot(table_, field), image_.data(), v);
    return *this;
  }
  // The UTF-8 text is converted to the ANSI code page first; when the conversion fails, the field
  // keeps its spaces and the chain goes on with no error.
  Filler& Text(const char* field, const char* utf8) {
    std::string ansi;
    std::string error;
    if (Utf8ToAnsi(utf8, &ansi, &error)) PutStringBytes(Slot(table_, field), image_.data(), ansi);
    return *this;
  }
  Filler& Date(const char* field, int y, int m, int d) {
    PutDateValue(Slot(table_, field), image_.data(), DateValue({y, m, d}));
    return *this;
  }
  // True only when the table's stored form exists and its Add answers 0; the row that Add fills is
  // not used.
  bool Add() {
    dict::StoredTable* t = dict::File(table_).Stored();
    dict::Row row;
    return t && t->Add(image_.data(), &row) == 0;
  }

 private:
  TableId table_;
  std::vector<uint8_t> image_;
};

// All three tables are opened before any record is added, so a table that cannot be opened ends
// the fill with nothing written; after the adds, the tables are closed whether the adds succeeded
// or not.
bool FillOrders() {
  for (TableId t : {TableId::kFirma, TableId::kPerevoz, TableId::kRabota})
    if (!dict::File(t).Open()) return false;
  // The firm and the unit both carry number 1, and PER:NUMFIRMA 1 ties the unit to the firm;
  // GatherRelated follows that link for the carrier's phones and address.
  bool ok = Filler(TableId::kFirma).Num("FIR:NUM", 1).Text("FIR:NOM", "Автолайн").Text("FIR:PHONE1", "+7 495 123-45-67")
                .Text("FIR:ADRESU", "Тверь, пр. Ленина, д. 1").Add();
  ok = ok && Filler(TableId::kPerevoz).Num("PER:NUM", 1).Num("PER:NUMFIRMA", 1).Text("PER:NOMFIRMA", "Автолайн")
                 .Text("PER:NOM", "Петров Пётр").Text("PER:MODELAVTO", "КамАЗ-65117").Text("PER:MODELKUZOV", "тент")
                 .Num("PER:GRUZ", 2000).Num("PER:V", 8200).Text("PER:PHONE", "+7 916 000-11-22")
                 .Text("PER:PASE", "4510 123456").Add();
  static const char* const customers[] = {"ООО «Северный путь»", "АО Стройтрест", "Балтийская мануфактура",
                                          "Волжский хлебозавод", "Казанский жиркомбинат", "Уралмаш-Сервис"};
  static const char* const cities[] = {"Москва", "Санкт-Петербург", "Казань", "Екатеринбург", "Новосибирск"};
  // The `ok` in the condition stops the loop after the first failed add. Values cycle with i. For
  // i = 4: customers[28 % 6 = 4], tonnes 5 + 12 % 16 = 17, volume 3000 + 2068 % 6000 = 5068,
  // loading city cities[4], destination cities[1], dates 2024-05-05 and 2024-05-06.
  for (int i = 1; i <= 40 && ok; ++i) {
    Filler o(TableId::kRabota);
    o.Num("RAB:NUM", i).Text("RAB:NOM_KLIENT", customers[(i * 7) % 6]).Text("RAB:TIP", i % 2 ? "тент" : "изотерм")
        .Num("RAB:TN", 5 + (i * 3) % 16).Num("RAB:V", 3000 + (i * 517) % 6000).Num("RAB:VID1", i % 2).Num("RAB:VID3", 1)
        .Text("RAB:GOROD_N", cities[i % 5]).Text("RAB:GOROD_K", cities[(i + 2) % 5])
        .Date("RAB:DATA_N", 2024, 1 + i % 6, 1 + i % 27).Date("RAB:DATA_K", 2024, 1 + i % 6, 2 + i % 27);
    // Every third order (3, 6, …, 39) also gets carrier, driver and unit 1. Order 3 is therefore
    // one with transport, which the document preview below uses.
    if (i % 3 == 0) {
      o.Text("RAB:FIRMA_PEREVOZ", "Автолайн").Text("RAB:NOM_PEREVOZ", "Петров Пётр").Num("RAB:NUM_PEREVOZ", 1)
          .Num("RAB:TNF", 20).Num("RAB:VF", 8200).Num("RAB:VID1F", 1).Num("RAB:VID3F", 1)
          .Date("RAB:DATA_NF", 2024, 1 + i % 6, 2 + i % 27);
    }
    ok = o.Add();
  }
  for (TableId t : {TableId::kFirma, TableId::kPerevoz, TableId::kRabota}) dict::File(t).Close();
  return ok;
}

}  // namespace

// Each step's result is combined as `step && ok`, with the step first, so every step still runs
// after ok has become false.
bool SaveOfficeScreenshots(const QString& directory) {
  bool ok = FillOrders();
  if (!ok) std::fprintf(stderr, "kelvaro: the office fixture could not be filled\n");
  const QString base = directory + '/';

  // A window context that cannot be started skips this window without clearing ok.
  if (WindowContext* context = WindowContexts::Instance().Start(ReportWindow::kProcedure, 0)) {
    if (ReportWindow* w = OpenReportWindow(*context)) {
      w->resize(900, 480);
      w->show();
      // The period from 2024-01-01 to 2024-06-30 covers every order date FillOrders writes: months
      // run 1 to 6 and days at most 28.
      w->SetPeriod(QDate(2024, 1, 1), QDate(2024, 6, 30));
      ok = w->Compute() && ok;
      ok = Save(w, base + ReportWindow::kProcedure + ".png") && ok;
      // The second picture is taken after switching to monthly grouping and tonnes, with no
      // further Compute call.
      w->SetGrouping(ReportGrouping::kMonth);
      w->SetMeasure(ReportMeasure::kTonnes);
      ok = Save(w, base + ReportWindow::kProcedure + "-2.png") && ok;
      // The window is finished and deleted before its context is ended.
      w->Finish(kResponseCancelled);
      delete w;
    } else {
      ok = false;
    }
    WindowContexts::Instance().End(context);
  }

  if (WindowContext* context = WindowContexts::Instance().Start(SearchWindow::kProcedure, 0)) {
    if (SearchWindow* w = OpenSearchWindow(*context)) {
      w->resize(640, 420);
      w->show();
      w->SetText(QString::fromUtf8("каз"));
      ok = w->SearchNow() && ok;
      ok = Save(w, base + SearchWindow::kProcedure + ".png") && ok;
      w->Finish(kResponseCancelled);
      delete w;
    } else {
      ok = false;
    }
    WindowContexts::Instance().End(context);
  }

  OrderDocument document;
  std::string message;
  // Order 3 got transport in FillOrders, so the preview shows carrier, driver and unit values.
  if (GatherOrderDocument(3, {2024, 3, 4}, &document, &message) == 0) {
    QPrintPreviewDialog* preview = PreviewOrderDocument(nullptr, document);
    preview->resize(820, 900);
    ok = Save(preview, base + "PechatZayavki.png") && ok;
    // The dialog deletes itself on close; Settle lets that deferred deletion run before the
    // function returns.
    preview->close();
    Settle();
  } else {
    std::fprintf(stderr, "kelvaro: %s\n", message.c_str());
    ok = false;
  }
  return ok;
}

}  // namespace kel::office
