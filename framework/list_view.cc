/*
 * Shows a PagedListModel as a single-selection table of fixed-height rows and keeps the model's
 * window of rows moving with the user. Scrolling and key moves near either edge of the held rows
 * call FetchAfter or FetchBefore. The model's rowsPrepended and rowsDroppedAtTop signals shift the
 * scroll bar by the same count, so the same records stay on screen, and fetching_ keeps those
 * shifts from starting further reads. Keys and double clicks become signals for the owning window,
 * the header draws a two-line group title, and the delegate indents cell text.
 */
#include "framework/list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>

#include "framework/paged_list_model.h"

namespace kel {
namespace {

// A header whose grouped columns ("Адрес\nюридический") show the group's
// title once, across all of the neighbouring columns under it, above each
// column's own header; a column without a group keeps the whole height.
class GroupHeader : public QHeaderView {
 public:
  explicit GroupHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) { setSectionsClickable(true); }

 protected:
  // A grouped column paints in two halves. The top half draws the group's title across the
  // viewport span of the whole run of adjacent same-group columns, clipped to this column, so the
  // pieces join into one title; the bottom half draws the text after the newline. With headers
  // "A\nx" and "A\ny" side by side, both paint "A" over their joint width, then "x" or "y" below.
  void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
    const QString group = GroupOf(logical);
    if (group.isEmpty() || !rect.isValid()) {
      QHeaderView::paintSection(painter, rect, logical);
      return;
    }
    const QString text = model()->headerData(logical, Qt::Horizontal).toString();
    const QString own = text.mid(text.indexOf('\n') + 1);
    // The run is found in visual order, not logical order.
    int first = visualIndex(logical), last = first;
    while (first > 0 && GroupOf(logicalIndex(first - 1)) == group) --first;
    while (last + 1 < count() && GroupOf(logicalIndex(last + 1)) == group) ++last;
    const int left = sectionViewportPosition(logicalIndex(first));
    const int right = sectionViewportPosition(logicalIndex(last)) + sectionSize(logicalIndex(last));
    const int half = rect.height() / 2;
    // Each column paints its own piece of the group's title.
    painter->save();
    painter->setClipRect(QRect(rect.left(), rect.top(), rect.width(), half), Qt::IntersectClip);
    PaintPart(painter, QRect(left, rect.top(), right - left, half), group, Qt::AlignCenter, logical);
    painter->restore();
    painter->save();
    const QRect bottom(rect.left(), rect.top() + half, rect.width(), rect.height() - half);
    painter->setClipRect(bottom, Qt::IntersectClip);
    const QVariant align = model()->headerData(logical, Qt::Horizontal, Qt::TextAlignmentRole);
    PaintPart(painter, bottom, own, align.isValid() ? Qt::Alignment(align.toInt()) : Qt::AlignCenter, logical);
    painter->restore();
  }

 private:
  // Empty for a negative section, no model, or a header without a newline; such a column paints
  // the default way.
  QString GroupOf(int logical) const {
    if (logical < 0 || !model()) return QString();
    const QString text = model()->headerData(logical, Qt::Horizontal).toString();
    const int cut = text.indexOf('\n');
    return cut < 0 ? QString() : text.left(cut);
  }
  void PaintPart(QPainter* painter, const QRect& r, const QString& text, Qt::Alignment align,
                 int logical) const {
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = r;
    opt.section = logical;
    opt.position = QStyleOptionHeader::Middle;
    opt.textAlignment = align;
    // Elided to the room the style leaves for the label, so a title too long
    // ends in "..." instead of being clipped at the label's edge.
    const int room = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this).width();
    // The width is clamped at 0, so a piece narrower than 4 pixels gets no text rather than a
    // negative width.
    opt.text = fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, std::min(r.width() - 4, room)));
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
  }
};

}  // namespace

// Per-item scrolling makes the scroll bar's value the index of the top row, which TopRow,
// SetTopRow and OnScroll rely on.
ListView::ListView(PagedListModel* model, QWidget* parent) : QTableView(parent), model_(model) {
  setHorizontalHeader(new GroupHeader(this));
  setModel(model);
  setObjectName(QStringLiteral("?BROWSE"));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setAlternatingRowColors(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setStretchLastSection(false);
  // SetColumnLayout casts the delegate back to IndentDelegate, so it must stay one.
  setItemDelegate(new IndentDelegate(this));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ListView::OnScroll);
  connect(model, &PagedListModel::rowsPrepended, this, &ListView::OnPrepended);
  connect(model, &PagedListModel::rowsDroppedAtTop, this, &ListView::OnDroppedAtTop);
}

void ListView::SetColumnLayout(const std::vector<int>& widths, const std::vector<int>& indents) {
  for (size_t i = 0; i < widths.size(); ++i) setColumnWidth(int(i), widths[i]);
  static_cast<IndentDelegate*>(itemDelegate())->SetIndents(indents);
  // Two-line headers for the columns under a group.
  horizontalHeader()->setMinimumHeight(fontMetrics().height() * 2 + 6);
}

int ListView::CurrentRow() const {
  QModelIndex i = currentIndex();
  return i.isValid() ? i.row() : -1;
}

