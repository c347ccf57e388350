#include "widgets/qtmessagetarget.h"

#include <QMetaObject>
#include <QThread>

namespace morvane {

QtDispatcher::QtDispatcher(QObject *context) : m_context(context), m_thread(context->thread()) {}

bool QtDispatcher::dispatch(Task task) {
  // Posting under the lock: the context cannot be destroyed between the check and the post,
  // because its destructor detaches first.
  std::lock_guard lock(m_mutex);
  if (!m_context) return false;
  return QMetaObject::invokeMethod(m_context, std::move(task), Qt::QueuedConnection);
}

bool QtDispatcher::isDispatcherThread() const {
  return QThread::currentThread() == m_thread;
}

void QtDispatcher::detach() {
  std::lock_guard lock(m_mutex);
  m_context = nullptr;
}

QtMessageTarget::QtMessageTarget(QObject *parent, Handler handler, MessageBus &bus)
    : QObject(parent),
      m_bus(bus),
      m_handler(std::move(handler)),
      m_dispatcher(std::make_shared<QtDispatcher>(this)) {
  m_handle = m_bus.registerTarget(this, m_dispatcher);
}

QtMessageTarget::~QtMessageTarget() {
  m_bus.unregisterTarget(m_handle);
  m_dispatcher->detach();
  // ~QObject then deletes the events still queued for this object; their tasks free payloads.
}

void QtMessageTarget::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (m_handler) m_handler(msg, wParam, lParam);
}

}  // namespace morvane
