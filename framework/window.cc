#include "framework/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <algorithm>

#include "framework/core/error_reporter.h"
#include "framework/dialog_units.h"
#include "framework/window_starter.h"

namespace kel {
namespace {

// The window whose CallWindow is building the called window now: the
// called window knows its caller from its construction on.
Window* g_calling = nullptr;

QMdiSubWindow* SubWindowOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) return sub;
  return nullptr;
}

// A widget of `window` that can take the keyboard now.
bool CanTakeKeyboard(const QWidget* window, const QWidget* w) {
  return w && window->isAncestorOf(w) && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus &&
         w->window() == window->window();
}

}  // namespace

Window::Window(WindowContext& context, std::string procedure, QWidget* parent)
    : QWidget(parent), context_(context), procedure_(std::move(procedure)) {
  setObjectName(QString::fromStdString(procedure_));
  if (g_calling && &g_calling->context() == &context_) {
    caller_ = g_calling;
    g_calling = nullptr;
  }
  WindowContexts::Scope scope(context_);
  if (ErrorReporter* r = ErrorReporter::Shared()) {
    r->PushName(procedure_);
    name_pushed_ = true;
  }
  request_ = context_.request();
  context_.set_request(kRequestNone);
  context_.set_response(kResponseNone);
}

Window::~Window() {
  for (const QPointer<Window>& w : called_)
    if (w) w->caller_ = nullptr;
  if (!announced_) Closing();
}

void Window::SetDesignedSize(int width_du, int height_du) {
  QSize size(DialogUnitsToPixelsX(width_du, font()), DialogUnitsToPixelsY(height_du, font()));
  setMinimumSize(size);
  resize(size);
}

QWidget* Window::KeyboardHome() {
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (CanTakeKeyboard(this, w) && (w->focusPolicy() & Qt::TabFocus)) return w;
  return nullptr;
}

void Window::TakeKeyboard() {
  if (finished_ || !isVisible() || !isEnabled()) return;
  if (std::any_of(called_.begin(), called_.end(), [](const QPointer<Window>& w) { return w && !w->finished(); }))
    return;
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window() && !isAncestorOf(modal))
    return;
  if (QMdiSubWindow* sub = SubWindowOf(this); sub && sub->mdiArea()) {
    if (sub->isMinimized()) sub->showNormal();
    if (sub->mdiArea()->activeSubWindow() != sub) sub->mdiArea()->setActiveSubWindow(sub);
  }
  if (!window()->isActiveWindow()) window()->activateWindow();
  // The widget remembered at a call or a dialog; else the one the window
  // has put its focus on (set while it was not yet active); else its home.
  QWidget* target = CanTakeKeyboard(this, keyboard_)       ? keyboard_.data()
                    : CanTakeKeyboard(this, focusWidget()) ? focusWidget()
                                                           : KeyboardHome();
  if (target && QApplication::focusWidget() != target) target->setFocus(Qt::OtherFocusReason);
}

bool Window::focusNextPrevChild(bool next) {
  // The widgets Tab stops at, in the order of the focus chain.
  std::vector<QWidget*> stops;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (isAncestorOf(w) && !w->focusProxy() && w->isVisibleTo(this) && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
      stops.push_back(w);
  if (stops.empty()) return QWidget::focusNextPrevChild(next);
  const size_t n = stops.size();
  const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
  size_t i;
  if (at == stops.end()) i = next ? 0 : n - 1;
  else i = (size_t(at - stops.begin()) + (next ? 1 : n - 1)) % n;
  stops[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void Window::TakeKeyboardSoon() {
  QPointer<Window> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->TakeKeyboard();
  });
}

void Window::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  TakeKeyboard();
  TakeKeyboardSoon();
}

bool Window::event(QEvent* event) {
  if (event->type() == QEvent::ChildPolished) {
    // A dialog of the window (a print preview, the export's file dialog and
    // progress): the keyboard comes back here when it is hidden. It is
    // polished as it is first shown, while the keyboard is still here.
    auto* dialog = qobject_cast<QDialog*>(static_cast<QChildEvent*>(event)->child());
    if (dialog && !dialog->property("kelKeyboardBack").toBool()) {
      dialog->setProperty("kelKeyboardBack", true);
      dialog->installEventFilter(this);
      if (QWidget* focus = QApplication::focusWidget(); CanTakeKeyboard(this, focus)) keyboard_ = focus;
    }
  }
  return QWidget::event(event);
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && qobject_cast<QDialog*>(watched) &&
      static_cast<QWidget*>(watched)->isWindow())
    TakeKeyboardSoon();
  return QWidget::eventFilter(watched, event);
}

