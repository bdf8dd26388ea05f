// "История изменений": the change history (app/dictionary/history.h) shown
// by the shared list machinery, read-only, paged and exported like every
// list ("&Выгрузить..." included):
//   - of one record: Ctrl+H in every list (the highlighted record) and in
//     every form (the form's record) calls it; the caller waits until it
//     is closed. It lists the record's history in the order it was made.
//   - of a period, for all tables: "&История изменений" under "&Отчёты"
//     starts it with the last seven days; "&Период..." asks for another
//     period. By time, or by table and record.
#pragma once

#include <QDate>
#include <cstdint>

#include "app/dictionary/tables.h"
#include "framework/list_window.h"
#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kRecordHistory;  // "IstoriaZapisi"
extern const ListDecl kPeriodHistory;  // "Istoria"

// Registers both windows and the Ctrl+H command of lists and forms (after
// the office list commands, which start the list registry afresh).
void RegisterHistoryWindows();

// Calls the history of record `number` of `table` from `caller`; null when
// it could not be opened.
Window* CallRecordHistory(Window* caller, dict::TableId table, int64_t number);

// The period of a period history window: its caption says it and its list
// is read again.
void SetHistoryPeriod(ListWindow* window, const QDate& from, const QDate& to);

}  // namespace kel
