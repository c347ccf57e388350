#include "media/ui/tvideoplay.h"

#include <cstring>

#include "core/gbk.h"
#include "media/playctrl.h"

namespace morvane {

tVideoPlay::tVideoPlay(QWidget *videoForm) : tVideoPrivew(videoForm, PreviewStreamOps{}, cnMaxPalyPort) {
  for (auto &s : m_play) {
    s = std::make_unique<Slot>();
    s->info.JqPewPlay = &s->play;
    s->play.fplaystate = DVM_PlayNone;
    s->play.fspeed = 0;
  }
  // recorded pictures may stand still (pause): no "no signal" rule here
  setNoSignalAfter(std::chrono::milliseconds(0));
}

tVideoPlay::~tVideoPlay() { stopAllPlay(); }

bool tVideoPlay::playing(int w) const {
  return w >= 0 && w < cnMaxPalyPort && m_play[static_cast<size_t>(w)]->started;
}

tJqPewPlay *tVideoPlay::playState(int w) {
  return w >= 0 && w < cnMaxPalyPort ? &m_play[static_cast<size_t>(w)]->play : nullptr;
}

tJqPewInfo *tVideoPlay::playRecord(int w) {
  return w >= 0 && w < cnMaxPalyPort ? &m_play[static_cast<size_t>(w)]->info : nullptr;
}

const tJQPlayFileinfo *tVideoPlay::playEntry(int w) const {
  return playing(w) ? m_play[static_cast<size_t>(w)]->entry.get() : nullptr;
}

tNatNvsDev *tVideoPlay::playDevice(int w) const {
  return playing(w) ? m_play[static_cast<size_t>(w)]->info.NatNvsDev : nullptr;
}

int tVideoPlay::playingCount() const {
  int n = 0;
  for (int i = 0; i < cnMaxPalyPort; ++i) n += playing(i) ? 1 : 0;
  return n;
}

int tVideoPlay::getfreeplayport() const {
  const int cur = VideoPanel()->cur();
  if (cur >= 0 && cur < cnMaxPalyPort && !playing(cur)) return cur;
  const int n = std::min(VideoPanel()->nVideo(), cnMaxPalyPort);
  for (int i = 0; i < n; ++i)
    if (!playing(i)) return i;
  return 255;
}

bool tVideoPlay::checkportPlay(const tJQPlayFileinfo &entry) {
  for (int i = 0; i < cnMaxPalyPort; ++i) {
    const tJQPlayFileinfo *e = playEntry(i);
    if (e && std::memcmp(e, &entry, sizeof entry) == 0) {
      VideoPanel()->setcur(i);
      return true;
    }
  }
  return false;
}

int tVideoPlay::DVStartPlay(const tJQPlayFileinfo &entry, tNatNvsDev *dev, double fbegintime, int port,
                            double fPlayEndTime, bool) {
  if (!dev || checkportPlay(entry)) return -1;
  if (port == -1) port = getfreeplayport();
  if (port < 0 || port >= cnMaxPalyPort) return -1;
  if (playing(port)) DVStopPreview(port, false);
  Slot &s = *m_play[static_cast<size_t>(port)];
  s.entry = std::make_unique<tJQPlayFileinfo>(entry);
  tJqPewInfo &rec = s.info;
  rec.NatNvsDev = dev;
  rec.devPort = entry.fJQFileFlag.fport;
  rec.pjq = s.entry.get();
  rec.port.store(-1);
  rec.showport.store(port);
  rec.inuse.store(true);
  tJqPewPlay &pl = s.play;
  pl.fspeed = 1;
  pl.fpframe.reset();
  pl.fDataChain.CleanData();
  pl.fplaystate = DVM_Play;
  pl.fpriwtime = pl.fpostime = fbegintime;
  pl.flastpostime = entry.fJQFileFlag.fbegintime;
  pl.fpriwtimex = frameintervald;
  pl.fdecodestate = 0;
  pl.fneediframe = true;
  pl.fDataChainFull = false;
  pl.fchangetime = 0;
  pl.fframenum = 0;
  const double fileEnd = entry.fJQFileFlag.fendtime;
  pl.fPlayEndTime = (fPlayEndTime != 0 && fPlayEndTime < fileEnd) ? fPlayEndTime : fileEnd;
  if (!ChannelStream::startPlay(*dev, VideoPanel()->getchild(port), rec)) {
    rec.inuse.store(false);
    rec.showport.store(-1);
    rec.pjq = nullptr;
    s.entry.reset();
    pl.fplaystate = DVM_PlayNone;
    pl.fspeed = 0;
    return -1;
  }
  s.started = true;
  VideoPanel()->setjqchild(port, &rec);
  // the caption names the recording's channel
  QString name;
  if (tNatDevPort *ch = dev->readportbyidx(entry.fJQFileFlag.fport))
    name = QString::fromStdString(ch->name());
  if (name.isEmpty()) name = QString::fromStdString(dev->name());
  VideoPanel()->setlbouts(port, name);
  VideoPanel()->SetSpeedinfo(port, QString::fromStdString(speedCaptionText(pl.fspeed)));
  return 0;
}

void tVideoPlay::DVStopPreview(int port, bool brefresh) {
  if (port < 0 || port >= cnMaxPalyPort) return;
  Slot &s = *m_play[static_cast<size_t>(port)];
  s.play.fplaystate = DVM_PlayNone;
  if (s.started) {
    ChannelStream::stop(s.info);
    s.info.inuse.store(false);
    s.started = false;
  }
  s.info.pjq = nullptr;
  s.entry.reset();
  s.play.fpframe.reset();
  s.play.fDataChain.CleanData();
  s.play.fpriwtime = 0;
  s.play.fDataChainFull = false;
  s.play.fchangetime = 0;
  s.play.fspeed = 0;
  VideoPanel()->setjqchild(port, nullptr);
  if (brefresh) {
    VideoPanel()->setlbouts(port, QString());
    VideoPanel()->RefreshPannel(port);
  }
}

int tVideoPlay::DVStopCurPreview(bool brefresh) {
  DVStopPreview(VideoPanel()->cur(), brefresh);
  return 0;
}

void tVideoPlay::stopAllPlay() {
  // every stream stops in one batch: the server's stop pause is waited once
  std::vector<tJqPewInfo *> streams;
  for (int i = 0; i < cnMaxPalyPort; ++i)
    if (playing(i)) streams.push_back(&m_play[static_cast<size_t>(i)]->info);
  if (!streams.empty()) ChannelStream::stopAll(streams);
  for (int i = 0; i < cnMaxPalyPort; ++i) {
    Slot &s = *m_play[static_cast<size_t>(i)];
    if (!s.started) continue;
    s.info.inuse.store(false);
    s.started = false;
    DVStopPreview(i, true);
  }
}

void tVideoPlay::setNatBufSize(uint16_t mb) {
  const uint32_t bytes = static_cast<uint32_t>(mb ? mb : 30) << 20;
  for (auto &s : m_play) s->play.fDataChainLimit = bytes;
}

bool tVideoPlay::playonebyone(int window) {
  if (window < 0) window = VideoPanel()->cur();
  if (window < 0 || window >= cnMaxPalyPort) return false;
  Slot &s = *m_play[static_cast<size_t>(window)];
  tJqPewPlay &pl = s.play;
  pl.fplaystate = DVM_PlayOnebyOne;
  if (!pl.fpframe) pl.fpframe = pl.fDataChain.GetData();
  if (!pl.fpframe) return false;
  tNatNvsDev *dev = s.info.NatNvsDev;
  const int port = s.info.port.load();
  if (!dev || port < 0) return false;
  // audio between pictures goes along with the next picture
  for (;;) {
    const tPlayFrameHeader &h = pl.fpframe->header;
    if (!ChannelStream::playoneframe(*dev, port, h.fdata, h.fdatatype, static_cast<int>(h.fdatalen))) return false;
    pl.fpriwtime = h.fdatatime;
    const bool picture = h.fdatatype < ftAudio;
    pl.fpframe.reset();
    if (picture) return true;
    pl.fpframe = pl.fDataChain.GetData();
    if (!pl.fpframe) return true;
  }
}

void tVideoPlay::DVPlayCtrl(uint8_t fctrl, double position, int window) {
  if (window < 0) window = VideoPanel()->cur();
  if (window < 0 || window >= cnMaxPalyPort) return;
  if (fctrl == DVM_PlayOnebyOne) {
    playonebyone(window);
    return;
  }
  Slot &s = *m_play[static_cast<size_t>(window)];
  tJqPewPlay &pl = s.play;
  const PlayCtrlStep step = playCtrlStep(fctrl, pl.fspeed > 0 ? pl.fspeed : 1, position);
  if (step.setState) pl.fplaystate = step.state;
  pl.fspeed = step.speed;
  tNatNvsDev *dev = s.info.NatNvsDev;
  const int port = s.info.port.load();
  if (dev && port >= 0 && step.decoderCtrl) ChannelStream::PlayCtrl(*dev, port, fctrl);
  if (step.send) {
    if (std::shared_ptr<TIOClient> c = s.info.ioclient()) c->postsend(step.message.data(), step.message.size());
  }
  if (dev && port >= 0 && step.clearDecoder) ChannelStream::PlayClearbuf(*dev, port);
  if (step.stopStream && s.started) DVStopPreview(window, true);
  if (s.started) VideoPanel()->SetSpeedinfo(window, QString::fromStdString(speedCaptionText(pl.fspeed)));
}

}  // namespace morvane
