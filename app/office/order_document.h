// The order document ("Печать заявки"): everything a one-page paper of one
// order shows, gathered from the order and the records it names, as named
// values that the document's template places (order_document_view.h lays
// them out; the layout itself lives in the template only).
//
// The order names its customer, carrier firm and transport unit by copies
// (Part of the data dictionary: names and a unit number); the document adds
// what those records hold beyond the copies: the customer's addresses (by
// name through KLI:NOM_KEY), the transport unit's vehicle, body, telephone
// and passport (by number through PER:NUM_KEY), and the carrier firm's
// telephones and address (through the unit's firm number, or by the firm's
// name through FIR:NOM_KEY when the unit is gone). A related record that is
// not found leaves its values empty: the order's own copies still show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/field_values.h"

namespace kel::office {

struct Placeholder {
  const char* name;         // in the template as {{name}}
  const char* description;  // what it holds (Russian)
};
// Every placeholder the document fills, in the order of the document.
const std::vector<Placeholder>& OrderPlaceholders();

struct OrderDocument {
  int64_t number = 0;
  // Placeholder name -> value (UTF-8; "" when the order has none).
  std::vector<std::pair<std::string, std::string>> values;
  // The value of a placeholder ("" for an unknown name).
  const std::string& Value(std::string_view name) const;
};

// The document of `order` (a RABOTA record image) made on `date`, with the
// related records found (null: not found).
OrderDocument MakeOrderDocument(const uint8_t* order, const uint8_t* customer, const uint8_t* firm,
                                const uint8_t* unit, const CalendarDate& date);

// Reads order `number` and its related records through the table handles
// in the current window context (opening the tables for the call). 0 with
// *document; otherwise *message (Russian) says what failed: an order that
// is gone (another station deleted it) answers kStoreNotFound.
int GatherOrderDocument(int64_t number, const CalendarDate& date, OrderDocument* document, std::string* message);

// The same for an order as it stands in `order` (a RABOTA image: the order
// form's record as typed, saved or not); only its related records are read.
int GatherOrderDocumentOf(const uint8_t* order, const CalendarDate& date, OrderDocument* document,
                          std::string* message);

}  // namespace kel::office
