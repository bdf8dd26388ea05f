// The search window ("Поиск"): one box, and what it finds in cities,
// customers, carrier firms, transport units and orders, kind by kind with
// the number found, as the user types (after a short pause) or at Enter.
// An empty box says what to type instead of searching. Choosing a found
// record (double click or Enter on it) hands it to whoever opens records
// in their windows (`recordChosen`).
//
// It runs in a window context of its own like the lists; the five tables
// are open while it is (SearchSession).
#pragma once

#include <QTimer>
#include <memory>

#include "app/office/search.h"
#include "framework/window.h"

class QLabel;
class QMdiArea;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace kel::office {

class SearchWindow : public Window {
  Q_OBJECT

 public:
  static constexpr const char* kProcedure = "Poisk";
  SearchWindow(WindowContext& context, QWidget* parent = nullptr);
  ~SearchWindow() override;

  // Searches for the box's text now; false when nothing was searched (an
  // empty text, a failed read: the status line says why).
  bool SearchNow();
  void SetText(const QString& text);

  const SearchResult& result() const { return result_; }
  QLineEdit* box() const { return box_; }
  QTreeWidget* hits() const { return hits_; }
  QLabel* status() const { return status_; }
  bool session_ok() const { return session_ && session_->ok(); }

 signals:
  // A found record chosen: its kind, its table's record id and number.
  void recordChosen(const kel::office::SearchHit& hit);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Show();
  void Choose(QTreeWidgetItem* item);

  QLineEdit* box_;
  QTreeWidget* hits_;
  QLabel* status_;
  QTimer pause_;
  std::unique_ptr<SearchSession> session_;
  SearchResult result_;
};

// Builds the window in `context` with its tables opened; null when one
// could not be opened (its handle has told why).
SearchWindow* OpenSearchWindow(WindowContext& context);

// The list window that shows a found record: the register of its kind, the
// current orders or the archive.
const char* ListProcedureOf(const SearchHit& hit);
// Starts that window in `area` with the record highlighted; false when the
// window could not be started.
bool OpenHit(QMdiArea* area, const SearchHit& hit);

// Registers the office windows ("Otchet", "Poisk") with the window
// starter, so that the frame's menu can start them by name.
void RegisterOfficeWindows();

}  // namespace kel::office

Q_DECLARE_METATYPE(kel::office::SearchHit)
