// The order document on paper: the template filled with an order's values,
// laid out by QTextDocument, saved as PDF, printed, or shown in a print
// preview.
//
// The layout is one HTML template: the built-in one (resource
// ":/office/order_document.html"), or the office's own copy named
// "zayavka.html" in the working directory, which takes its place so that an
// office can adapt the wording without a new build. {{name}} is replaced by
// the value of placeholder `name` (order_document.h), escaped as HTML; an
// empty value shows as a dash; a name the document does not know is left
// as it stands, so a misspelt one shows on the page.
//
// Text is set in DejaVu Sans (installed with the application), whose
// glyphs the PDF embeds, so the Cyrillic text reads the same everywhere.
#pragma once

#include <QString>
#include <functional>

#include "app/office/order_document.h"

class QPrintPreviewDialog;
class QPrinter;
class QTextDocument;
class QWidget;

namespace kel::office {

// The file that replaces the built-in template when it exists.
inline constexpr const char* kOrderTemplateFile = "zayavka.html";

// The template in force; *source (when given) receives where it came from:
// the override file's path or the resource's. An override that cannot be
// read is passed over for the built-in template, and *warning says so.
QString OrderTemplate(QString* source = nullptr, QString* warning = nullptr);

// The template with every known placeholder replaced.
QString FillOrderTemplate(const QString& html, const OrderDocument& document);

// Sets up `text` with the filled template (font, page-independent layout).
void LayoutOrderDocument(QTextDocument* text, const OrderDocument& document);

// Writes the document to a PDF file (A4), under a temporary name renamed
// when complete. False with *message (Russian) when it cannot be written.
bool SaveOrderPdf(const QString& path, const OrderDocument& document, QString* message);

// Prints the document on `printer`. False with *message when the printer
// is not usable or reports an error.
bool PrintOrderDocument(QPrinter* printer, const OrderDocument& document, QString* message);

// Opens the print preview (QPrintPreviewDialog, window-modal, deleted when
// closed) of the document, from which it can be printed; answers the
// dialog. Failures of the printer are told through `notify` (title, text;
// by default a warning box). The values are those gathered before: an
// order deleted meanwhile by another station still previews and prints as
// it was read.
QPrintPreviewDialog* PreviewOrderDocument(QWidget* parent, const OrderDocument& document,
                                          std::function<void(const QString&, const QString&)> notify = {});

// "Печать заявки" in one call, for the order form and the order lists:
// gathers order `number` through the handles in the current window context
// (dated today) and opens its print preview. When the order cannot be read
// (deleted by another station, a failed read) `notify` (by default a
// warning box) says why and the answer is null.
QPrintPreviewDialog* PrintOrderCommand(QWidget* parent, int64_t number,
                                       std::function<void(const QString&, const QString&)> notify = {});

// The same for an order as it stands in `order` (the order form's record
// as typed, saved or not).
QPrintPreviewDialog* PrintOrderRecordCommand(QWidget* parent, const uint8_t* order,
                                             std::function<void(const QString&, const QString&)> notify = {});

}  // namespace kel::office
