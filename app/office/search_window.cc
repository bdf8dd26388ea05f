/*
 * Builds the search window and wires it together. Typing restarts a single-shot pause timer, and
 * its timeout, or Enter, runs SearchNow. SearchNow asks the SearchSession for matches inside the
 * window's context and keeps them in result_. Show rebuilds the tree from result_, and each hit
 * row carries its index into result_.hits, so Choose can emit recordChosen with that hit. The
 * session lives from construction until the window closes, or until destruction if it never
 * closed. The free functions open the window, map a hit to its list procedure and register the
 * office windows with the window starter.
 */
#include "app/office/search_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/office/report_window.h"
#include "framework/list_panel.h"
#include "framework/list_window.h"
#include "framework/window_starter.h"

namespace kel::office {
namespace {

// Only hit rows get this role on column 0; group and overflow rows lack it, so Choose sees an
// invalid QVariant for them and does nothing.
constexpr int kHitRole = Qt::UserRole;  // index into result_.hits
// Each edit restarts the timer, so a burst of keystrokes leads to one search, 250 ms after the
// last key.
constexpr int kPauseMs = 250;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SearchWindow::SearchWindow(WindowContext& context, QWidget* parent) : Window(context, kProcedure, parent) {
  setWindowTitle(QString::fromUtf8("Поиск"));
  // The session is made inside the window's context, so the tables it opens belong to that
  // context; session_ok reports whether they opened.
  InContext([this] { session_ = std::make_unique<SearchSession>(); });

  box_ = new QLineEdit(this);
  box_->setPlaceholderText(QString::fromUtf8("Часть названия, имени водителя, модели или номер"));
  box_->setClearButtonEnabled(true);
  auto* prompt = new QLabel(QString::fromUtf8("&Найти:"), this);
  prompt->setBuddy(box_);
  hits_ = new QTreeWidget(this);
  hits_->setColumnCount(4);
  hits_->setHeaderLabels({QString::fromUtf8("Найдено"), QString::fromUtf8("Ид.№"), QString::fromUtf8("Совпало"),
                          QString::fromUtf8("Подробности")});
  hits_->setRootIsDecorated(true);
  hits_->setUniformRowHeights(true);
  // Column 0 keeps a width the user can drag; Show sizes the middle columns to their contents.
  hits_->header()->setSectionResizeMode(0, QHeaderView::Interactive);
  hits_->header()->resizeSection(0, 260);
  status_ = new QLabel(this);
  status_->setWordWrap(true);

  auto* top = new QHBoxLayout();
  top->addWidget(prompt);
  top->addWidget(box_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(hits_, 1);
  layout->addWidget(status_);
  SetDesignedSize(320, 200);

  // Single-shot, so one pause gives exactly one SearchNow call.
  pause_.setSingleShot(true);
  pause_.setInterval(kPauseMs);
  connect(&pause_, &QTimer::timeout, this, [this] { SearchNow(); });
  connect(box_, &QLineEdit::textEdited, this, [this] { pause_.start(); });
  connect(box_, &QLineEdit::returnPressed, this, [this] {
    // A pending timeout is cancelled so the same text is not searched a second time after Enter.
    pause_.stop();
    SearchNow();
  });
  connect(hits_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { Choose(item); });
  // Its tables are let go when it closes, while its context still lives
  // (the context ends with the window, before the window's destructor).
  connect(this, &Window::closed, this, [this] { InContext([this] { session_.reset(); }); });
  status_->setText(QString::fromUtf8("Введите текст для поиска: часть названия, имени или номер."));
  box_->setFocus();
}

SearchWindow::~SearchWindow() {
  // Normally gone already (closed); a window destroyed unclosed lets go here.
  if (session_) InContext([this] { session_.reset(); });
}

void SearchWindow::SetText(const QString& text) { box_->setText(text); }

bool SearchWindow::SearchNow() {
  // After close the session is gone, and searching would touch tables that are no longer open.
  if (!session_) return false;  // closed
  std::string message;
  int rc = -1;
  // The first search of a window reads every name: that can take a moment.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Find fills result_ in place and returns 0 on success; on any other code, message holds the
  // text the status line shows.
  InContext([&] { rc = session_->Find(box_->text().toStdString(), &result_, &message); });
  QApplication::restoreOverrideCursor();
  // On failure the old hits are dropped too, so the tree never lists results for text other than
  // what the status line is about.
  if (rc != 0) {
    result_ = SearchResult();
    hits_->clear();
    status_->setText(Q(message));
    return false;
  }
  Show();
  return true;
}

void SearchWindow::Show() {
  hits_->clear();
  for (int k = 0; k < kSearchKinds; ++k) {
    const uint64_t found = result_.found[size_t(k)];
    // Kinds with no matches get no group at all, so the tree never holds an empty heading.
    if (found == 0) continue;
    auto* group = new QTreeWidgetItem(hits_, {QString::fromUtf8("%1 (%2)").arg(QString::fromUtf8(SearchKindTitle(SearchKind(k)))).arg(found)});
    QFont bold = group->font(0);
    bold.setBold(true);
    group->setFont(0, bold);
    group->setFirstColumnSpanned(true);
    size_t listed = 0;
    for (size_t i = 0; i < result_.hits.size(); ++i) {
      const SearchHit& h = result_.hits[i];
      // Hits of every kind share one vector, and each group picks out its own by scanning the
      // whole vector.
      if (int(h.kind) != k) continue;
      auto* item = new QTreeWidgetItem(group, {h.title.empty() ? QString::fromUtf8("(без имени)") : Q(h.title),
                                               QString::number(h.number), Q(h.matched), Q(h.detail)});
      // The row keeps the hit's position in result_.hits; Choose reads it back and checks it
      // against the current vector size.
      item->setData(0, kHitRole, qulonglong(i));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      ++listed;
    }
    // found counts every match while result_.hits may hold fewer; for example, found 57 with 50
    // listed adds a row naming the 7 left over.
    if (listed < found) {
      auto* more = new QTreeWidgetItem(
          group, {QString::fromUtf8("… и ещё %1: уточните текст поиска").arg(found - listed)});
      // Enabled but not selectable, and it has no kHitRole data, so activating it opens nothing.
      more->setFlags(Qt::ItemIsEnabled);
      more->setFirstColumnSpanned(true);
    }
    group->setExpanded(true);
  }
  // Only columns 1 and 2 are resized: column 0 keeps its interactive width and the details column
  // is left as it is.
  for (int c = 1; c < hits_->columnCount() - 1; ++c) hits_->resizeColumnToContents(c);
  const uint64_t total = result_.total();
  status_->setText(total == 0 ? QString::fromUtf8("Ничего не найдено по «%1».").arg(box_->text().trimmed())
                              : QString::fromUtf8("Найдено: %1.").arg(total));
  // The first row under the first group becomes current, so Down from the box lands on it.
  if (QTreeWidgetItem* first = hits_->topLevelItemCount() ? hits_->topLevelItem(0)->child(0) : nullptr)
    hits_->setCurrentItem(first);
}

void SearchWindow::Choose(QTreeWidgetItem* item) {
  if (!item) return;
  const QVariant index = item->data(0, kHitRole);
  if (!index.isValid()) return;
  const size_t i = size_t(index.toULongLong());
  if (i < result_.hits.size()) emit recordChosen(result_.hits[i]);
}

void SearchWindow::keyPressEvent(QKeyEvent* event) {
  // Down from the box goes to the first record found.
  if (event->key() == Qt::Key_Down && box_->hasFocus() && hits_->topLevelItemCount() > 0) {
    hits_->setFocus();
    return;
  }
  Window::keyPressEvent(event);
}

SearchWindow* OpenSearchWindow(WindowContext& context) {
  auto* window = new SearchWindow(context);
  // Tables that failed to open end the window at once with a cancelled response, and the caller
  // gets null.
  if (!window->session_ok()) {
    window->Finish(kResponseCancelled);
    return nullptr;
  }
  return window;
}

const char* ListProcedureOf(const SearchHit& hit) {
  switch (hit.kind) {
    case SearchKind::kCity: return "Browsegorod";
    case SearchKind::kCustomer: return "Browseklientnumg";
    case SearchKind::kCarrier: return "Perevozshiki";
    case SearchKind::kTransport: return "Transport";
    // An archived order opens in the archive list, any other order in the current-orders list.
    case SearchKind::kOrder: return hit.archived ? "Archiv" : "Zayavka";
  }
  // Reached only for a kind value outside the enumerators listed above.
  return "";
}

bool OpenHit(QMdiArea* area, const SearchHit& hit) {
  QMdiSubWindow* child = StartWindow(area, ListProcedureOf(hit), 25000);
  if (!child) return false;
  // The window's own list (not a detail list below it) is read around the
  // record.
  if (auto* list = qobject_cast<ListWindow*>(child->widget()))
    list->InContext([&] { list->panel()->ShowRecord(hit.id); });
  // True once the subwindow exists, even when its widget is not a ListWindow and no record was
  // shown.
  return true;
}

void RegisterOfficeWindows() {
  RegisterWindowProcedure(ReportWindow::kProcedure, [](WindowContext& c) -> QWidget* { return OpenReportWindow(c); });
  RegisterWindowProcedure(SearchWindow::kProcedure, [](WindowContext& c) -> QWidget* {
    SearchWindow* window = OpenSearchWindow(c);
    if (!window) return nullptr;
    // A chosen record opens in its list window, beside the search.
    QObject::connect(window, &SearchWindow::recordChosen, window, [window](const SearchHit& hit) {
      // The search window sits inside its subwindow, so the walk climbs parents until it meets the
      // MDI area; with no area above it, the choice is ignored.
      for (QWidget* w = window->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QMdiArea*>(w)) {
          OpenHit(area, hit);
          return;
        }
      }
    });
    return window;
  });
}

}  // namespace kel::office
