// The playback window's playing: rows started at the axis time, the next segment at a file's
// end, drags that seek, the play controls with their button rules, and the status texts.

#include <QTimer>
#include <algorithm>
#include <QToolButton>
#include <cstdlib>
#include <vector>

#include "core/app.h"
#include "core/oletime.h"
#include "core/textutil.h"
#include "media/channelstream.h"
#include "media/playctrl.h"
#include "media/ui/tvideoplay.h"
#include "model/nodes.h"
#include "playback/playbackicons.h"
#include "playback/tfrmplayback.h"
#include "playback/ttimeaxis.h"
#include "widgets/statuspanels.h"

namespace morvane {

// Turns the axis's play time into running streams, one per window, where a window and its axis row
// share the same number. segmentStart resolves a segment to its device, file and time range;
// PlayFile and openNextAhead both build on it. mVideoPlayInfo keeps the segment index each row is
// playing: PlayFile, dragTo and the switch in onPlayTime write it, and the index plus one is the
// next segment. Frame times come back through onPlayTime, where only the first playing row moves
// the axis, so the axis must be set before a row is started.
bool TfrmPlayBack::segmentStart(int row, int segIndex, SegmentStart &out) {
  const auto &segs = mTimeAxis->model().row(row);
  if (segIndex < 0 || segIndex >= static_cast<int>(segs.size())) return false;
  const FileEntry *f = fileById(segs[static_cast<size_t>(segIndex)].Playfileindex);
  if (!f) return false;
  out.dev = deviceOf(f->row.guid);
  if (!out.dev) return false;
  out.entry = &f->row.entry;
  // Such a file is not played directly: PlayFile calls sendPoints for it instead, and
  // openNextAhead leaves it alone.
  out.needsPoints = !f->row.device && f->row.entry.fJQFileFlag.fFrameNum == 1;
  const double axisTime = mTimeAxis->model().PlayTime();
  const double segBegin = segs[static_cast<size_t>(segIndex)].dtBeginTime;
  // The later of the two times wins: for a segment beginning at 10:00, an axis at 10:12 starts at
  // 10:12, an axis at 9:50 starts at 10:00.
  out.start = segBegin > axisTime ? segBegin : axisTime;
  out.end = rangeTo();
  // Files held by the device get no end time, and for devtype 10 the start is the file's own
  // begin, whatever the axis shows.
  if (f->row.device) {
    out.end = 0;
    if (out.dev->fNatDevInfo.devtype == 10) out.start = f->row.entry.fJQFileFlag.fbegintime;
  }
  return true;
}

// Starts one segment in the row's window. When the segment does not resolve, or needs its points
// first, it returns before touching the row's index or the stream already running there.
void TfrmPlayBack::PlayFile(int row, int segIndex) {
  SegmentStart st;
  if (!segmentStart(row, segIndex, st)) return;
  if (st.needsPoints) {
    sendPoints(*st.entry, segIndex, row);
    return;
  }
  // Set before the start, because openNextAhead and onPlayTime find the following segment by
  // adding one to this index.
  mTimeAxis->model().mVideoPlayInfo[static_cast<size_t>(row)] = segIndex;
  // the window replays this row's segment: stop what it shows first
  if (m_play->playing(row)) m_play->DVStopPreview(row, false);
  m_winTime[static_cast<size_t>(row)] = 0;
  m_play->DVStartPlay(*st.entry, st.dev, st.start, row, st.end, false);
  showSpeed(row);
  showStatus(m_play->VideoPanel()->cur());
}

// Runs on each reported frame time that is not a file end. Nothing is opened without a current
// segment, after the row's last one, or when the window is not playing.
void TfrmPlayBack::openNextAhead(int window, double position) {
  const auto &segs = mTimeAxis->model().row(window);
  const int cur = mTimeAxis->model().mVideoPlayInfo[static_cast<size_t>(window)];
  const int next = cur + 1;
  if (cur < 0 || next >= static_cast<int>(segs.size()) || !m_play->playing(window)) return;
  // a few seconds before the file's end the next file is connected, holding its first frame
  if (segs[static_cast<size_t>(cur)].dtEndTime - position > kAheadSeconds / 86400.0) return;
  SegmentStart st;
  // A segment that needs points is not opened ahead; at the file's end DVSwitchAhead or, failing
  // that, PlayFile takes over.
  if (!segmentStart(window, next, st) || st.needsPoints) return;
  // segmentStart may return the file's begin for devtype 10, which can lie before this segment, so
  // the start is raised to the segment's own begin.
  st.start = std::max(st.start, segs[static_cast<size_t>(next)].dtBeginTime);
  m_play->DVPlayAhead(window, *st.entry, st.dev, st.start, st.end);
}

void TfrmPlayBack::StartPlayPort(int row) {
  if (row < 0 || row >= 16) return;
  const int idx = mTimeAxis->model().playingIndex(row);
  if (idx >= 0) PlayFile(row, idx);
}

void TfrmPlayBack::play() {
  TimeAxisModel &ax = mTimeAxis->model();
  double earliest = 0;
  bool any = false;
  for (int r = 0; r < 16; ++r)
    for (const TVideoInfo &v : ax.row(r)) {
      if (!any || v.dtBeginTime < earliest) earliest = v.dtBeginTime;
      any = true;
    }
  // The axis only jumps forward, and only when it stands before every recording. In a gap between
  // recordings it stays, and rows without a segment there are not started.
  if (any && earliest > ax.PlayTime()) mTimeAxis->SetPlayTime(earliest);
  std::vector<int> rows;
  for (int r = 0; r < 16; ++r)
    if (ax.playingIndex(r) >= 0) rows.push_back(r);
  // Rows about to be restarted are stopped here as a group, before StartPlayPort reaches them one
  // by one.
  stopRowsTogether(rows);
  for (int r = 0; r < 16; ++r) StartPlayPort(r);
  fPlaying = true;
  setButtons(5);
}

void TfrmPlayBack::stopPlay() {
  m_play->stopAllPlay();
  fPlaying = false;
  setButtons(6);
  if (fStatusBar)
    for (int p = 3; p <= 5; ++p) fStatusBar->setText(p, QString());
}

// Sends one control to each row that has recordings, has a segment at the axis time and is
// playing; the other rows are skipped.
void TfrmPlayBack::applyCtrl(uint8_t fctrl) {
  TimeAxisModel &ax = mTimeAxis->model();
  for (int r = 0; r < 16; ++r) {
    if (ax.rowEmpty(r) || ax.playingIndex(r) < 0 || !m_play->playing(r)) continue;
    m_play->DVPlayCtrl(fctrl, 0, r);
    showSpeed(r);
  }
}

void TfrmPlayBack::pause() {
  applyCtrl(DVM_PlayPause);
  setButtons(7);
}
void TfrmPlayBack::faster() { applyCtrl(DVM_PlayFast); }
void TfrmPlayBack::step() {
  TimeAxisModel &ax = mTimeAxis->model();
  const int first = mTimeAxis->GetFirstPlay();
  for (int r = 0; r < 16; ++r) {
    if (ax.rowEmpty(r) || ax.playingIndex(r) < 0 || !m_play->playing(r)) continue;
    // Every playing row steps, but only the first one moves the axis, and only if its step
    // succeeded. Otherwise the rows would pull the axis to their differing frame times.
    if (m_play->playonebyone(r) && r == first) mTimeAxis->SetPlayTime(m_play->playState(r)->fpriwtime);
  }
  setButtons(9);
}
void TfrmPlayBack::slower() { applyCtrl(DVM_PlaySlow); }

void TfrmPlayBack::stopRowsTogether(const std::vector<int> &rows) {
  // the server's pause after a stop byte is waited once for all of them, not once per window
  std::vector<tJqPewInfo *> streams;
  for (int r : rows)
    if (m_play->playing(r)) streams.push_back(m_play->playRecord(r));
  if (!streams.empty()) ChannelStream::stopAll(streams);
}

// Call only for a playing row, as dragTo does: the play state is used without a null check.
void TfrmPlayBack::seekRow(int r, double t) {
  tJqPewPlay *pl = m_play->playState(r);
  pl->fchangetime = t;
  pl->flastpostime = t;
  pl->fframenum = 0;
  m_play->DVPlayCtrl(DVM_PlayChangePos, t, r);
  // The held frame and the queued data belong to the old position, so both are dropped once the
  // seek is sent.
  pl->fpframe.reset();
  pl->fDataChain.CleanData();
  // the seek leaves the window playing
  pl->fplaystate = DVM_Play;
  m_winTime[static_cast<size_t>(r)] = 0;
}

void TfrmPlayBack::dragTo(double t) {
  TimeAxisModel &ax = mTimeAxis->model();
  if (!fPlaying) {
    // The drag time is not passed on; play() works from the axis's own play time.
    play();
    return;
  }
  // The two lists run in parallel: restartIndex[i] is the segment for row restart[i]. Starting
  // waits until the loop is done so that all these rows can be stopped together.
  std::vector<int> restart;
  std::vector<int> restartIndex;
  for (int r = 0; r < 16; ++r) {
    const int idx = ax.playingIndex(r, t);
    if (idx < 0) continue;  // a gap: nothing stops, nothing starts
    const auto &segs = ax.row(r);
    const int cur = ax.mVideoPlayInfo[static_cast<size_t>(r)];
    // another piece of the file being played (its index points cut it into several) is
    // reached by a seek in the same stream, as the piece already playing is
    const bool sameFile = m_play->playing(r) && cur >= 0 && cur < static_cast<int>(segs.size()) &&
                          segs[static_cast<size_t>(cur)].Playfileindex == segs[static_cast<size_t>(idx)].Playfileindex;
    if (sameFile) {
      ax.mVideoPlayInfo[static_cast<size_t>(r)] = idx;
      seekRow(r, t);
    } else {
      restart.push_back(r);
      restartIndex.push_back(idx);
    }
  }
  stopRowsTogether(restart);
  // PlayFile takes its start from the axis's play time, not from t, so the axis has to stand at t
  // already.
  for (size_t i = 0; i < restart.size(); ++i) PlayFile(restart[i], restartIndex[i]);
}

void TfrmPlayBack::onPlayTime(const tPlayFrameHeader &h, int window, bool atEnd) {
  if (window < 0 || window >= 16) return;
  m_winTime[static_cast<size_t>(window)] = h.fdatatime;
  if (!atEnd) {
    if (window == mTimeAxis->GetFirstPlay()) mTimeAxis->SetPlayTime(h.fdatatime);
    openNextAhead(window, h.fdatatime);
    return;
  }
  // the file ended: the row's next segment, without waiting for the operator
  const auto &segs = mTimeAxis->model().row(window);
  const int next = mTimeAxis->model().mVideoPlayInfo[static_cast<size_t>(window)] + 1;
  // A row with no current segment holds -1, which gives next 0 and is refused. With three
  // segments, index 1 goes on to 2, while index 2 gives 3 and the row ends.
  if (next > 0 && next < static_cast<int>(segs.size())) {
    // Moved before PlayFile, which reads the axis time when it chooses the start.
    if (window == mTimeAxis->GetFirstPlay()) mTimeAxis->SetPlayTime(segs[static_cast<size_t>(next)].dtBeginTime);
    if (m_play->DVSwitchAhead(window)) {
      // opened ahead: the picture goes on from the frame already held
      mTimeAxis->model().mVideoPlayInfo[static_cast<size_t>(window)] = next;
      showSpeed(window);
    } else {
      PlayFile(window, next);
    }
  }
}

// With requery the playing flag and buttons are kept for the search that follows, except that
// losing the last file stops all windows and clears the flag.
void TfrmPlayBack::closeRow(int row, bool requery) {
  if (row < 0 || row >= 16) return;
  m_play->DVStopPreview(row, true);
  removeRowFiles(row);
  mTimeAxis->mVidoelistmap.erase(row);
  m_rowCamera[static_cast<size_t>(row)] = nullptr;
  if (m_files.empty()) {
    m_play->stopAllPlay();
    fPlaying = false;
  }
  if (!requery) {
    fPlaying = false;
    setButtons(6);
  }
}

// Unlike closeRow, this leaves the file list, the playing flag and the buttons as they are.
void TfrmPlayBack::clearPort(int row) {
  // a row whose search is still out is not empty, only not answered yet
  if (row < 0 || row >= 16 || m_rowAsked[static_cast<size_t>(row)]) return;
  m_play->DVStopPreview(row, true);
  mTimeAxis->mVidoelistmap.erase(row);
  m_rowCamera[static_cast<size_t>(row)] = nullptr;
}

// The tag names the state just entered: play passes 5, stop 6, pause 7 and step 9. Other values
// change nothing, and button 0 is never touched here.
void TfrmPlayBack::setButtons(int tag) {
  auto enable = [&](int t, bool on) {
    if (m_tools[static_cast<size_t>(t)]) m_tools[static_cast<size_t>(t)]->setEnabled(on);
  };
  switch (tag) {
    case 5:
      for (int t = 1; t < 16; ++t) enable(t, true);
      enable(5, false);
      break;
    case 7:
      enable(5, true);
      for (int t : {9, 8, 10, 7}) enable(t, false);
      break;
    case 9:
      // Only button 5 changes, so buttons disabled by a pause stay disabled while stepping.
      enable(5, true);
      break;
    case 6:
      for (int t = 1; t < 16; ++t) enable(t, false);
      enable(5, true);
      break;
    default:
      break;
  }
}

void TfrmPlayBack::showSpeed(int window) {
  tJqPewPlay *pl = m_play->playState(window);
  if (!pl) return;
  if (window == m_play->VideoPanel()->cur() && fStatusBar)
    fStatusBar->setText(5, QString::fromStdString(speedStatusText(m_play->playing(window) ? pl->fspeed : 0)));
}

void TfrmPlayBack::showSound() {
  QToolButton *b = m_tools[4];
  if (!b) return;
  // A negative sound port means no window is heard, so it must not be compared with the current
  // window alone.
  const bool heard = m_play->soundport() >= 0 && m_play->soundport() == m_play->VideoPanel()->cur();
  setPressedPictures(b, heard ? QStringLiteral("sound") : QStringLiteral("sound-off"));
  b->setProperty("tag", heard ? 18 : 19);
}

void TfrmPlayBack::showStatus(int window) {
  showSound();
  if (!fStatusBar) return;
  tNatNvsDev *dev = m_play->playDevice(window);
  const tJQPlayFileinfo *e = m_play->playEntry(window);
  if (!dev || !e) {
    for (int p = 3; p <= 5; ++p) fStatusBar->setText(p, QString());
    return;
  }
  QString where = QStringLiteral("当前播放画面所在：") + QString::fromStdString(dev->name());
  if (dev->getportcount() > 1) where += QStringLiteral(" 摄像机") + QString::number(e->fJQFileFlag.fport);
  fStatusBar->setText(3, where);
  // toUpper is meant for the hex digits but also raises the extension, which is then put back:
  // index 6699 shows as 00001A2B.dat.
  fStatusBar->setText(4, QStringLiteral("播放文件:%1.dat").arg(e->ffileindx, 8, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral(".DAT"), QStringLiteral(".dat")));
  showSpeed(window);
}

// MORVANE_PLAY_RANGE="FROM,TO" and MORVANE_PLAY_OPEN=ID,…|all:N: the cameras picked as by a
// double-click and "播放" pressed once their answers are in.
void TfrmPlayBack::applyHooks() {
  const char *range = std::getenv("MORVANE_PLAY_RANGE");
  if (range) {
    const std::string r(range);
    const size_t comma = r.find(',');
    int y, mo, d, h, mi, s, y2, mo2, d2, h2, mi2, s2;
    // The range is set only if both halves yield all six numbers; otherwise the window keeps the
    // range it has.
    if (comma != std::string::npos &&
        std::sscanf(r.substr(0, comma).c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6 &&
        std::sscanf(r.substr(comma + 1).c_str(), "%d-%d-%d %d:%d:%d", &y2, &mo2, &d2, &h2, &mi2, &s2) == 6)
      setRange(oleFromLocal(y, mo, d, h, mi, s), oleFromLocal(y2, mo2, d2, h2, mi2, s2));
  }
  const char *open = std::getenv("MORVANE_PLAY_OPEN");
  if (!open || !m_model) return;
  std::vector<tNatDevPort *> picked;
  const std::string o(open);
  if (o.rfind("all:", 0) == 0) {
    const int n = std::clamp(selfstrtoint(o.substr(4)), 0, 16);
    for (tNatDevPort *ch : cameras())
      if (static_cast<int>(picked.size()) < n) picked.push_back(ch);
    // The grid follows the requested count, not the cameras found: 5 to 9 give 9 windows, 10 to 16
    // give 16, and up to 4 leave the layout alone.
    if (n > 4) m_play->VideoPanel()->setnVideo(n > 9 ? 16 : 9);
  } else {
    size_t at = 0;
    while (at <= o.size()) {
      const size_t c = o.find(',', at);
      const std::string id = o.substr(at, c == std::string::npos ? std::string::npos : c - at);
      // Ids that match no camera are skipped.
      if (tNatDevPort *ch = m_model->getnatportbystring(id)) picked.push_back(ch);
      if (c == std::string::npos) break;
      at = c + 1;
    }
  }
  for (tNatDevPort *ch : picked) pickCamera(ch);
  auto *waitTimer = new QTimer(this);
  auto started = std::make_shared<int>(0);
  connect(waitTimer, &QTimer::timeout, this, [this, waitTimer, started] {
    // Polled every 100 ms; after 100 ticks, about 10 seconds, play() runs even if answers are
    // still missing.
    if (!repliesIn() && ++*started < 100) return;
    waitTimer->stop();
    // Deleted later because this code runs inside the timer's own signal.
    waitTimer->deleteLater();
    play();
  });
  waitTimer->start(100);
}

}  // namespace morvane
