#include "app/windows/behaviour.h"

#include <QTimer>

#include "app/dictionary/handles.h"
#include "app/windows/form_commands.h"
#include "app/windows/list_commands.h"
#include "framework/core/error_reporter.h"
#include "framework/list_view.h"
#include "framework/paged_list_model.h"
#include "framework/row_editor.h"
#include "framework/window_starter.h"

namespace kel {
namespace {

Answer Ask(MessageId id) {
  ErrorReporter* r = ErrorReporter::Shared();
  return r ? r->Show(id) : MessageTable().at(size_t(id)).default_answer;
}

// The tables of a window: opened with it, closed when it closes.
bool OpenTables(Window* window, dict::TableId table) {
  bool opened = false;
  window->InContext([&] { opened = dict::Relation(table).Open(); });
  if (!opened) return false;
  QObject::connect(window, &Window::closed, window,
                   [window, table] { window->InContext([&] { dict::Relation(table).Close(); }); });
  return true;
}

// A record saved by the form of a list inside a form: noted by that form,
// whose own save may give it fields anew (FormWindow::NoteChildSaved).
void NoteSaved(ListPanel* panel, const char* procedure, const dict::RecordId& id) {
  auto* parent = qobject_cast<FormWindow*>(&panel->window());
  if (!parent) return;
  for (const DeclaredWindow& w : DeclaredWindows())
    if (w.form && std::string(w.form->procedure) == procedure) parent->NoteChildSaved(*w.form, id);
}

void Insert(ListPanel* panel, const std::function<void(uint8_t*)>& prepare = {}, const char* form = nullptr) {
  Window& window = panel->window();
  const dict::TableId table = panel->decl().table;
  dict::RelationHandle& relation = dict::Relation(table);
  dict::FileHandle& file = relation.file();
  file.ClearBuffer();
  if (prepare) prepare(file.Buffer());
  panel->SetLink(file.Buffer());
  if (!relation.StartInsert()) return;
  // The reserved record is listed while its form is open.
  panel->ShowRecord(file.current());
  const char* called = form ? form : panel->decl().form;
  CallWindow(&window, called, kRequestInsert, [panel, called, &relation, &file](uint8_t response) {
    if (response != kResponseCompleted && relation.InsertOpen()) relation.AbandonInsert();
    if (response == kResponseCompleted) {
      NoteSaved(panel, called, file.current());
      panel->ShowRecord(file.current());
    } else {
      panel->Refresh();
    }
    panel->view()->setFocus();
  });
}

// Reads the highlighted record afresh into the buffer; false (and the list
// read again) when it is gone.
bool FetchCurrent(ListPanel* panel) {
  const dict::Row* row = panel->Current();
  if (!row) return false;
  if (dict::File(panel->decl().table).Fetch(row->id) != dict::kStoreOk) {
    panel->Refresh();
    return false;
  }
  return true;
}

void Change(ListPanel* panel) {
  if (!FetchCurrent(panel)) return;
  const dict::RecordId id = panel->Current()->id;
  CallWindow(&panel->window(), panel->decl().form, kRequestChange, [panel, id](uint8_t response) {
    if (response == kResponseCompleted) {
      NoteSaved(panel, panel->decl().form, id);
      panel->ShowRecord(id);
    } else {
      panel->Refresh();
    }
    panel->view()->setFocus();
  });
}

void Delete(ListPanel* panel) {
  if (!FetchCurrent(panel)) return;
  CallWindow(&panel->window(), panel->decl().form, kRequestDelete, [panel](uint8_t) {
    panel->Refresh();
    panel->view()->setFocus();
  });
}

void OkInsert(FormWindow* form) {
  if (!form->Take()) return;
  dict::RelationHandle& relation = dict::Relation(form->decl().table);
  if (relation.ConfirmInsert() == dict::WriteOutcome::kDone) {
    const dict::FileHandle& file = relation.file();
    form->SetHistory(dict::RecordImage(file.Buffer(), file.Buffer() + file.record_size()));
    form->TakeIntoSavedChildren();
    form->Finish(kResponseCompleted);
    return;
  }
  form->FocusFirstField();
}

void OkChange(FormWindow* form) {
  if (!form->Take()) return;
  dict::RelationHandle& relation = dict::Relation(form->decl().table);
  dict::FileHandle& file = relation.file();
  if (!file.BufferChanged()) {
    form->Finish(kResponseCompleted);
    return;
  }
  const dict::RecordImage typed(file.Buffer(), file.Buffer() + file.record_size());
  for (;;) {
    switch (relation.Update(MessageId::kRecordChangedRedisplay)) {
      case dict::WriteOutcome::kDone:
        form->SetHistory(typed);
        form->TakeIntoSavedChildren();
        form->Finish(kResponseCompleted);
        return;
      case dict::WriteOutcome::kChanged:
        // What was typed is kept for the history key; the other station's
        // version is what the form shows now.
        form->SetHistory(typed);
        form->Load();
        form->FocusFirstField();
        return;
      case dict::WriteOutcome::kRefused:
        form->FocusFirstField();
        return;
      case dict::WriteOutcome::kFailed:
        switch (Ask(MessageId::kRecordUpdateError)) {
          case Answer::kYes:
            std::copy(typed.begin(), typed.end(), file.Buffer());
            continue;
          case Answer::kNo:
            form->Finish(kResponseCancelled);
            return;
          default:
            form->FocusFirstField();
            return;
        }
    }
  }
}

void DeleteRecord(FormWindow* form) {
  if (Ask(MessageId::kConfirmDelete) != Answer::kYes) {
    form->Finish(kResponseCancelled);
    return;
  }
  dict::RelationHandle& relation = dict::Relation(form->decl().table);
  for (;;) {
    if (relation.Delete()) {
      form->Finish(kResponseCompleted);
      return;
    }
    if (Ask(MessageId::kRecordDeleteError) != Answer::kYes) {
      form->Finish(kResponseCancelled);
      return;
    }
  }
}

// A list edited in place: insert reserves the record and edits it in an
// empty row, change edits the highlighted row; Enter writes the row, Down
// and Up write it and go on with the next or the previous row, Esc
// abandons it (an insert's reserved record is removed). Closing the window
// abandons an open insert.
class InPlace : public QObject {
 public:
  explicit InPlace(ListPanel* panel) : QObject(panel), panel_(panel), editor_(new RowEditor(*panel)) {
    Window& window = panel->window();
    window.Connect(editor_, &RowEditor::saveRequested, [this](int step) { Save(step); });
    window.Connect(editor_, &RowEditor::abandonRequested, [this] { Abandon(); });
    QObject::connect(&window, &Window::closed, this, [this] {
      if (editor_->editing()) panel_->window().InContext([&] { Abandon(); });
    });
  }
  RowEditor* editor() const { return editor_; }

