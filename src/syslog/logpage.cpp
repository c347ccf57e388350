/*
 * Makes the log window on first request and hands it the device model whichever comes first:
 * widget() and treeLoaded() both pass it on once the other has happened.
 */
#include "syslog/logpage.h"

namespace morvane {

const PageInfo LogPage::kInfo = {"TabLog", "系统日志", "imgSysLog", "log",
                                 GuardedAction::systemLogPage};

LogPage::~LogPage() { delete m_window; }

QWidget *LogPage::widget(QWidget *tab) {
  if (!m_window) {
    m_window = new TfrmLog(tab);
    if (m_loaded) m_window->setModel(m_ctx.man, m_ctx.tree);
  }
  return m_window;
}

void LogPage::treeLoaded(const PageContext &ctx) {
  m_ctx = ctx;
  m_loaded = true;
  if (m_window) m_window->setModel(ctx.man, ctx.tree);
}

}  // namespace morvane
