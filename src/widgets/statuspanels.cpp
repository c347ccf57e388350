#include "widgets/statuspanels.h"

#include <QLabel>

namespace morvane {

StatusPanels::StatusPanels(QWidget *parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("sbarInfo"));
  setSizeGripEnabled(false);
  for (QLabel *&p : m_panels) {
    p = new QLabel(this);
    // Equal widths whatever the texts: the width comes from the stretch alone.
    p->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(p, 1);
  }
}

void StatusPanels::setText(int panel, const QString &text) {
  if (panel >= 0 && panel < kPanels) m_panels[static_cast<size_t>(panel)]->setText(text);
}

QString StatusPanels::text(int panel) const {
  return panel >= 0 && panel < kPanels ? m_panels[static_cast<size_t>(panel)]->text() : QString();
}

}  // namespace morvane
