// Windows as declarations: what a list, a picker or a record form is made
// of, written as plain structs with designated initializers, field by field
// as the window is described:
//
//   const ListDecl kCities = {
//       .procedure = "Browsegorod",
//       .caption = "Города",
//       .table = dict::TableId::kGorod,
//       .columns = {{.header = "№№", .field = "GOR:NUM", .width = 18,
//                    .align = Align::kRight, .indent = 1, .picture = "@n_7"},
//                   {.header = "Название", .field = "GOR:NOM", .width = 80,
//                    .indent = 2, .picture = "@s50"}},
//       .tabs = {{.text = "По номеру", .key = "GOR:NUM_KEY", .locator = Locator::kStep},
//                {.text = "По названию", .key = "GOR:NOM_KEY", .locator = Locator::kStep}},
//       .form = "Updategorod",
//   };
//
// Names of fields and keys are those of the data dictionary ("GOR:NUM",
// "KLI:NUMGOR_KEY"); widths and sizes are in dialog units. One list
// machinery and one form machinery read these (list_window.h,
// form_window.h); a declaration is checked when its window opens, and a
// name it gets wrong is reported then, naming the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dictionary/tables.h"
#include "framework/core/filter.h"

namespace kel {

enum class Align { kLeft, kRight, kCenter, kDecimal, kDefault };

// One column of a list: a field shown through a picture.
struct ColumnDecl {
  const char* header = "";
  const char* field = "";
  int width = 40;               // dialog units
  Align align = Align::kLeft;   // of the values
  int indent = 0;               // dialog units from the aligned edge
  const char* picture = "@s50";
  const char* group = "";       // a header over neighbouring columns ("Адрес")
  Align header_align = Align::kCenter;
  // In a list edited in place (ListDecl::in_place): the column is shown,
  // never typed into; numbers typed in are taken only within low ... high
  // when high > low (as FormFieldDecl); a value typed over in this column
  // blanks the field `clears` (as FormFieldDecl::clears).
  bool read_only = false;
  long long low = 0, high = 0;
  const char* clears = "";
};

enum class Locator {
  kNone,
  kStep,              // a typed character moves to the first name at or after it
  kFilterStartsWith,  // typed text lists only the names beginning with it
  kFilterContains,    // ... containing it anywhere
};

// One tab of the sheet: a sort order with its locator and filter.
struct TabDecl {
  const char* text = "";
  const char* key = "";            // "GOR:NOM_KEY"
  Locator locator = Locator::kNone;
  // The field the locator works on; empty: the key's first field.
  const char* locator_field = "";
  const char* filter = "";         // a filter expression for this tab
  // The filter keeps few records of many (the current orders among the
  // archived ones): the list gathers them in one pass over the table in
  // stored order instead of reading the key until a page is accepted, and
  // uses them again while no station changes the table
  // (PagedListModel::Order::gather). Its filter takes no variables: the
  // records gathered are known by the filter's text alone.
  bool few = false;
};

// A further component of a range: the key's next component `link_field`
// equals `parent_field` of the same parent record.
struct RangeFieldDecl {
  const char* link_field = "";     // "IST:RECNUM"
  const char* parent_field = "";
};

// A list limited to the children of one parent record: the key's first
// component `link_field` equals `parent_field` of the parent table's record
// buffer (the form's record, or the record highlighted in another list),
// and so do the components of `more` after it.
struct RangeDecl {
  const char* link_field = "";     // "KLI:NUMGOR"
  dict::TableId parent = dict::TableId::kGorod;
  const char* parent_field = "";   // "GOR:NUM"
  std::vector<RangeFieldDecl> more = {};
  bool active() const { return link_field && *link_field; }
};

// A variable the window binds for its filters ("numg").
struct BindingDecl {
  const char* name = "";
  FilterType type = FilterType::kNumber;
  int places = 0;
  // The window takes the value its caller's variable of that name has when
  // it opens (a picker filtering by what the calling form asks for); the
  // caller's other windows never see it, nor does the caller see changes.
  bool from_caller = false;
};

// A variable of the window shown read-only above the list, through a
// picture ("Тонн =" tng "@n_7b"); all of them on one line, in a box titled
// ListDecl::shown_group.
struct ShownValueDecl {
  const char* label = "";
  const char* binding = "";
  const char* picture = "@n_7";
};

// What a picker hands to the window that called it besides the record: on
// "&Выбрать" the caller's variable `binding` ("numg"), when the caller binds
// one under that name, takes `field` ("GOR:NUM") of the chosen record. Only
// the caller's lists see the new value; closing without a pick leaves it.
struct PickDecl {
  const char* binding = "";
  const char* field = "";
};

// A button of a list besides its standard ones: it calls the window of
// procedure `calls` with `request` and reads the list again when that
// window returns. With `tab` >= 0 it stands on that tab (shown only while
// the tab is current). `filter`, when given, is put on the current tab at
// the button's every event (its press, its gaining the focus) and stays
// there while the window is open.
//
// A button's `action`, when given, runs at its press (in the window's
// context) before the call; a button with an action and no window to call
// then reads the list again, keeping the highlighted record.
class ListPanel;
struct ListButtonDecl {
  const char* text = "";
  const char* use_name = "";       // "?SELECTGOROD"
  const char* calls = "";          // "Selectgorod"
  uint8_t request = 4;             // select
  int tab = -1;
  const char* filter = "";         // "(KLI:numgor=numg)"
  void (*action)(ListPanel& list) = nullptr;
};

struct ListDecl {
  const char* procedure = "";
  const char* caption = "";
  dict::TableId table = dict::TableId::kGorod;
  std::vector<ColumnDecl> columns = {};
  std::vector<TabDecl> tabs = {};
  RangeDecl range = {};
  std::vector<BindingDecl> bindings = {};
  // The record form called by insert, change and delete; "" for none.
  const char* form = "";
  // The window has the "&Выбрать" button (shown when opened to select).
  bool picker = false;
  // Insert, change and delete offered (pickers may have none).
  bool updates = true;
  // With updates: insert offered too (false: "&Добавить" disabled and the
  // Insert key does nothing, change and delete stay).
  bool insert = true;
  // With updates: their three buttons shown (false: hidden, the actions
  // still on the keys and the mouse).
  bool update_buttons = true;
  // A one-line display of the filter locator's search text above the list.
  bool search_display = false;
  int width = 300, height = 180;   // the designed (and least) size
  // Use names numbered from n: the list "?BROWSE:n", "&Выбрать"
  // "?SELECT:n+1", the update buttons "?INSERT:m", "?CHANGE:m",
  // "?DELETE:m" with m the next number; 0: unnumbered ("?BROWSE", ...).
  int control_number = 0;
  const char* use_name = "";       // the list's own use name ("?LIST"), over the numbered one
  const char* hint = "";           // status-bar text of the list ("Browsing Records")
  std::vector<PickDecl> on_pick = {};
  std::vector<ListButtonDecl> buttons = {};
  // A list window's second list: the children of its highlighted record
  // (a declaration whose range names this table as parent), on a sheet of
  // one tab `detail_tab` below; it is read again whenever the highlighted
  // record changes or the first list gets the focus.
  const ListDecl* detail = nullptr;
  const char* detail_tab = "";
  std::vector<ShownValueDecl> shown = {};
  const char* shown_group = "";
  // Insert and change are edited in the list itself, a row at a time, with
  // no form (row_editor.h): insert reserves the record and opens an empty
  // row, change makes the highlighted row editable; a row is written
  // through the table's relation handle when saved. Delete asks the delete
  // question and deletes the highlighted record.
  bool in_place = false;
  // A pick reads the chosen record afresh: one another station deleted
  // meanwhile is refused with a message, one it changed is shown anew
  // with a message and not taken, so the user chooses what is stored.
  bool pick_fresh = false;
};

enum class FieldKind {
  kEntry,    // an entry field with the picture
  kCheck,    // a check box: 1 ticked, 0 not
  kDisplay,  // the value shown, not editable
  kButton,   // a button (`text`) that runs `action` on the form
  kRadio,    // radio buttons, one per text of `values`, each storing its text
};

class FormWindow;

// A "..." button beside an entry field: it takes the form's values, calls
// the picker of procedure `calls` to select and, when a record was picked,
// puts its `field` ("AVT:NOM") into the entry's field and shows the form
// again. A picker closed without a pick changes nothing.
struct LookupDecl {
  const char* calls = "";          // "AvtoSelect"
  const char* field = "";          // "AVT:NOM"
  const char* use_name = "";       // "?BUTTON3"
  bool active() const { return calls && *calls; }
};

// A field a form takes from another record: `field` of the form's table
// gets `from` ("FIR:NOM") of the record of the other table.
struct CopyDecl {
  const char* field = "";          // "PER:NOMFIRMA"
  const char* from = "";           // "FIR:NOM"
  // Taken for an insert only; a change keeps what the record holds.
  bool insert_only = false;
  // Taken from the other record as it is stored, not as typed in its form:
  // a name typed there and never saved never reaches this record. When
  // that form then saves its record, the records saved from this form
  // while it was open take the field anew from what it saved.
  bool as_saved = false;
};

struct FormFieldDecl {
  const char* prompt = "";
  const char* field = "";
  const char* picture = "@s50";
  FieldKind kind = FieldKind::kEntry;
  bool read_only = false;        // shown grey, not typed into
  const char* text = "";         // a check box's or a button's text
  // Numbers typed in: when high > low, only low ... high are taken (a value
  // outside is refused with its message, as a text the picture refuses);
  // for a field with decimal places, in hundredths and so on.
  long long low = 0, high = 0;
  void (*action)(FormWindow& form) = nullptr;  // a button's
  const char* use_name = "";     // a button's ("?BUTTON1")
  // On the row of the field before it (after that one's controls, with its
  // own prompt when it has one) instead of a row of its own.
  bool beside = false;
  LookupDecl lookup = {};        // an entry's "..." button
  std::vector<const char*> values = {};  // a radio field's texts, in order
  // An entry's text alignment (kDefault: numbers right, text left).
  Align align = Align::kDefault;
  // Neighbouring fields with the same group stand in a box with that title.
  const char* group = "";
  // A value typed by hand into this field clears the field `clears`
  // ("RAB:NUM_PEREVOZ": a name typed over is no longer the record it was
  // copied from).
  const char* clears = "";
  // How a field without a prompt is named to assistive technology (a
  // field with one is named by it).
  const char* name = "";
};

// One tab of a form: fields, or a list of the record's children (a list
// declaration whose range names the form's table as parent).
struct FormTabDecl {
  const char* text = "";
  std::vector<FormFieldDecl> fields = {};
  const ListDecl* child_list = nullptr;
};

struct FormDecl {
  const char* procedure = "";
  const char* caption = "";         // designed caption, replaced by the request's
  dict::TableId table = dict::TableId::kGorod;
  std::vector<FormTabDecl> tabs = {};
  // The fields Ctrl+' recalls from the history record; empty: every field
  // of the form.
  std::vector<const char*> history = {};
  int width = 240, height = 120;
  // Captions for an insert and a change in place of "Добавить запись" and
  // "Изменить запись" ("" keeps those).
  const char* insert_caption = "";
  const char* change_caption = "";
  // Fields taken, when the form opens, from the record of the form that
  // called it (through a list of that form), when that form's table is the
  // table of `from`: a unit's form takes its firm's number and name from
  // the firm's form it was called from (the name as saved, CopyDecl::as_saved).
  std::vector<CopyDecl> from_caller = {};
};

}  // namespace kel
