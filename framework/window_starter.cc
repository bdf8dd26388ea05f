/*
 * Keeps a registry of window factories by procedure name, in a map created on first use. It starts
 * a procedure by making a window context, running the factory with that context, and adding the
 * widget as an MDI child. The context pointer is stored as a property on the child, so
 * ContextOfWidget can find it by walking up parent widgets. The context ends when the child is
 * destroyed, or at once if the factory builds nothing.
 */
#include "framework/window_starter.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QVariant>
#include <map>

#include "framework/core/window_context.h"

namespace kel {
namespace {

constexpr const char* kContextProperty = "kelWindowContext";

std::map<std::string, WindowFactory>& Procedures() {
  static std::map<std::string, WindowFactory> procedures;
  return procedures;
}

}  // namespace

void RegisterWindowProcedure(const std::string& name, WindowFactory factory) {
  Procedures()[name] = std::move(factory);
}

void UnregisterWindowProcedure(const std::string& name) { Procedures().erase(name); }

bool HasWindowProcedure(const std::string& name) { return Procedures().count(name) != 0; }

const WindowFactory* FindWindowProcedure(const std::string& name) {
  auto it = Procedures().find(name);
  return it == Procedures().end() ? nullptr : &it->second;
}

std::vector<std::string> WindowProcedures() {
  std::vector<std::string> names;
  for (const auto& [name, factory] : Procedures()) names.push_back(name);
  return names;
}

QMdiSubWindow* StartWindow(QMdiArea* area, const std::string& procedure, uint32_t stack_size) {
  auto found = Procedures().find(procedure);
  if (found == Procedures().end()) return nullptr;
  WindowContexts& contexts = WindowContexts::Instance();
  WindowContext* context = contexts.Start(procedure, stack_size);
  if (!context) return nullptr;
  QWidget* widget = nullptr;
  {
    WindowContexts::Scope scope(*context);
    widget = found->second(*context);
  }
  // A factory that answers null gets its context ended here, since no child will ever exist to end
  // it on destruction.
  if (!widget) {
    contexts.End(context);
    return nullptr;
  }
  QMdiSubWindow* child = area->addSubWindow(widget);
  child->setAttribute(Qt::WA_DeleteOnClose);
  child->setProperty(kContextProperty, QVariant::fromValue<void*>(context));
  // Because of WA_DeleteOnClose, closing the child destroys it, so this lambda is what ends the
  // context when the user closes the window.
  QObject::connect(child, &QObject::destroyed, [context] { WindowContexts::Instance().End(context); });
  child->show();
  return child;
}

WindowContext* ContextOfWidget(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    QVariant v = w->property(kContextProperty);
    if (v.isValid()) return static_cast<WindowContext*>(v.value<void*>());
  }
  return nullptr;
}

}  // namespace kel
