#include "framework/list_window.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/dictionary/handles.h"
#include "framework/list_view.h"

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
  panel_->button_row()->addSpacing(12);
  panel_->button_row()->addWidget(close_);
  SetDesignedSize(decl.width, decl.height);
  panel_->SetSelectMode(decl.picker && request() == kRequestSelect);
  panel_->SetUpdatesOffered(request() != kRequestView);
  InContext([&] {
    dict::FileHandle& file = dict::File(decl.table);
    buffer_at_open_.assign(file.Buffer(), file.Buffer() + file.record_size());
  });
  connect(close_, &QPushButton::clicked, this, [this] { CloseWindow(); });
  setFocusProxy(panel_);
}

void ListWindow::Choose() {
  if (!panel_->Current()) return;
  InContext([&] { dict::File(panel_->decl().table).TakeRow(*panel_->Current()); });
  Finish(kResponseCompleted);
}

bool ListWindow::CloseBox() {
  if (panel_->select_mode()) {
    dict::FileHandle& file = dict::File(panel_->decl().table);
    std::copy(buffer_at_open_.begin(), buffer_at_open_.end(), file.Buffer());
  }
  return Window::CloseBox();
}

}  // namespace kel
