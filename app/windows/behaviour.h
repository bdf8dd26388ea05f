// The behaviour every list, picker and record form shares, put on the
// framework's windows, and the registration of declared windows under their
// procedure names.
//
// Opening a declared window: its name goes on the name stack and it takes
// the request (Window); the primary table is opened through its relation
// handle, which opens the related tables too (a fatal open error ends the
// application; nothing opens); the list is read in the order of its first
// tab; the form shows the record buffer. Closing closes the tables again.
//
// Lists: Insert (or "&Добавить") clears the buffer, sets the link field of
// a range-limited list, reserves a numbered record (shown in the list at
// once) and calls the form with request 1; Ctrl+Enter, a double click or
// "&Изменить" reads the highlighted record afresh and calls the form with
// request 2; Delete or "&Удалить" with request 3. When the form returns the
// list is read again: a completed insert or change shows the record saved
// as the highlighted row, a delete removes the row, a cancel keeps the
// place. Without a highlighted row change and delete do nothing. An insert
// the form did not complete (or a form that could not open) has its
// reserved record removed.
//
// Forms: "Ввод" on an insert confirms it (the form stays open when the
// handle refuses); on a change it writes only what differs from the record
// as read, and when another station changed the record meanwhile the
// values typed become the form's history record (Ctrl+' brings each back)
// before the other station's version is shown; a failed write asks "Record
// Update Error" (Yes writes again, No closes cancelled, Cancel stays).
// "Отмена" and the close box close cancelled at once; an insert's reserved
// record is removed (a failure is reported and may be retried). Opened to
// delete, the form asks "Удаление записи" and deletes through the relation
// handle (with its cascades); a failure asks "Record Delete Error" once,
// and giving up (or a transaction that could not start) answers 2.
//
// A list inside a form works on the form's record as typed: the form's
// values go into the buffer before the list's insert, change or delete
// (and a text the form refuses stops it). A form opened for an insert or a
// change takes the fields its declaration names from the form that called
// it (FormDecl::from_caller) before it shows the record.
#pragma once

#include <functional>

#include "framework/form_window.h"
#include "framework/list_panel.h"
#include "framework/list_window.h"
#include "framework/window_decl.h"

namespace kel {

// `before`, when given, runs before an insert, change or delete of the
// list, which happens only when it answers true.
void AttachListBehaviour(ListPanel* panel, std::function<bool()> before = {});
// The list's insert with the new record prepared by `prepare` (on the
// cleared buffer, before the link field and the reserved number are set):
// the list's form (or the form of procedure `form`, for a list edited in
// place) opens on it as on any insert.
void InsertFromList(ListPanel* panel, const std::function<void(uint8_t* record)>& prepare,
                    const char* form = nullptr);
void AttachFormBehaviour(FormWindow* form);

// Builds the window of a declaration in `context` (its tables opened, its
// list read or its record shown); null when its table could not be opened.
ListWindow* OpenListWindow(WindowContext& context, const ListDecl& decl);
FormWindow* OpenFormWindow(WindowContext& context, const FormDecl& decl);

// Registers the window of a declaration under its procedure name (the
// declaration must outlive the registration).
void RegisterListWindow(const ListDecl& decl);
void RegisterFormWindow(const FormDecl& decl);

// Every declared window registered so far, for those that open them all
// (pictures of the windows, checks of the declarations).
struct DeclaredWindow {
  const ListDecl* list = nullptr;
  const FormDecl* form = nullptr;
  const char* procedure() const { return list ? list->procedure : form->procedure; }
  dict::TableId table() const { return list ? list->table : form->table; }
};
const std::vector<DeclaredWindow>& DeclaredWindows();

}  // namespace kel
