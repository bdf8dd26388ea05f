// A list window or picker built from its declaration: the list panel and
// "Закрыть", at least its designed size. Opened with request 4 (select) it
// shows "&Выбрать"; with request 6 (view) its insert, change and delete do
// nothing. "Закрыть" (and the close box) closes with response 2 and, in a
// picker, puts the record buffer back as it was when the picker opened.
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
  QPushButton* close_button() const { return close_; }
  // Closes with response 1, the selected record left in the buffer.
  void Choose();

 protected:
  bool CloseBox() override;

 private:
  ListPanel* panel_;
  QPushButton* close_;
  dict::RecordImage buffer_at_open_;
};

}  // namespace kel
