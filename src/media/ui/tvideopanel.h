#pragma once
// tVideoPanel: the grid of up to 64 video windows used by the live preview and by playback.
//
// Every window is a frame (caption and data-rate labels in a 12-pixel strip at the top) with a
// video area below. The video area is a VideoSurface: decoders publish their newest picture into
// it from their own thread and never touch the widget; the grid polls for new pictures on the UI
// thread and repaints. Everything else here (layout, selection, full size, labels) is UI-thread
// only, except the byte counters (setFlowinfo/addFlowinfo/getFlowinfo), which any thread may use.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "media/ui/videolayout.h"
#include "media/videosurface.h"

class QLabel;
class QPainter;
class QMenu;
class QTimer;
class QDragMoveEvent;
class QDropEvent;

namespace morvane {

struct tJqPewInfo;  // stream record of a window (device model); only stored here

class tVideoPanel;

// The video area of one window: paints the surface's newest picture, or "无视频信号".
class VideoArea : public QWidget, public VideoSurface {
  Q_OBJECT
 public:
  VideoArea(int index, tVideoPanel *grid, QWidget *parent);
  int index() const { return m_index; }
  // UI thread: true once per newly published picture (the grid then repaints).
  bool takeDirty() { return m_dirty.exchange(false, std::memory_order_acq_rel); }
  // A text shown over the window instead of its picture ("连接中断"); empty: none.
  void setNotice(const QString &text);
  const QString &notice() const { return m_notice; }
  // Alarm state: a red frame and a badge with `text` (name and time) until switched off.
  void setAlarm(bool on, const QString &text);
  bool alarm() const { return m_alarm; }
  const QString &alarmText() const { return m_alarmText; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  // Decoder thread: only flags the area; never calls into Qt.
  void pictureReady(const VideoPicture &picture) override;

 private:
  void paintContent(QPainter &p);
  void paintAlarm(QPainter &p);
  int m_index;
  tVideoPanel *m_grid;
  QFont m_noSignalFont;
  std::atomic<bool> m_dirty{false};
  // One queued repaint request at most per window; cleared when it runs on the UI thread.
  std::atomic<bool> m_updateQueued{false};
  // Steady-clock time (ns) of the newest delivery; written by the decoder thread.
  std::atomic<int64_t> m_deliveredNs{0};
  uint64_t m_lastPainted = 0;  // sequence of the picture painted last (UI thread)
  QString m_notice;
  bool m_alarm = false;
  QString m_alarmText;
};

// What the grid painted since the last takePaintStats() (the UI benchmark's counters).
struct PaintStats {
  double seconds = 0;             // length of the period
  std::vector<int> painted;       // new pictures painted, one entry per streaming window
  std::vector<double> latencyMs;  // delivery-to-paint times of (at most the last 4096) pictures
  std::vector<double> receiptMs;  // receipt-to-paint times of those that carry a receipt time
};

class tVideoPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int cnWindows = cnMaxVideo;

  // Told when the selected window changes (window index).
  using SelectCallback = std::function<void(int window)>;
  // Drag-over on window `window`: return true to accept the drag.
  using DragOverHandler = std::function<bool(int window, QDragMoveEvent *event)>;
  // Drop on window `window`.
  using DropHandler = std::function<void(int window, QDropEvent *event)>;
  // A window frame with a stream record changed size (window, width, height in pixels).
  using ResizedCallback = std::function<void(int window, int width, int height)>;

  // The grid becomes a child of `owner` (Create).
  explicit tVideoPanel(QWidget *owner);
  ~tVideoPanel() override;

  // nVideo: windows in the current layout (1..64; others ignored). Choosing the current count
  // again while a window fills the grid returns to the grid.
  int nVideo() const { return fnVideo; }
  void setnVideo(int n);

  // hasChaild: creates the 64 windows and starts the rate refresh (once).
  bool hasChaild() const { return fhasChaild; }
  void SethasChaild(bool on);

  QColor keycolor() const { return fkeycolor; }
  void setkeycolor(const QColor &c);

  int cur() const { return fcur; }
  void setcur(int index);
  // 1 while the selected window fills the grid.
  int FullScreen() const { return fFullScreen; }
  // Double-click behaviour: select `index` and toggle its full size.
  void toggleFullSize(int index);
  // Select `index` and make it fill the grid (no effect on the size when it already does).
  void fullid(int index);

  // The video area of a window (what decoders draw into); nullptr for an index outside 0..63 or
  // before the windows exist.
  VideoSurface *getchild(int index) const;
  QWidget *videoWidget(int index) const;
  QWidget *frameWidget(int index) const;

  tJqPewInfo *getJQchild(int index) const;
  void setjqchild(int index, tJqPewInfo *record);

  // Byte counter of a window since the last refresh; -1 = idle (no rate shown). Any thread.
  int getFlowinfo(int index) const;
  void setFlowinfo(int index, int bytes);
  // Adds received bytes unless the window is idle. Any thread.
  void addFlowinfo(int index, int bytes);

  void setlbouts(int index, const QString &text);
  QString getlbouts(int index) const;
  void SetSpeedinfo(int index, const QString &text);
  void setlflowinfo(int index, const QString &text);
  QString getlflowinfo(int index) const;