  void Insert(int column = 0) {
    if (editor_->editing()) return;
    dict::RelationHandle& relation = Relation();
    relation.file().ClearBuffer();
    panel_->SetLink(relation.file().Buffer());
    if (!relation.StartInsert()) return;
    inserting_ = true;
    id_ = relation.file().current();
    const dict::Row* highlighted = panel_->Current();
    before_ = highlighted ? highlighted->id : dict::RecordId();
    // The new record is edited in an empty row of its own, below the
    // highlighted one: the dispatcher sees that it is new, and no order
    // stands under the editor as if it were being overwritten. Once saved
    // it is listed where the list's order and filter put it.
    const dict::FileHandle& file = relation.file();
    panel_->Select(panel_->model()->ShowPending(
        panel_->CurrentRow() + 1, id_, dict::RecordImage(file.Buffer(), file.Buffer() + file.record_size())));
    editor_->Begin(panel_->CurrentRow(), relation.file().Buffer(), column);
  }
  void Change(int column = 0) {
    if (editor_->editing() || !FetchCurrent(panel_)) return;
    inserting_ = false;
    id_ = panel_->Current()->id;
    editor_->Begin(panel_->CurrentRow(), Relation().file().Buffer(), column);
  }
  void Delete() {
    if (editor_->editing() || !FetchCurrent(panel_)) return;
    if (Ask(MessageId::kConfirmDelete) != Answer::kYes) return;
    while (!Relation().Delete())
      if (Ask(MessageId::kRecordDeleteError) != Answer::kYes) break;
    panel_->Refresh();
    panel_->view()->setFocus();
  }

