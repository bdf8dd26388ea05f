// A window of the application (list, picker or record form) and calls
// between windows.
//
// A window lives in a window context (window_context.h): the context of
// the window started from the menu, shared by the forms and pickers it
// calls. Opening a window pushes its procedure name on the context's name
// stack, takes the request word as its request and clears the request and
// response words; closing it hands its response back in the response word
// and pops the name. Every handler of a window runs in its context
// (InContext, or a slot connected through Connect), since the record
// buffers and open tables it works on are the context's.
//
// Calls are continuations, never nested event loops: CallWindow opens the
// called window beside its caller and returns at once; only the caller is
// disabled meanwhile, and when the called window closes, the caller is
// enabled again and the continuation runs in its context with the
// response. Any window may close first: with several windows each waiting
// on a form, the forms close in whatever order the user closes them. A
// caller that is closed while its called windows are open closes them first
// (as their close boxes would).
//
// The keyboard: a window opens with the keyboard in it (its frame made the
// active window and the focus on its home: a list's current row, a form's
// first field), and when a window it called closes, or a dialog of its own
// (a print preview, an export, a question), the keyboard comes back to it:
// its frame is made the active window again once the called one has gone,
// and the focus goes to the widget the continuation put it on, or else to
// the one that had it when the call was made. A caller gives up the focus
// when it calls, so that it never wanders to another window while the
// caller is disabled.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/core/filter.h"
#include "framework/core/window_context.h"

namespace kel {

class Window : public QWidget {
  Q_OBJECT

 public:
  Window(WindowContext& context, std::string procedure, QWidget* parent = nullptr);
  ~Window() override;

  WindowContext& context() const { return context_; }
  const std::string& procedure() const { return procedure_; }
  uint8_t request() const { return request_; }
  uint8_t response() const { return response_; }
  bool finished() const { return finished_; }
  // The variables this window binds for its filters (its own values: a
  // pick in one window changes only that window's lists).
  FilterBindings& bindings() { return bindings_; }

  // Runs `fn` in the window's context.
  template <typename Fn>
  void InContext(Fn&& fn) {
    WindowContexts::Scope scope(context_);
    fn();
  }
  // Connects a signal to a handler that runs in the window's context (the
  // handler may take the signal's arguments or none).
  template <typename Sender, typename Signal, typename Fn>
  void Connect(Sender* sender, Signal signal, Fn fn) {
    connect(sender, signal, this, [this, fn](auto&&... args) {
      WindowContexts::Scope scope(context_);
      if constexpr (std::is_invocable_v<Fn, decltype(args)...>) fn(args...);
      else fn();
    });
  }

  // Closes the window with `response` (handed to its caller).
  void Finish(uint8_t response);
  // Closes the window as its close box does (the frame around it too).
  void CloseWindow();
  // The windows this one called that are still open.
  const std::vector<QPointer<Window>>& called() const { return called_; }
  // The window whose call opened this one (null for a started window);
  // known while the window is built already.
  Window* caller() const { return caller_; }

  // The least size: the designed size in dialog units.
  void SetDesignedSize(int width_du, int height_du);

  // Gives the keyboard to this window now (above); nothing while it waits
  // on a window it called, or while a dialog outside it is modal.
  void TakeKeyboard();
  // The same once the events in hand are handled (a called window's frame
  // is gone by then).
  void TakeKeyboardSoon();
  // Where the keyboard goes when the window opens (and when nothing in it
  // had the focus before): by default its first widget that takes it.
  virtual QWidget* KeyboardHome();

 signals:
  void closed(uint8_t response);

 protected:
  // The close box (or Esc): by default the window closes with response 2.
  // A window may do its cancel work first; answer false to stay open.
  virtual bool CloseBox();
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Tab and Shift+Tab go round the window's own widgets, never to its
  // frame or to another window.
  bool focusNextPrevChild(bool next) override;
  // Dialogs of the window: the keyboard comes back when they are hidden.
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend Window* CallWindow(Window*, const std::string&, uint8_t, std::function<void(uint8_t)>);
  void Closing();

  WindowContext& context_;
  std::string procedure_;
  uint8_t request_ = kRequestNone;
  uint8_t response_ = kResponseCancelled;
  bool finished_ = false;
  bool announced_ = false;
  bool name_pushed_ = false;
  FilterBindings bindings_;
  std::vector<QPointer<Window>> called_;
  QPointer<Window> caller_;
  bool shown_ = false;
  // The widget the keyboard comes back to.
  QPointer<QWidget> keyboard_;
};

// Calls the window of `procedure` (registered with RegisterWindowProcedure,
// built in the caller's context) with `request`. Answers the window opened,
// or null when none could be built (then `done` runs at once with response
// 2). `done` runs in the caller's context when the called window closes,
// unless the caller has gone or is closing.
Window* CallWindow(Window* caller, const std::string& procedure, uint8_t request,
                   std::function<void(uint8_t response)> done);

// The window (of this kind) that holds `widget`, or null.
Window* WindowOf(QWidget* widget);

}  // namespace kel
