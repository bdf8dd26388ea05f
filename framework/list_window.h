// A list window or picker built from its declaration: the list panel and
// "Закрыть", at least its designed size. Opened with request 4 (select) it
// shows "&Выбрать"; with request 6 (view) its insert, change and delete do
// nothing. "Закрыть" (and the close box) closes with response 2 and, in a
// picker, puts the record buffer back as it was when the picker opened.
// A pick hands the declaration's values (on_pick) to the calling window's
// variables. The window opens with the keyboard on the list's current row:
// arrows, the locator's letters, Insert, Enter, Ctrl+Enter and Delete work
// at once. A declaration with a detail list shows it on a sheet below,
// following the highlighted record.
#pragma once

#include "framework/list_panel.h"
#include "framework/window.h"

class QPushButton;

namespace kel {

class ListWindow : public Window {
  Q_OBJECT

 public:
  ListWindow(WindowContext& context, const ListDecl& decl, QWidget* parent = nullptr);

  ListPanel* panel() const { return panel_; }
  // The list of the highlighted record's children, or null.
  ListPanel* detail() const { return detail_; }
  QPushButton* close_button() const { return close_; }
  // Closes with response 1, the selected record left in the buffer.
  void Choose();

 protected:
  bool CloseBox() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The list, on its current row (the first when none is highlighted).
  QWidget* KeyboardHome() override;

 private:
  ListPanel* panel_;
  ListPanel* detail_ = nullptr;
  QPushButton* close_;
  dict::RecordImage buffer_at_open_;
};

}  // namespace kel
