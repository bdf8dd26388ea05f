/*
 * Lays one QLineEdit per listed column over a single row of the panel's view, each checked by its
 * column's picture validator. Begin fills the entries from a record, shows the editor over the row
 * and focuses a typable column. Place keeps the entries over their cells as the view scrolls or
 * its columns resize. Take writes the changed texts into a copy of the record and copies it back
 * only when every one stores and passes its range. End hides the editor. The event filter tracks
 * the column being typed into and turns Tab, Enter, Esc, Up and Down into focus moves and signals.
 */
#include "framework/row_editor.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolTip>

#include "app/dictionary/handles.h"
#include "framework/list_panel.h"
#include "framework/list_view.h"
#include "framework/paged_list_model.h"
#include "framework/picture_validator.h"

namespace kel {

// A child of the viewport, so the geometries Place sets are in the viewport coordinates that
// rowViewportPosition and columnViewportPosition answer.
RowEditor::RowEditor(ListPanel& panel) : QWidget(panel.view()->viewport()), panel_(panel) {
  setObjectName(QStringLiteral("?ROWEDITOR"));
  const TableDecl& table = dict::Decl(panel.decl().table);
  for (const ColumnDecl& c : panel.decl().columns) {
    const int index = table.FieldIndex(c.field);
    auto picture = Picture::Parse(c.picture);
    // A column whose field is not found (index 0 or below) or whose picture does not parse gets no
    // entry.
    if (index <= 0 || !picture) continue;  // the list reports it
    Cell cell;
    cell.decl = &c;
    cell.slot = SlotOf(table.fields[size_t(index)]);
    if (*c.clears) {
      const int cleared = table.FieldIndex(c.clears);
      // The field to clear is resolved once here; an unknown field name leaves clears empty, so
      // Take clears nothing for that column.
      if (cleared > 0) cell.clears = SlotOf(table.fields[size_t(cleared)]);
    }
    cell.edit = new QLineEdit(this);
    cell.edit->setObjectName(QStringLiteral("?EDIT:") + QString::fromUtf8(c.field));
    cell.edit->setFrame(false);
    // Named by its column's header for assistive technology.
    cell.edit->setAccessibleName(*c.group ? QString::fromUtf8(c.group) + QStringLiteral(": ") + QString::fromUtf8(c.header)
                                          : QString::fromUtf8(c.header));
    cell.validator = AttachPicture(cell.edit, *picture, cell.slot);
    // Set after AttachPicture so that it overrides the alignment set there: only text pictures are
    // left-aligned.
    cell.edit->setAlignment(picture->kind() == Picture::Kind::kText ? Qt::AlignLeft | Qt::AlignVCenter
                                                                    : Qt::AlignRight | Qt::AlignVCenter);
    if (c.read_only) {
      cell.edit->setReadOnly(true);
      // Read-only entries take no focus, so neither clicks nor Tab land in them; their base colour
      // is set to the window colour.
      cell.edit->setFocusPolicy(Qt::NoFocus);
      QPalette p = cell.edit->palette();
      p.setColor(QPalette::Base, p.color(QPalette::Window));
      cell.edit->setPalette(p);
    }
    // Lets eventFilter see the entry's focus and key events before the entry does.
    cell.edit->installEventFilter(this);
    // A text that stands but will never be stored ("7.5" in the tonnes)
    // says so as soon as it is typed.
    connect(cell.edit, &QLineEdit::textEdited, this, [this, edit = cell.edit, v = cell.validator](const QString& text) {
      const QString refusal = v->Refusal(text);
      // Kept in message_ so that message() reports the refusal; an empty refusal clears it and
      // hides the tooltip.
      message_ = refusal;
      if (refusal.isEmpty()) QToolTip::hideText();
      else QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), refusal, edit);
    });
    cells_.push_back(cell);
  }
  setAutoFillBackground(true);
  // Hidden until Begin; Place does nothing while the editor is hidden.
  hide();
  // The entries follow the cells when the list scrolls sideways or a
  // column is resized.
  connect(panel.view()->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { Place(); });
  connect(panel.view()->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { Place(); });
}

QLineEdit* RowEditor::edit(int column) const {
  return column >= 0 && size_t(column) < cells_.size() ? cells_[size_t(column)].edit : nullptr;
}

void RowEditor::Begin(int row, const uint8_t* record, int column) {
  row_ = row;
  message_.clear();
  Show(record);
  show();
  raise();
  Place();
  // Stepping from column minus one finds the first typable column at or after column. For example,
  // with column 0 read-only and column 1 typable, Begin with column 0 focuses column 1.
  Focus(Step(std::clamp(column, 0, int(cells_.size()) - 1) - 1, 1));
}