void Window::Finish(uint8_t response) {
  if (finished_) return;
  response_ = response;
  finished_ = true;
  if (!isVisible() && !SubWindowOf(this)) {
    // A window that never showed (a delete request) just goes.
    Closing();
    deleteLater();
    return;
  }
  if (QMdiSubWindow* sub = SubWindowOf(this)) sub->close();
  else close();
}

void Window::CloseWindow() {
  if (QMdiSubWindow* sub = SubWindowOf(this)) sub->close();
  else close();
}

bool Window::CloseBox() {
  response_ = kResponseCancelled;
  return true;
}

void Window::closeEvent(QCloseEvent* event) {
  if (!finished_) {
    // The windows it called close first, each as its close box would.
    for (const QPointer<Window>& w : std::vector<QPointer<Window>>(called_)) {
      if (!w) continue;
      if (QMdiSubWindow* sub = SubWindowOf(w)) sub->close();
      else w->close();
    }
    bool open = std::any_of(called_.begin(), called_.end(),
                            [](const QPointer<Window>& w) { return w && !w->finished(); });
    if (open) {
      event->ignore();
      return;
    }
    bool closes = false;
    {
      WindowContexts::Scope scope(context_);
      closes = CloseBox();
    }
    if (!closes) {
      event->ignore();
      return;
    }
    finished_ = true;
  }
  Closing();
  event->accept();
}

void Window::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    CloseWindow();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Window::Closing() {
  if (announced_) return;
  announced_ = true;
  {
    WindowContexts::Scope scope(context_);
    if (name_pushed_)
      if (ErrorReporter* r = ErrorReporter::Shared()) r->PopName();
    context_.set_response(response_);
  }
  emit closed(response_);
}

Window* CallWindow(Window* caller, const std::string& procedure, uint8_t request,
                   std::function<void(uint8_t response)> done) {
  WindowContext& context = caller->context();
  QWidget* widget = nullptr;
  if (const WindowFactory* factory = FindWindowProcedure(procedure)) {
    WindowContexts::Scope scope(context);
    context.set_request(request);
    g_calling = caller;
    widget = (*factory)(context);
    g_calling = nullptr;
  }
  auto* called = qobject_cast<Window*>(widget);
  if (!called) {
    delete widget;
    WindowContexts::Scope scope(context);
    context.set_request(kRequestNone);
    context.set_response(kResponseCancelled);
    if (done) done(kResponseCancelled);
    return nullptr;
  }
  called->caller_ = caller;
  caller->called_.push_back(called);
  // The keyboard comes back to the widget that has it now; meanwhile the
  // caller lets it go, so that disabling the caller does not pass it on to
  // a widget of another window.
  if (QWidget* focus = QApplication::focusWidget(); focus && caller->isAncestorOf(focus)) {
    caller->keyboard_ = focus;
    focus->clearFocus();
  } else if (CanTakeKeyboard(caller, caller->focusWidget())) {
    caller->keyboard_ = caller->focusWidget();
  }
  caller->setEnabled(false);
  QPointer<Window> guard(caller);
  QObject::connect(called, &Window::closed, caller, [guard, done](uint8_t response) {
    if (!guard) return;
    Window* c = guard.data();
    auto& list = c->called_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const QPointer<Window>& w) { return !w || w->finished(); }),
               list.end());
    if (list.empty()) c->setEnabled(true);
    if (c->finished()) return;
    WindowContexts::Scope scope(c->context());
    c->context().set_response(response);
    // Where the continuation puts the focus (a picked value's field) is
    // where the keyboard comes back to.
    QWidget* before = c->focusWidget();
    if (done) done(response);
    if (QWidget* after = c->focusWidget(); after != before && CanTakeKeyboard(c, after)) c->keyboard_ = after;
    // Once the called window's frame has gone: closing it may have made
    // another window active.
    if (list.empty()) c->TakeKeyboardSoon();
  });
  // A window that does its work without showing itself (a form called to
  // delete) stays hidden and goes when it finishes.
  if (called->property("kelHidden").toBool()) return called;
  if (QMdiSubWindow* sub = SubWindowOf(caller); sub && sub->mdiArea()) {
    QMdiSubWindow* child = sub->mdiArea()->addSubWindow(called);
    child->setAttribute(Qt::WA_DeleteOnClose);
    child->setProperty("kelWindowContext", QVariant::fromValue<void*>(&context));
    child->show();
    sub->mdiArea()->setActiveSubWindow(child);
  } else {
    called->setParent(nullptr, Qt::Window);
    called->setAttribute(Qt::WA_DeleteOnClose);
    called->show();
    called->activateWindow();
  }
  called->TakeKeyboard();
  return called;
}

Window* WindowOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget())
    if (auto* win = qobject_cast<Window*>(w)) return win;
  return nullptr;
}

}  // namespace kel