  // A notice over window `index` instead of its picture and rate ("连接中断", "正在重连").
  // With `untilPicture` it goes by itself when the window's next new picture arrives, or after
  // 10 s without one (a camera that sends nothing shows "无视频信号" again).
  void setWindowNotice(int index, const QString &text, bool untilPicture = false);
  QString windowNotice(int index) const;
  // Window `index` in alarm: red frame, alarm badge with `text`, caption in red; off clears.
  void setWindowAlarm(int index, bool on, const QString &text = {});
  bool windowAlarm(int index) const;
  QString windowAlarmText(int index) const;

  // Saves what the operator sees of the selected window (labels and picture) as a BMP file.
  bool sinpic(const QString &sfile);

  void RefreshPannel(int index);
  void setselectvisible(bool visible);
  bool selectvisible() const;
  // Applies the current layout (also run on every resize).
  void updatepanel();

  // One rate refresh: every window of the layout shows its counter as "%dKB/s" (or nothing when
  // idle) and the counter restarts at 0. Run once a second by the grid's own timer.
  void refreshFlowinfo();

  void setPreviewselectBack(SelectCallback cb) { FPreviewselectBack = std::move(cb); }
  const SelectCallback &PreviewselectBack() const { return FPreviewselectBack; }
  void setPreviewMenu(QMenu *menu) { fPreviewMenu = menu; }
  QMenu *PreviewMenu() const { return fPreviewMenu; }
  void setDragOverHandler(DragOverHandler h) { m_dragOver = std::move(h); }
  void setDropHandler(DropHandler h) { m_drop = std::move(h); }
  void setResizedCallback(ResizedCallback cb) { m_resized = std::move(cb); }

  // Layout rectangle of a window in the current layout (empty rect for other indexes).
  VideoRect layoutRect(int index) const;

  // The painting counters since the previous call, which restarts them. A window counts as
  // streaming while its byte counter is not idle or it holds a stream record (playback). UI thread.
  PaintStats takePaintStats();
  // New pictures window `index` has painted since the grid was made (never restarts; 0 for an
  // index outside 0..63): a caller sees a window's first picture after a change. UI thread.
  uint64_t paintedTotal(int index) const { return validIndex(index) ? m_paintedTotal[index] : 0; }
  // When the picture window `index` painted last reached its surface (steady clock, ns; 0 for
  // none): a picture painted after a change but delivered before it is the old one. UI thread.
  int64_t paintedDeliveredNs(int index) const {
    return validIndex(index) ? m_paintedDeliveredNs[index] : 0;
  }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  friend class VideoArea;
  // A new picture of window `index` was painted `latencyNs` after it reached the surface.
  // `receiptNs`: since its media frame was received, or -1 when the picture carries no receipt.
  void notePainted(int index, int64_t latencyNs, int64_t receiptNs = -1);
  // A new picture of window `index` arrived (its queued request, UI thread): repaint it.
  void pictureArrived(int index);

  struct Window {
    QFrame *frame = nullptr;
    VideoArea *area = nullptr;
    QLabel *caption = nullptr;
    QLabel *rate = nullptr;
  };
  static bool validIndex(int index) { return index >= 0 && index < cnWindows; }
  void createWindows();
  void placeFrame(int index, const VideoRect &r);
  void layoutFrameContents(int index);
  void drawSelection();
  void enterFullSize();
  void leaveFullSize();
  int indexOf(QObject *o) const;
  void pollPictures();

  int fnVideo = 0;
  bool fhasChaild = false;
  QColor fkeycolor = QColor(128, 128, 128);
  int fcur = 0;
  int fFullScreen = 0;
  std::vector<VideoRect> fVideoRectS;
  std::array<Window, cnWindows> m_windows{};
  std::array<tJqPewInfo *, cnWindows> fJqPewInfo{};
  std::array<std::atomic<int>, cnWindows> fFlowinfo;
  std::array<QString, cnWindows> fSpeed;
  std::array<QString, cnWindows> fDevName;
  QMenu *fPreviewMenu = nullptr;
  QWidget *plLeft = nullptr;
  QWidget *plRight = nullptr;
  QWidget *plTop = nullptr;
  QWidget *plBottom = nullptr;
  bool m_selectVisible = false;
  bool m_selectVisibleAllowed = true;
  SelectCallback FPreviewselectBack;
  DragOverHandler m_dragOver;
  DropHandler m_drop;
  ResizedCallback m_resized;
  QTimer *m_rateTimer = nullptr;
  QTimer *m_paintTimer = nullptr;
  // Painting counters (UI thread only): pictures per window and a ring of latencies.
  static constexpr size_t kLatencyRing = 4096;
  std::array<int, cnWindows> m_painted{};
  std::array<uint64_t, cnWindows> m_paintedTotal{};
  std::array<int64_t, cnWindows> m_paintedDeliveredNs{};
  std::vector<int64_t> m_latencyNs;
  size_t m_latencyNext = 0;
  std::vector<int64_t> m_receiptNs;
  size_t m_receiptNext = 0;
  int64_t m_statsSinceNs = 0;
  std::array<bool, cnWindows> m_noticeUntilPicture{};
  std::array<int64_t, cnWindows> m_noticeDeadlineNs{};
};

}  // namespace morvane