 private:
  dict::RelationHandle& Relation() const { return dict::Relation(panel_->decl().table); }

  void Save(int step) {
    dict::RelationHandle& relation = Relation();
    dict::FileHandle& file = relation.file();
    if (!editor_->Take(file.Buffer())) return;
    const int column = editor_->column();
    if (inserting_) {
      if (relation.ConfirmInsert() != dict::WriteOutcome::kDone) return;
    } else if (file.BufferChanged()) {
      // As a form saves a change: a write that failed is asked about -
      // Yes writes again, No abandons the row, Cancel goes back to it.
      const dict::RecordImage typed(file.Buffer(), file.Buffer() + file.record_size());
      for (bool written = false; !written;) {
        switch (relation.Update(MessageId::kRecordChangedRedisplay)) {
          case dict::WriteOutcome::kDone: written = true; break;
          case dict::WriteOutcome::kChanged:
            // The other station's version is shown; the row stays open.
            editor_->Show(file.Buffer());
            return;
          case dict::WriteOutcome::kRefused: return;
          case dict::WriteOutcome::kFailed:
            switch (Ask(MessageId::kRecordUpdateError)) {
              case Answer::kYes: std::copy(typed.begin(), typed.end(), file.Buffer()); continue;
              case Answer::kNo: Abandon(); return;
              default: editor_->Focus(column); return;
            }
        }
      }
    }
    inserting_ = false;
    editor_->End();
    panel_->ShowRecord(id_);
    if (step == 0) return;
    // The next or the previous row, in the same column.
    const int row = panel_->CurrentRow() + step;
    if (row < 0 || row >= panel_->model()->count()) return;
    panel_->Select(row);
    Change(column);
  }
  void Abandon() {
    const bool inserted = inserting_;
    if (inserting_ && Relation().InsertOpen()) Relation().AbandonInsert();
    inserting_ = false;
    editor_->End();
    // An insert abandoned: the order highlighted before it is again.
    if (inserted && !before_.empty()) panel_->ShowRecord(before_);
    else panel_->Refresh();
  }

