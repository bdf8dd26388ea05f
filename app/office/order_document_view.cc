/*
 * Turns an OrderDocument into pages. OrderTemplate picks the HTML template, preferring a file in
 * the current directory over the built-in resource; FillOrderTemplate replaces the {{name}}
 * placeholders; and LayoutOrderDocument sets the result into a QTextDocument with the document
 * font and title. That layout feeds three outputs: a PDF file written through QSaveFile, a
 * printer, and a print preview dialog whose paint requests print through PrintOrderDocument.
 * PrintOrderCommand and PrintOrderRecordCommand gather the document dated today and open the
 * preview, telling failures through notify.
 */
#include "app/office/order_document_view.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QMessageBox>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextDocument>

// Resources of a static library are registered by name, outside any
// namespace.
static void InitOfficeResources() { Q_INIT_RESOURCE(office); }

namespace kel::office {
namespace {

const char kResource[] = ":/office/order_document.html";
const char kTitle[] = "Печать заявки";

QFont DocumentFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(10);
  // The style hint lets Qt fall back to a sans-serif face when the named family is absent.
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QString DocumentTitle(const OrderDocument& document) {
  return QString::fromUtf8("Заявка № %1").arg(document.number);
}

void InitResources() {
  // The static initializer registers the resource once per process, on the first call to
  // InitResources.
  static const bool done = [] {
    InitOfficeResources();
    return true;
  }();
  (void)done;
}

}  // namespace

QString OrderTemplate(QString* source, QString* warning) {
  InitResources();
  // The override file is looked up at every call, so a template file placed in the current
  // directory applies to the next print.
  const QString override_path = QDir::current().filePath(QString::fromUtf8(kOrderTemplateFile));
  if (QFile::exists(override_path)) {
    QFile file(override_path);
    if (file.open(QIODevice::ReadOnly)) {
      if (source) *source = override_path;
      return QString::fromUtf8(file.readAll());
    }
    // A file that exists but cannot be opened falls back to the built-in template with a warning;
    // a missing file falls back without one.
    if (warning)
      *warning = QString::fromUtf8("Шаблон «%1» не читается (%2); заявка печатается по встроенному шаблону.")
                     .arg(override_path, file.errorString());
  }
  QFile builtin(QString::fromUtf8(kResource));
  builtin.open(QIODevice::ReadOnly);
  if (source) *source = QString::fromUtf8(kResource);
  return QString::fromUtf8(builtin.readAll());
}

QString FillOrderTemplate(const QString& html, const OrderDocument& document) {
  // A name starts with a letter or underscore, then letters, digits or underscores, and spaces
  // inside the braces are allowed: {{ tonnes }} and {{tonnes}} both match, {{2x}} does not.
  static const QRegularExpression placeholder(QStringLiteral("\\{\\{\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\}\\}"));
  QString out;
  out.reserve(html.size() + 1024);
  qsizetype at = 0;
  auto it = placeholder.globalMatch(html);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    // Copies the text between the previous match and this one unchanged.
    out += QStringView(html).mid(at, m.capturedStart() - at);
    const std::string name = m.captured(1).toStdString();
    bool known = false;
    for (const auto& [n, v] : document.values) {
      if (n != name) continue;
      known = true;
      // An empty value prints as a dash. Other values are HTML-escaped, so characters such as <
      // and & print as text.
      out += v.empty() ? QString::fromUtf8("—") : QString::fromStdString(v).toHtmlEscaped();
      break;
    }
    // An unknown name is kept verbatim, braces included, so a misspelt placeholder stays visible
    // on the page.
    if (!known) out += m.captured(0);
    at = m.capturedEnd();
  }
  // The tail after the last match, or the whole template when nothing matched.
  out += QStringView(html).mid(at);
  return out;
}

// The template is read anew on each call, without source or warning, so a warning about an
// unreadable template file is not shown on this path.
void LayoutOrderDocument(QTextDocument* text, const OrderDocument& document) {
  text->setDefaultFont(DocumentFont());
  text->setMetaInformation(QTextDocument::DocumentTitle, DocumentTitle(document));
  text->setHtml(FillOrderTemplate(OrderTemplate(), document));
}

namespace {

// A4 portrait with 15 mm side margins and 12 mm top and bottom margins; PreviewOrderDocument sets
// the same layout on its printer.
void PrepareLayout(QPagedPaintDevice* device) {
  device->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                    QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter));
}

}  // namespace

