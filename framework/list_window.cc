/*
 * Builds a list window from its declaration: a master ListPanel, a close button, and optionally a
 * detail ListPanel on a tab sheet. The detail reloads when the master's current record changes,
 * when its rows are reset, or when its view takes focus. The constructor copies the table's record
 * buffer; in select mode, CloseBox writes that copy back. Choose instead takes the highlighted
 * row, copies the declared pick values into the caller's bindings and finishes. Table access runs
 * inside InContext.
 */
#include "framework/list_window.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/dictionary/handles.h"
#include "framework/core/error_reporter.h"
#include "framework/list_view.h"
#include "framework/paged_list_model.h"

namespace kel {

ListWindow::ListWindow(WindowContext& context, const ListDecl& decl, QWidget* parent)
    : Window(context, decl.procedure, parent) {
  setWindowTitle(QString::fromUtf8(decl.caption));
  panel_ = new ListPanel(*this, decl, this);
  close_ = new QPushButton(QStringLiteral("Закрыть"), this);
  close_->setObjectName(QStringLiteral("?CLOSE"));
  close_->setAutoDefault(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panel_, 1);
  // With a detail list, the close button sits on its own row under the sheet; without one, it ends
  // the panel's button row.
  if (decl.detail) {
    auto* sheet = new QTabWidget(this);
    sheet->setObjectName(QStringLiteral("?DETAILSHEET"));
    auto* page = new QWidget(sheet);
    auto* page_layout = new QVBoxLayout(page);
    detail_ = new ListPanel(*this, *decl.detail, page);
    detail_->SetMaster(panel_);
    page_layout->addWidget(detail_);
    sheet->addTab(page, QString::fromUtf8(decl.detail_tab));
    layout->addWidget(sheet, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close_);
    layout->addLayout(bottom);
    // The children follow the highlighted record, and are read again
    // whenever the first list gets the focus.
    Connect(panel_, &ListPanel::currentChanged, [this] { detail_->Reload(); });
    // A first list read again with no record to highlight changes no
    // current row: the children go with its rows.
    Connect(panel_->model(), &QAbstractItemModel::modelReset, [this] { detail_->Reload(); });
    panel_->view()->installEventFilter(this);
  } else {
    panel_->button_row()->addSpacing(12);
    panel_->button_row()->addWidget(close_);
  }
  SetDesignedSize(decl.width, decl.height);
  // Select mode is set only for a picker opened to select. Updates are offered unless the window
  // was opened to view.
  panel_->SetSelectMode(decl.picker && request() == kRequestSelect);
  panel_->SetUpdatesOffered(request() != kRequestView);
  // The copy is taken in this window's context, so it is this window's buffer of the table.
  InContext([&] {
    dict::FileHandle& file = dict::File(decl.table);
    buffer_at_open_.assign(file.Buffer(), file.Buffer() + file.record_size());
  });
  connect(close_, &QPushButton::clicked, this, [this] { CloseWindow(); });
  setFocusProxy(panel_);
}

void ListWindow::Choose() {
  if (!panel_->Current()) return;
  bool taken = true;
  InContext([&] {
    const ListDecl& decl = panel_->decl();
    dict::Row row = *panel_->Current();
    if (decl.pick_fresh) {
      // What is taken is what is stored now, and the user saw it.
      dict::Row fresh;
      dict::StoredTable* stored = dict::File(decl.table).Stored();
      // A missing stored table counts as kStoreNoFile and is reported as a gone record. Any
      // failure or change refreshes the list and leaves the window open.
      const int rc = stored ? stored->Get(row.id, panel_->key(), &fresh) : int(dict::kStoreNoFile);
      if (rc != dict::kStoreOk || fresh.record != row.record) {
        if (ErrorReporter* r = ErrorReporter::Shared())
          r->Show(rc == dict::kStoreOk ? MessageId::kPickedRecordChanged : MessageId::kPickedRecordGone);
        panel_->Refresh();
        taken = false;
        return;
      }
    }
    dict::File(decl.table).TakeRow(row);
    // The values the caller asked for go to its own variables only.
    if (Window* to = caller()) {
      const TableDecl& table = dict::Decl(decl.table);
      for (const PickDecl& pick : decl.on_pick) {
        const int field = table.FieldIndex(pick.field);
        // Only field indexes above 0 are copied.
        if (field > 0) to->bindings().SetFromField(pick.binding, SlotOf(table.fields[size_t(field)]),
                                                   row.record.data());
      }
    }
  });
  if (taken) Finish(kResponseCompleted);
}

QWidget* ListWindow::KeyboardHome() {
  // Highlights the first row when rows exist but none is current.
  if (panel_->CurrentRow() < 0 && panel_->model()->count() > 0) InContext([&] { panel_->Select(0); });
  return panel_->view();
}

bool ListWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only focus entering the master view reloads the detail; every event is still passed on.
  if (detail_ && watched == panel_->view() && event->type() == QEvent::FocusIn)
    InContext([&] { detail_->Reload(); });
  return Window::eventFilter(watched, event);
}

bool ListWindow::CloseBox() {
  if (panel_->select_mode()) {
    dict::FileHandle& file = dict::File(panel_->decl().table);
    std::copy(buffer_at_open_.begin(), buffer_at_open_.end(), file.Buffer());
  }
  return Window::CloseBox();
}

}  // namespace kel
