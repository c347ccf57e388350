// MORVANE_PLAY_DUMP=FILE: what the playback page shows, rewritten twice a second while the page
// exists and once more when it goes, so desktop tests can read the windows' positions, captions
// and button states and find the places to click. The file is replaced in one rename, so a
// reader never sees half of it.

#include <QFile>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "core/oletime.h"
#include "media/ui/tvideoplay.h"
#include "model/nodes.h"
#include "playback/playbackservices.h"
#include "playback/tfrmjqdownload.h"
#include "playback/tfrmplayback.h"
#include "playback/ttimeaxis.h"

namespace morvane {

namespace {
// Zero or a negative time means no position and gives "-". The double modulo keeps the
// milliseconds within 0..999 even if the remainder is negative: -250 becomes 750, so the suffix
// has three digits and fits the buffer.
std::string clockText(double t) {
  if (t <= 0) return "-";
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(((oleToMs(t) % 1000) + 1000) % 1000));
  return formatOle(t, "yyyy-mm-dd hh:nn:ss") + ms;
}

// Gives global x, y, width and height. A null or hidden widget yields four zeros, so the field
// keeps its shape for a reader.
QString place(const QWidget *w) {
  if (!w || !w->isVisible()) return QStringLiteral("0 0 0 0");
  const QPoint g = w->mapToGlobal(QPoint(0, 0));
  return QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(w->width()).arg(w->height());
}
}  // namespace

// An unset or empty variable leaves m_dumpFile empty, which turns writeDump() into a no-op. The
// timer is a child of the page and ends with it.
void TfrmPlayBack::startDump() {
  const char *f = std::getenv("MORVANE_PLAY_DUMP");
  if (!f || !*f) return;
  m_dumpFile = QString::fromLocal8Bit(f);
  auto *t = new QTimer(this);
  connect(t, &QTimer::timeout, this, [this] { writeDump(); });
  t->start(500);
}

// Builds the whole text in memory first, one tab-separated record per line, with the record's kind
// as its first field.
void TfrmPlayBack::writeDump() const {
  if (m_dumpFile.isEmpty() || !m_play) return;
  QString out;
  const TimeAxisModel &ax = mTimeAxis->model();
  out += QStringLiteral("axis\t%1\t%2\t%3\n")
             .arg(QString::fromStdString(clockText(ax.PlayTime())), fPlaying ? QStringLiteral("playing") : QStringLiteral("idle"),
                  place(mTimeAxis));
  for (const QToolButton *b : m_tools) {
    if (!b) continue;
    out += QStringLiteral("button\t%1\t%2\t%3\t%4\n")
               .arg(b->objectName())
               .arg(b->isEnabled() ? 1 : 0)
               .arg(b->isChecked() || b->isDown() ? 1 : 0)
               .arg(place(b));
  }
  tVideoPanel *grid = m_play->VideoPanel();
  for (int w = 0; w < 16; ++w) {
    tJqPewPlay *pl = m_play->playState(w);
    // A window that isn't playing reports state 0, speed 0 and time "-", so a position left in
    // m_winTime from an earlier playback doesn't show.
    const bool on = m_play->playing(w);
    out += QStringLiteral("window\t%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
               .arg(w)
               .arg(on && pl ? static_cast<int>(pl->fplaystate.load()) : 0)
               .arg(on && pl ? pl->fspeed : 0.0)
               .arg(ax.playingIndex(w))
               .arg(QString::fromStdString(clockText(on ? m_winTime[static_cast<size_t>(w)] : 0)), grid->getlbouts(w),
                    place(w < grid->nVideo() ? grid->frameWidget(w) : nullptr));
  }
  for (int r = 0; r < 16; ++r) {
    const tNatDevPort *ch = m_rowCamera[static_cast<size_t>(r)];
    // A row without a camera is still listed while the axis holds something for it; its name is
    // then empty.
    if (!ch && ax.rowEmpty(r)) continue;
    // named as the tree names it
    QString name;
    // Ports count from 0, so an unnamed camera on port 0 reads "camera 1".
    if (ch) name = ch->name().empty() ? QStringLiteral("camera %1").arg(ch->port() + 1) : QString::fromStdString(ch->name());
    out += QStringLiteral("row\t%1\t%2\t%3\n")
               .arg(r)
               .arg(name)
               .arg(fileCountOfRow(r));
  }
  for (QTreeWidgetItemIterator it(tvPlayDev); *it; ++it) {
    // The rectangle is empty for items under a collapsed parent. It is in viewport coordinates,
    // hence the mapping through viewport() below.
    const QRect r = tvPlayDev->visualItemRect(*it);
    if (r.isEmpty() || !tvPlayDev->isVisible()) continue;
    const QPoint g = tvPlayDev->viewport()->mapToGlobal(r.topLeft());
    out += QStringLiteral("tree\t%1\t%2 %3 %4 %5\n").arg((*it)->text(0)).arg(g.x()).arg(g.y()).arg(r.width()).arg(r.height());
  }
  if (TfrmJQDownLoad *mgr = playbackServices().downloadWindow)
    for (const DownloadView &v : mgr->engine().views())
      out += QStringLiteral("download\t%1\t%2\t%3\n")
                 .arg(QString::fromUtf8(downloadStateText(v.state)))
                 .arg(v.percent)
                 .arg(QString::fromStdString(v.path));
  // Sits beside the target, so the rename stays within one file system.
  const QString tmp = m_dumpFile + QStringLiteral(".part");
  QFile f(tmp);
  // On failure the previous dump stays as it was, and the next tick tries again.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  f.write(out.toUtf8());
  // Closing flushes the buffered text; renaming before that could expose an incomplete file.
  f.close();
  std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(m_dumpFile).constData());
}

}  // namespace morvane