  ListPanel* panel_;
  RowEditor* editor_;
  bool inserting_ = false;
  dict::RecordId id_{};
  dict::RecordId before_{};  // highlighted when the insert began
};

}  // namespace

void InsertFromList(ListPanel* panel, const std::function<void(uint8_t* record)>& prepare, const char* form) {
  Insert(panel, prepare, form);
}

void AttachListBehaviour(ListPanel* panel, std::function<bool()> before) {
  if (panel->decl().in_place) {
    Window& window = panel->window();
    auto* in_place = new InPlace(panel);
    window.Connect(panel, &ListPanel::insertRequested, [in_place] { in_place->Insert(); });
    window.Connect(panel, &ListPanel::changeRequested, [in_place] { in_place->Change(); });
    window.Connect(panel, &ListPanel::deleteRequested, [in_place] { in_place->Delete(); });
    InstallListCommands(panel);
    return;
  }
  Window& window = panel->window();
  auto ready = [before] { return !before || before(); };
  window.Connect(panel, &ListPanel::insertRequested, [panel, ready] {
    if (ready()) Insert(panel);
  });
  window.Connect(panel, &ListPanel::changeRequested, [panel, ready] {
    if (ready()) Change(panel);
  });
  window.Connect(panel, &ListPanel::deleteRequested, [panel, ready] {
    if (ready()) Delete(panel);
  });
  if (auto* list = qobject_cast<ListWindow*>(&window))
    window.Connect(panel, &ListPanel::selectRequested, [list] { list->Choose(); });
  InstallListCommands(panel);
}

void AttachFormBehaviour(FormWindow* form) {
  InstallFormCommands(form);
  const dict::TableId table = form->decl().table;
  // The record as the form got it: "Отмена" on a change puts it back.
  dict::RecordImage at_open;
  form->InContext([&] {
    const dict::FileHandle& file = dict::File(table);
    at_open.assign(file.Buffer(), file.Buffer() + file.record_size());
  });
  form->SetActions(
      [form] {
        switch (form->request()) {
          case kRequestInsert: OkInsert(form); break;
          case kRequestChange: OkChange(form); break;
          case kRequestView: form->Finish(kResponseCancelled); break;
          default: form->Finish(kResponseCompleted); break;
        }
      },
      [form, table, at_open] {
        dict::RelationHandle& relation = dict::Relation(table);
        if (form->request() == kRequestInsert && relation.InsertOpen()) {
          relation.AbandonInsert();
        } else if (form->request() != kRequestInsert) {
          std::copy(at_open.begin(), at_open.end(), relation.file().Buffer());
        }
        return true;
      });
  // A list of the form works on the record as typed: the form's values go
  // into the buffer first (the link of a new child, the parent a called
  // form takes fields from).
  for (ListPanel* child : form->child_lists()) AttachListBehaviour(child, [form] { return form->Take(); });
  if (form->request() == kRequestDelete) {
    QTimer::singleShot(0, form, [form] { form->InContext([&] { DeleteRecord(form); }); });
  }
}

ListWindow* OpenListWindow(WindowContext& context, const ListDecl& decl) {
  auto* window = new ListWindow(context, decl);
  if (!OpenTables(window, decl.table)) {
    window->Finish(kResponseCancelled);
    delete window;
    return nullptr;
  }
  AttachListBehaviour(window->panel());
  window->panel()->Reload();
  return window;
}

FormWindow* OpenFormWindow(WindowContext& context, const FormDecl& decl) {
  auto* form = new FormWindow(context, decl);
  if (!OpenTables(form, decl.table)) {
    form->Finish(kResponseCancelled);
    delete form;
    return nullptr;
  }
  AttachFormBehaviour(form);
  if (form->request() == kRequestInsert || form->request() == kRequestChange) form->TakeFromCaller();
  form->Load();
  for (ListPanel* child : form->child_lists()) child->Reload();
  form->FocusFirstField();
  return form;
}

namespace {

std::vector<DeclaredWindow>& Catalogue() {
  static std::vector<DeclaredWindow> all;
  return all;
}

void Catalogue(DeclaredWindow entry) {
  auto& all = Catalogue();
  for (DeclaredWindow& e : all) {
    if (std::string(e.procedure()) == entry.procedure()) {
      e = entry;
      return;
    }
  }
  all.push_back(entry);
}

}  // namespace

const std::vector<DeclaredWindow>& DeclaredWindows() { return Catalogue(); }

void RegisterListWindow(const ListDecl& decl) {
  Catalogue(DeclaredWindow{.list = &decl});
  RegisterWindowProcedure(decl.procedure,
                          [&decl](WindowContext& context) -> QWidget* { return OpenListWindow(context, decl); });
}

void RegisterFormWindow(const FormDecl& decl) {
  Catalogue(DeclaredWindow{.form = &decl});
  RegisterWindowProcedure(decl.procedure,
                          [&decl](WindowContext& context) -> QWidget* { return OpenFormWindow(context, decl); });
}

}  // namespace kel
