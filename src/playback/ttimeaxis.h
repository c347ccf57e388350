#pragma once
// TTimeAxis: the recording time line under the playback grid. Draws the rows of the model
// (TimeAxisModel) into an off-screen image — background bars, ruler, rows, centre line, mouse
// text — and copies it to the screen in one step; "+", "-", close-all and per-row close
// buttons; a drag moves the play time and reports it at the end. UI thread only.

#include <QImage>
#include <QWidget>
#include <functional>
#include <map>

#include "playback/logic/timeaxismodel.h"

class QLabel;

namespace morvane {

class TTimeAxis : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanelHeight = 274;

  explicit TTimeAxis(QWidget *parent);

  TimeAxisModel &model() { return m_model; }
  const TimeAxisModel &model() const { return m_model; }
  void SetPlayTime(double t);
  void Refresh();
  // Calls OnClearPort(i, true) for every row without recordings.
  void ClearNotUsedList();
  // The rows mapped to a tree object (row → object); the owner fills it.
  std::map<int, void *> mVidoelistmap;
  int Getport(void *dev) const;
  int GetFirstPlay() const;

  std::function<void(double playTime, double begin, double end)> OnDraging;
  std::function<void(int port, bool requery)> OnClosedVideo;
  std::function<void(int port, bool requery)> OnClearPort;

  // The picture as drawn last (tests look at it).
  const QImage &picture() const { return mBitmap; }
  // Draws the picture now (paint events copy it).
  void mDraw();

 protected:
  void paintEvent(QPaintEvent *) override;
  void resizeEvent(QResizeEvent *) override;
  void mousePressEvent(QMouseEvent *) override;
  void mouseMoveEvent(QMouseEvent *) override;
  void mouseReleaseEvent(QMouseEvent *) override;
  void leaveEvent(QEvent *) override;

 private:
  QLabel *button(const QString &text, const QString &hint, int size, const QColor &color);
  void placeButtons();
  QString mouseText(int x, int y, QRect &box) const;

  TimeAxisModel m_model;
  QImage mBitmap;
  QLabel *mCloseAllBtn = nullptr, *mScaleAddBtn = nullptr, *mScaleMinusBtn = nullptr;
  QLabel *mCloseBtn[TimeAxisModel::iMaxNum] = {};
  bool m_mouseIn = false;
  int m_mouseX = -1, m_mouseY = -1;
};

}  // namespace morvane