void RowEditor::Show(const uint8_t* record) {
  for (Cell& c : cells_) {
    c.edit->setText(c.validator->Text(record));
    // Shows the start of a text longer than its entry.
    c.edit->setCursorPosition(0);
  }
}

void RowEditor::Place() {
  if (!isVisible()) return;
  ListView* view = panel_.view();
  // A row of -1, or one outside the model, places the editor over row 0.
  const int row = row_ >= 0 && row_ < view->model()->rowCount() ? row_ : 0;
  const int y = view->model()->rowCount() > 0 ? view->rowViewportPosition(row) : 0;
  const int height = view->verticalHeader()->defaultSectionSize();
  setGeometry(0, y, view->viewport()->width(), height);
  for (size_t i = 0; i < cells_.size(); ++i)
    cells_[i].edit->setGeometry(view->columnViewportPosition(int(i)), 0, view->columnWidth(int(i)), height);
}

// Walks from from+step in the step's direction to the first column that is not read-only. With
// none, it stays on from when that is a valid column, else answers 0. For example, with three
// columns, Tab from column 2 finds none and stays on 2, so focus does not wrap.
int RowEditor::Step(int from, int step) const {
  const int n = int(cells_.size());
  for (int i = from + step; i >= 0 && i < n; i += step)
    if (!cells_[size_t(i)].decl->read_only) return i;
  return from >= 0 && from < n ? from : 0;
}

void RowEditor::Focus(int column) {
  if (cells_.empty()) return;
  column_ = column;
  // Scrolls the cell into view first. Place follows because a vertical scroll moves the row, and
  // only horizontal scrolling is connected to Place.
  panel_.view()->scrollTo(panel_.view()->model()->index(std::max(row_, 0), column),
                          QAbstractItemView::EnsureVisible);
  Place();
  QLineEdit* e = cells_[size_t(column)].edit;
  e->setFocus();
  e->selectAll();
}

bool RowEditor::Take(uint8_t* record) {
  const size_t size = dict::File(panel_.decl().table).record_size();
  // Works on a copy of the record, so a refused column leaves the caller's record untouched.
  dict::RecordImage taken(record, record + size);
  for (size_t i = 0; i < cells_.size(); ++i) {
    Cell& c = cells_[i];
    if (c.decl->read_only) continue;
    // A text as shown keeps the stored value exactly.
    if (c.edit->text() == c.validator->Text(taken.data())) continue;
    QString message;
    bool stored = c.validator->StoreText(c.edit->text(), taken.data(), &message);
    // The range is checked only when high exceeds low, so a column with equal bounds has no range.
    // The check applies to the value as StoreText stored it, scaled by the field's places.
    if (stored && c.decl->high > c.decl->low) {
      message = RangeRefusal(GetNumber(c.slot, taken.data()), c.decl->low, c.decl->high, c.slot.places);
      stored = message.isEmpty();
    }
    if (!stored) {
      message_ = message;
      Focus(int(i));
      QToolTip::showText(c.edit->mapToGlobal(QPoint(0, c.edit->height())), message, c.edit);
      return false;
    }
    // The other field is blanked only after this column's value changed and stored.
    if (c.clears) ClearField(*c.clears, taken.data());
  }
  // Reached only when every typable column stored and passed its range.
  std::copy(taken.begin(), taken.end(), record);
  message_.clear();
  return true;
}

void RowEditor::End() {
  hide();
  message_.clear();
  // Gives the keyboard back to the list.
  panel_.view()->setFocus();
}

bool RowEditor::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::FocusIn && event->type() != QEvent::KeyPress)
    return QWidget::eventFilter(watched, event);
  // The column is the one being typed into.
  for (size_t i = 0; i < cells_.size(); ++i)
    if (cells_[i].edit == watched) column_ = int(i);
  // Focus events only update column_ and then pass on.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Handled keys return true, so the entry never sees them.
  switch (key->key()) {
    case Qt::Key_Tab: Focus(Step(column_, 1)); return true;
    case Qt::Key_Backtab: Focus(Step(column_, -1)); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: emit saveRequested(0); return true;
    case Qt::Key_Escape: emit abandonRequested(); return true;
    case Qt::Key_Down: emit saveRequested(1); return true;
    case Qt::Key_Up: emit saveRequested(-1); return true;
    default: return QWidget::eventFilter(watched, event);
  }
}

}  // namespace kel
