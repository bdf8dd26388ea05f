// The list machinery of a declaration (window_decl.h): the sheet of tabs
// that choose the sort order, the paged list with its columns, the
// locators, the range limit, the filters, and the buttons "&Выбрать",
// "&Добавить", "&Изменить" and "&Удалить". A list window holds one; a
// record form holds one per child list.
//
// The panel shows and reads; what insert, change, delete and select do is
// the window's (it connects to the request signals). The keys: Insert
// asks for an insert, Ctrl+Enter and a double click for a change (a double
// click, and Enter, select in select mode), Delete for a delete; printable
// characters go to the tab's locator and Backspace shortens a filter
// locator's search text.
//
// Step locator: a typed character reads the list from the first record
// whose locator field is at or after it. Filter locator: typed text (at
// most 39 characters) lists only the records whose field begins with it
// (read from that text on, to the first that does not) or contains it
// anywhere; the text shows in the search display when the window has one.
//
// Filters compile once per tab, against the table's fields and the
// variables of the window (its own bindings): a list reads them anew at
// every read, so a pick that sets the window's `numg` shows at the next
// re-read of that window's list and of no other.
//
// The declaration's own buttons (ListButtonDecl) call their window and read
// the list again when it returns; a button's filter goes on the current tab
// at each of its events. A list whose range follows another list (SetMaster:
// the children of the record highlighted there) lists nothing while that
// list highlights nothing.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dictionary/table_store.h"
#include "framework/core/filter.h"
#include "framework/core/locator.h"
#include "framework/core/picture.h"
#include "framework/window_decl.h"

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTabBar;
class QTimer;

namespace kel {

class ListView;
class PagedListModel;
class Window;

class ListPanel : public QWidget {
  Q_OBJECT

 public:
  ListPanel(Window& window, const ListDecl& decl, QWidget* parent = nullptr);
  ~ListPanel() override;

  const ListDecl& decl() const { return decl_; }
  Window& window() const { return window_; }
  PagedListModel* model() const { return model_; }
  ListView* view() const { return view_; }
  QTabBar* tab_bar() const { return tabs_; }
  QLineEdit* search_display() const { return search_display_; }
  QPushButton* select_button() const { return select_; }
  QPushButton* insert_button() const { return insert_; }
  QPushButton* change_button() const { return change_; }
  QPushButton* delete_button() const { return delete_; }
  // The row of buttons under the list (a window adds its own to it).
  QHBoxLayout* button_row() const { return button_row_; }
  // The declaration's own buttons, in its order.
  const std::vector<QPushButton*>& extra_buttons() const { return extra_; }
  // What in the declaration could not be resolved (a field, key or picture
  // it names wrongly, a filter that does not compile); empty when nothing.
  const QString& problem() const { return problem_; }

  int tab() const { return tab_; }
  void SetTab(int tab);
  // The key of the current tab (its place in the table's key list).
  int key() const;

  // Reads the first page of the current order (the range taken afresh from
  // the parent record).
  void Reload();
  // Reads again, keeping the highlighted record where it stands on the
  // screen (F5 and "Обновить" of the list's context menu do it).
  void Refresh();
  // A list on screen follows its table: every `ms` milliseconds (0: never;
  // for every list made after the call) it reads the table file's change
  // count, and when another station (or another window) committed since
  // the list last read, it reads again as Refresh does. Not while its
  // window waits for a window it called, a message is open or a row is
  // edited in place.
  static void SetFollowInterval(int ms);
  static int follow_interval();
  // Change counts read by lists to know whether to read again (benchmarks
  // and tests).
  static uint64_t change_count_reads();
  // Reads around record `id` and highlights it.
  void ShowRecord(const dict::RecordId& id);
  int CurrentRow() const;
  const dict::Row* Current() const;
  void Select(int row);

  // Replaces a tab's filter expression; false with *error when it does not
  // compile (the tab keeps the one it had).
  bool SetFilter(int tab, const std::string& text, QString* error = nullptr);
  const SearchText& search() const { return search_; }
  // Typed characters and Backspace, as the list's keys give them.
  void Type(const QString& text);
  void Backspace();

  // Shows the window's variables the declaration shows, as they are now.
  void ShowValues();
  QLineEdit* shown_value(const std::string& binding) const {
    for (const Shown& s : shown_)
      if (binding == s.decl->binding) return s.edit;
    return nullptr;
  }

  // Select mode shows "&Выбрать"; without updates the insert, change and
  // delete buttons and keys do nothing.
  void SetSelectMode(bool on);
  bool select_mode() const { return select_mode_; }
  void SetUpdatesOffered(bool on);
  bool updates_offered() const { return updates_; }

  // The range's values from the parent record (the record buffer of the
  // parent table in the window's context), and the record buffer set up for
  // a new child (its link field set).
  dict::KeyRange Range() const;
  void SetLink(uint8_t* record) const;
  // The range's values come from the record highlighted in `master` instead
  // of the parent's record buffer.
  void SetMaster(ListPanel* master) { master_ = master; }
  ListPanel* master() const { return master_; }

 signals:
  void insertRequested();
  void changeRequested();
  void deleteRequested();
  void selectRequested();
  void currentChanged(int row);

 private:
  struct Shown {
    const ShownValueDecl* decl;
    Picture picture;
    QLineEdit* edit;
  };
  struct Tab {
    int key = -1;
    Locator locator = Locator::kNone;
    std::optional<FieldSlot> locator_slot;
    bool locator_leads = false;  // the locator field is the key's first field
    Filter filter;
    std::string filter_text;  // as compiled into `filter`
  };
  void Build();
  void ApplyOrder();
  void Problem(const QString& text);
  void BuildButtons();
  // Following a master that highlights nothing.
  bool NothingToList() const;
  // A button's filter on the current tab; the list read again.
  void PutButtonFilter(const ListButtonDecl& button);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void ShowTabButtons();
  // The table's change count, noted before each read of the rows.
  void NoteChangeCount();
  // A tick of the follow timer.
  void Follow();
  bool EditingRow() const;

  Window& window_;
  const ListDecl& decl_;
  std::vector<Tab> tab_state_;
  int tab_ = 0;
  SearchText search_;
  bool select_mode_ = false;
  bool updates_ = true;
  QString problem_;
  PagedListModel* model_ = nullptr;
  ListView* view_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QLineEdit* search_display_ = nullptr;
  QPushButton* select_ = nullptr;
  QPushButton* insert_ = nullptr;
  QPushButton* change_ = nullptr;
  QPushButton* delete_ = nullptr;
  QHBoxLayout* button_row_ = nullptr;
  std::vector<QPushButton*> extra_;
  std::vector<Shown> shown_;
  ListPanel* master_ = nullptr;
  std::unique_ptr<TableFields> fields_;
  QTimer* follow_ = nullptr;
  uint64_t seen_count_ = 0;
  bool seen_known_ = false;
};

}  // namespace kel
