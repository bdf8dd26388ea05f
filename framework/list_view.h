// The table view of a paged list: asks its model for another page as the
// user scrolls or moves towards either edge of the rows it holds, keeps its
// place when rows are put or dropped above, and turns the list's keys into
// signals (Insert, Ctrl+Enter, Delete, Enter, double click, typed
// characters and Backspace for the locators, Ctrl+PgDn and Ctrl+PgUp for
// the next and the previous tab). Ctrl+Home and Ctrl+End read the first and
// the last page.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>
#include <vector>

namespace kel {

class PagedListModel;

class ListView : public QTableView {
  Q_OBJECT

 public:
  ListView(PagedListModel* model, QWidget* parent = nullptr);

  PagedListModel* paged() const { return model_; }
  // The highlighted row, -1 when none.
  int CurrentRow() const;
  void SelectRow(int row);
  // The row shown at the top, and showing `row` at the top as far as the
  // rows allow (the rows shown move as on a scroll).
  int TopRow() const;
  void SetTopRow(int row);
  // Column widths and indents in pixels.
  void SetColumnLayout(const std::vector<int>& widths, const std::vector<int>& indents);

 signals:
  void insertKey();
  void changeKey();   // Ctrl+Enter
  void deleteKey();
  void enterKey();
  void rowActivated(int row);  // double click
  void typed(const QString& text);
  void backspace();
  void currentRowChanged(int row);
  void tabStep(int step);  // Ctrl+PgDn (+1), Ctrl+PgUp (-1)

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  // Rows that make up one screen.
  int VisibleRows() const;
  void OnScroll(int value);
  void OnPrepended(int count);
  void OnDroppedAtTop(int count);

  PagedListModel* model_;
  bool fetching_ = false;
};

// Draws a column's values with its indent from the aligned edge.
class IndentDelegate : public QStyledItemDelegate {
 public:
  explicit IndentDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  void SetIndents(std::vector<int> indents) { indents_ = std::move(indents); }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::vector<int> indents_;
};

}  // namespace kel
