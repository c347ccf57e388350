#pragma once
// The main window's status bar "sbarInfo": six panels of equal width whatever their texts.
// Panel 0 shows the user, panel 3 the current live window; the pages may write into any.
// UI thread only.

#include <QStatusBar>
#include <array>

class QLabel;

namespace morvane {

class StatusPanels : public QStatusBar {
  Q_OBJECT
 public:
  static constexpr int kPanels = 6;
  explicit StatusPanels(QWidget *parent);
  // Panels outside 0..5 are ignored (empty text).
  void setText(int panel, const QString &text);
  QString text(int panel) const;

 private:
  std::array<QLabel *, kPanels> m_panels{};
};

}  // namespace morvane
