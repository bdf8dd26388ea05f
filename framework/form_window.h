// A record form built from its declaration: tabs of fields (entry fields
// with their pictures, check boxes, displays) and of child lists, the
// buttons "Ввод" and "Отмена", at least its designed size.
//
// The form edits the record buffer of its table in its window context:
// Load shows the buffer, Take puts what was typed back into it. An entry
// is checked by its picture while it is typed (a keystroke the picture
// cannot take is refused, and why shows under the fields until the next
// keystroke taken) and again by Take, which refuses a text that is
// still not acceptable (an impossible date) with its message under the
// fields and the focus on that field, storing nothing. A field whose text
// is still what Load showed keeps its stored value exactly (a picture may
// show a rounded value).
//
// Its caption follows the request: "Добавить запись" (1), "Изменить
// запись" (2), "View Record" (6). Opened to delete (3) it never shows.
// Viewing makes every field read-only and its child lists offer no
// updates. A declaration may name its own captions for an insert and a
// change.
//
// Fields stand one to a row with their prompts, or beside the one before;
// radio fields store the text of the radio that is on (none on: the field
// keeps what it holds); an entry may have a "..." button that fills it from
// a picker (LookupDecl).
//
// Keys: Enter in a field (a check box, a radio too) is "Ввод", Esc is
// "Отмена", Ctrl+' recalls the field's value from the history record.
//
// History key: Ctrl+' in an entry field sets that field back to its value
// in the form's history record, which lives as long as the program and is
// one per form (SetHistory keeps a record image for it).
//
// What "Ввод" and "Отмена" (and the close box) do is the actions the
// window's behaviour installs.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/dictionary/table_store.h"
#include "framework/window.h"
#include "framework/window_decl.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QTabWidget;

namespace kel {

class ListPanel;
class PictureValidator;

class FormWindow : public Window {
  Q_OBJECT

 public:
  FormWindow(WindowContext& context, const FormDecl& decl, QWidget* parent = nullptr);

  const FormDecl& decl() const { return decl_; }
  const QString& problem() const { return problem_; }

  // Shows the record buffer.
  void Load();
  // Puts the fields into the record buffer; false (nothing stored) when a
  // text is not acceptable, with its message shown and the focus on it.
  bool Take();
  void FocusFirstField();

  // The history record of this form (kept across openings).
  void SetHistory(const dict::RecordImage& record);
  const dict::RecordImage* history() const;
  // Ctrl+' on a field.
  void Recall(const std::string& field);
  // Puts into the record buffer the fields the declaration takes from the
  // form that called this one (FormDecl::from_caller), when one did.
  void TakeFromCaller();
  // Records saved by forms this form called through its lists, while it is
  // open: when this form saves its own record, those whose form takes
  // fields from it as saved (CopyDecl::as_saved) take them anew
  // (TakeIntoSavedChildren, in this form's context).
  void NoteChildSaved(const FormDecl& by, const dict::RecordId& id);
  void TakeIntoSavedChildren();

  void SetActions(std::function<void()> ok, std::function<bool()> cancel) {
    ok_action_ = std::move(ok);
    cancel_action_ = std::move(cancel);
  }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  QTabWidget* tabs() const { return tabs_; }
  const std::vector<ListPanel*>& child_lists() const { return child_lists_; }
  // The widget of a field ("GOR:NOM"), or null.
  QWidget* FieldWidget(const std::string& field) const;
  // The message under the fields (why "Ввод" was refused).
  QLabel* message_label() const { return message_; }
  void ShowMessage(const QString& text);

 protected:
  bool CloseBox() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The first field that can be typed into (its tab shown), else "Ввод".
  QWidget* KeyboardHome() override;

 private:
  struct SavedChild {
    const FormDecl* by;
    dict::RecordId id;
  };
  std::vector<SavedChild> saved_children_;
  struct Field {
    const FormFieldDecl* decl = nullptr;
    FieldSlot slot;
    QWidget* widget = nullptr;
    PictureValidator* validator = nullptr;
    QButtonGroup* radios = nullptr;  // a radio field's
    std::optional<FieldSlot> clears;  // blanked when this one is typed over
  };
  void Build();
  void ShowRadio(Field& f, const uint8_t* record);
  // A "..." button's pick.
  void Lookup(const FormFieldDecl& f);

  const FormDecl& decl_;
  std::vector<Field> fields_;
  std::vector<ListPanel*> child_lists_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* message_ = nullptr;
  QString problem_;
  std::function<void()> ok_action_;
  std::function<bool()> cancel_action_;
};

// The caption of a form opened with `request` ("" keeps the designed one).
QString CaptionForRequest(uint8_t request);

}  // namespace kel