bool SaveOrderPdf(const QString& path, const OrderDocument& document, QString* message) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *message = QString::fromUtf8("Не удалось создать файл «%1»: %2.").arg(path, file.errorString());
    return false;
  }
  {
    // The writer lives only in this block, so it is destroyed before the error check and commit.
    QPdfWriter writer(&file);
    PrepareLayout(&writer);
    writer.setResolution(300);
    writer.setTitle(DocumentTitle(document));
    writer.setCreator(QString::fromUtf8("Перевозка грузов"));
    QTextDocument text;
    LayoutOrderDocument(&text, document);
    text.print(&writer);
  }
  if (file.error() != QFileDevice::NoError) {
    *message = QString::fromUtf8("Не удалось записать файл «%1»: %2.").arg(path, file.errorString());
    // cancelWriting makes the following commit discard the temporary file, so any file already at
    // `path` stays as it was.
    file.cancelWriting();
    file.commit();
    return false;
  }
  if (!file.commit()) {
    *message = QString::fromUtf8("Не удалось записать файл «%1»: %2.").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool PrintOrderDocument(QPrinter* printer, const OrderDocument& document, QString* message) {
  // A null or invalid printer answers false with a message before anything is laid out.
  if (!printer || !printer->isValid()) {
    *message = QString::fromUtf8("Принтер недоступен: заявка не напечатана. Выберите принтер в «Установка принтера».");
    return false;
  }
  printer->setDocName(DocumentTitle(document));
  QTextDocument text;
  LayoutOrderDocument(&text, document);
  text.print(printer);
  // The printer state is checked after printing; Error and Aborted each get their own message.
  if (printer->printerState() == QPrinter::Error) {
    *message = QString::fromUtf8("Принтер сообщил об ошибке: заявка № %1 не напечатана.").arg(document.number);
    return false;
  }
  if (printer->printerState() == QPrinter::Aborted) {
    *message = QString::fromUtf8("Печать заявки № %1 прервана.").arg(document.number);
    return false;
  }
  return true;
}

QPrintPreviewDialog* PreviewOrderDocument(QWidget* parent, const OrderDocument& document,
                                          std::function<void(const QString&, const QString&)> notify) {
  // The dialog deletes itself when closed, so the returned pointer is not valid after that.
  auto* dialog = new QPrintPreviewDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromUtf8("%1 — предварительный просмотр").arg(DocumentTitle(document)));
  dialog->printer()->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                               QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter));
  // Without a notify, print failures show as a warning box over the dialog.
  if (!notify) {
    notify = [dialog](const QString& title, const QString& text) { QMessageBox::warning(dialog, title, text); };
  }
  // The document is captured by value, so the preview can repaint after the caller's document is
  // gone; the connection's context is the dialog, so it ends with the dialog.
  QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, dialog,
                   [document, notify](QPrinter* printer) {
                     QString message;
                     if (!PrintOrderDocument(printer, document, &message)) notify(QString::fromUtf8(kTitle), message);
                   });
  dialog->setWindowModality(Qt::WindowModal);
  // open() shows the dialog window-modal and returns at once, so the caller gets the dialog while
  // it is still open.
  dialog->open();
  return dialog;
}

namespace {

// Gathers through `gather` (dated today) and previews; tells a failure.
QPrintPreviewDialog* GatherAndPreview(QWidget* parent,
                                      const std::function<int(const CalendarDate&, OrderDocument*, std::string*)>& gather,
                                      std::function<void(const QString&, const QString&)> notify) {
  if (!notify) {
    notify = [parent](const QString& title, const QString& text) { QMessageBox::warning(parent, title, text); };
  }
  const QDate today = QDate::currentDate();
  OrderDocument document;
  std::string message;
  // The date is today's local date, so the document is dated the day it is printed. A non-zero
  // code shows the gather's message and opens no dialog.
  if (gather({today.year(), today.month(), today.day()}, &document, &message) != 0) {
    notify(QString::fromUtf8(kTitle), QString::fromStdString(message));
    return nullptr;
  }
  return PreviewOrderDocument(parent, document, notify);
}

}  // namespace

QPrintPreviewDialog* PrintOrderCommand(QWidget* parent, int64_t number,
                                       std::function<void(const QString&, const QString&)> notify) {
  return GatherAndPreview(
      parent,
      [number](const CalendarDate& date, OrderDocument* document, std::string* message) {
        return GatherOrderDocument(number, date, document, message);
      },
      std::move(notify));
}

// `order` is read during this call, before the dialog opens, so the buffer only has to outlive the
// call.
QPrintPreviewDialog* PrintOrderRecordCommand(QWidget* parent, const uint8_t* order,
                                             std::function<void(const QString&, const QString&)> notify) {
  return GatherAndPreview(
      parent,
      [order](const CalendarDate& date, OrderDocument* document, std::string* message) {
        return GatherOrderDocumentOf(order, date, document, message);
      },
      std::move(notify));
}

}  // namespace kel::office
