/*
 * Builds the placeholder's centred title on the first call of widget() and returns that same
 * window afterwards; its parent `tab` owns it.
 */
#include "widgets/mainpage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace morvane {

QWidget *PlaceholderPage::widget(QWidget *tab) {
  if (m_widget) return m_widget;
  m_widget = new QWidget(tab);
  auto *l = new QVBoxLayout(m_widget);
  auto *t = new QLabel(QString::fromUtf8(m_info.title), m_widget);
  t->setAlignment(Qt::AlignCenter);
  t->setStyleSheet(QStringLiteral("color: #5f6a78; font-size: 16pt;"));
  l->addWidget(t);
  return m_widget;
}

}  // namespace morvane