void ListView::SelectRow(int row) {
  // Any row outside 0..count-1, including -1, clears the current index.
  if (row < 0 || row >= model_->count()) {
    setCurrentIndex(QModelIndex());
    return;
  }
  // Bringing a row into view near an edge of the rows held reads the page
  // beyond that edge, and a page read above moves every row down: no page
  // is read while the row is made current, highlighted and shown (a row
  // number taken before would then highlight another record), and the
  // page the new place calls for is read after, the highlight moving with
  // its record.
  const bool was = fetching_;
  fetching_ = true;
  QModelIndex i = model_->index(row, 0);
  setCurrentIndex(i);
  selectRow(row);
  scrollTo(i, QAbstractItemView::EnsureVisible);
  fetching_ = was;
  // Only the outermost call reads, once the row is shown; a nested call leaves the read to its
  // caller.
  if (!was) OnScroll(verticalScrollBar()->value());
}

int ListView::TopRow() const { return verticalScrollBar()->value(); }

void ListView::SetTopRow(int row) { verticalScrollBar()->setValue(std::max(0, row)); }

// A 400-pixel viewport with 20-pixel rows gives 20; this is both the page step and the prefetch
// margin.
int ListView::VisibleRows() const {
  int h = verticalHeader()->defaultSectionSize();
  return std::max(1, viewport()->height() / std::max(1, h));
}

void ListView::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is masked so keypad Enter matches Enter.
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
    emit insertKey();
    return;
  }
  if (enter && mods == Qt::ControlModifier) {
    emit changeKey();
    return;
  }
  if (enter && mods == Qt::NoModifier) {
    emit enterKey();
    return;
  }
  if (key == Qt::Key_Delete && mods == Qt::NoModifier) {
    emit deleteKey();
    return;
  }
  if (key == Qt::Key_Backspace && mods == Qt::NoModifier) {
    emit backspace();
    return;
  }
  if ((key == Qt::Key_PageDown || key == Qt::Key_PageUp) && mods == Qt::ControlModifier) {
    emit tabStep(key == Qt::Key_PageDown ? 1 : -1);
    return;
  }
  if (key == Qt::Key_End && mods == Qt::ControlModifier) {
    model_->LoadLast();
    SelectRow(model_->count() - 1);
    return;
  }
  if (key == Qt::Key_Home && mods == Qt::ControlModifier) {
    model_->LoadFirst();
    SelectRow(0);
    return;
  }
  // A move that would reach the last or first held row reads a page before the default move, so
  // the move finds rows. With 160 rows, row 150 and 20 visible, PageDown tests 170 >= 159 and
  // fetches after. No current row (-1) never fetches before.
  const int row = CurrentRow();
  const int step = key == Qt::Key_PageDown || key == Qt::Key_PageUp ? VisibleRows() : 1;
  if ((key == Qt::Key_Down || key == Qt::Key_PageDown) && row + step >= model_->count() - 1) {
    model_->FetchAfter();
  } else if ((key == Qt::Key_Up || key == Qt::Key_PageUp) && row - step <= 0 && row >= 0) {
    model_->FetchBefore();
  }
  const QString text = event->text();
  // Printable text without Ctrl or Alt goes to the locator and does not move the row.
  if (!text.isEmpty() && text.at(0).isPrint() && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
    emit typed(text);
    return;
  }
  QTableView::keyPressEvent(event);
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event) {
  QModelIndex i = indexAt(event->position().toPoint());
  if (i.isValid()) {
    SelectRow(i.row());
    emit rowActivated(i.row());
    return;
  }
  QTableView::mouseDoubleClickEvent(event);
}

void ListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  emit currentRowChanged(current.isValid() ? current.row() : -1);
}

// With the top row as value and one screen as margin, it reads after when fewer than two screens
// of held rows lie below the top, and reads before when the top is within one screen of the first
// row. With 20 visible and 160 held, value 120 reads after and value 20 reads before.
void ListView::OnScroll(int value) {
  if (fetching_) return;
  fetching_ = true;
  const int margin = VisibleRows();
  if (value + 2 * margin >= model_->count() && !model_->at_end()) {
    model_->FetchAfter();
  } else if (value <= margin && !model_->at_start()) {
    model_->FetchBefore();
  }
  fetching_ = false;
}

void ListView::OnPrepended(int count) {
  // The rows shown stay where they were on the screen.
  updateGeometries();
  bool was = fetching_;
  fetching_ = true;
  // A top row of 3 with 40 rows prepended becomes 43, the same record.
  verticalScrollBar()->setValue(verticalScrollBar()->value() + count);
  fetching_ = was;
}

void ListView::OnDroppedAtTop(int count) {
  // A top row of 50 with 40 rows dropped becomes 10; the result is clamped at 0.
  updateGeometries();
  bool was = fetching_;
  fetching_ = true;
  verticalScrollBar()->setValue(std::max(0, verticalScrollBar()->value() - count));
  fetching_ = was;
}

// Columns past the indent list get 0. Right-aligned cells give up the indent at the right edge,
// centred cells are unchanged, and other cells move in from the left. An indent of 6 on a
// right-aligned column ends its text 6 pixels early.
void IndentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  QStyleOptionViewItem o(option);
  int indent = index.column() < int(indents_.size()) ? indents_[size_t(index.column())] : 0;
  const Qt::Alignment a = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
  if (a & Qt::AlignRight) o.rect.adjust(0, 0, -indent, 0);
  else if (!(a & Qt::AlignHCenter)) o.rect.adjust(indent, 0, 0, 0);
  QStyledItemDelegate::paint(painter, o, index);
}

}  // namespace kel
