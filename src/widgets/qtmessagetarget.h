#pragma once
// Qt side of the window-message bus: lets a window (or any QObject on the UI thread) receive
// posted and sent messages on its own thread.
//
// A window keeps one QtMessageTarget (a child QObject) and gets its i32 handle from it; the
// handle goes into `fHwnd` of commands and into the application object's window handles.
// Posted messages run later on the window's thread; the bus frees their payload copies right
// after the handler returns, or when the window is gone before they ran. Sent messages run on
// the window's thread while the sending worker waits; a send to a window that is gone, or that
// goes away before the message runs, returns false at once.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>

#include "core/messages.h"

class QThread;

namespace morvane {

// Runs bus tasks on the thread of a QObject (queued events), for as long as that object lives.
// dispatch() may be called from any thread.
class QtDispatcher : public Dispatcher {
 public:
  explicit QtDispatcher(QObject *context);
  bool dispatch(Task task) override;
  bool isDispatcherThread() const override;
  // The context is going away: refuse new tasks. Tasks already queued are destroyed unrun with
  // the context's posted events (which releases their payloads and waiting senders).
  void detach();

 private:
  mutable std::mutex m_mutex;
  QObject *m_context;  // guarded by m_mutex; null after detach()
  QThread *m_thread;
};

class QtMessageTarget : public QObject, public MessageTarget {
  Q_OBJECT
 public:
  using Handler = std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

  // Registers with `bus` at once; runs `handler` on the thread of `parent` (the UI thread).
  QtMessageTarget(QObject *parent, Handler handler, MessageBus &bus = MessageBus::instance());
  // Unregisters: queued messages are dropped and their payloads freed, waiting senders released.
  ~QtMessageTarget() override;

  MsgHandle handle() const { return m_handle; }
  void handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

 private:
  MessageBus &m_bus;
  Handler m_handler;
  std::shared_ptr<QtDispatcher> m_dispatcher;
  MsgHandle m_handle = kNoHandle;
};

}  // namespace morvane
