#include "media/ui/tvideoplay.h"

#include <algorithm>
#include <cstring>

#include "core/gbk.h"
#include "media/playctrl.h"

namespace morvane {

// The base gets empty stream callbacks, so its own start and stop open no media. Each slot gets
// its shown record here and never loses it afterwards, which is why the other methods use r
// without a null test; only ahead may be null.
tVideoPlay::tVideoPlay(QWidget *videoForm) : tVideoPrivew(videoForm, PreviewStreamOps{}, cnMaxPalyPort) {
  for (auto &s : m_play) {
    s = std::make_unique<Slot>();
    s->r = std::make_unique<Rec>();
  }
  // recorded pictures may stand still (pause): no "no signal" rule here
  setNoSignalAfter(std::chrono::milliseconds(0));
}

// Playback has to end here, while m_play still exists. In the base destructor a virtual call no
// longer reaches this class's DVStopPreview.
tVideoPlay::~tVideoPlay() { stopAllPlay(); }

bool tVideoPlay::playing(int w) const {
  return w >= 0 && w < cnMaxPalyPort && m_play[static_cast<size_t>(w)]->r->started;
}

tJqPewPlay *tVideoPlay::playState(int w) {
  return w >= 0 && w < cnMaxPalyPort ? &m_play[static_cast<size_t>(w)]->r->play : nullptr;
}

tJqPewInfo *tVideoPlay::playRecord(int w) {
  return w >= 0 && w < cnMaxPalyPort ? &m_play[static_cast<size_t>(w)]->r->info : nullptr;
}

const tJQPlayFileinfo *tVideoPlay::playEntry(int w) const {
  return playing(w) ? m_play[static_cast<size_t>(w)]->r->entry.get() : nullptr;
}

tNatNvsDev *tVideoPlay::playDevice(int w) const {
  return playing(w) ? m_play[static_cast<size_t>(w)]->r->info.NatNvsDev : nullptr;
}

int tVideoPlay::playingCount() const {
  int n = 0;
  for (int i = 0; i < cnMaxPalyPort; ++i) n += playing(i) ? 1 : 0;
  return n;
}

// The current window wins even when lower ones are free. With four windows shown, window 2 current
// and playing and 0 playing too, the result is 1. The 255 for a full grid lies outside the 16, so
// DVStartPlay's range check turns it into -1.
int tVideoPlay::getfreeplayport() const {
  const int cur = VideoPanel()->cur();
  if (cur >= 0 && cur < cnMaxPalyPort && !playing(cur)) return cur;
  const int n = std::min(VideoPanel()->nVideo(), cnMaxPalyPort);
  for (int i = 0; i < n; ++i)
    if (!playing(i)) return i;
  return 255;
}

// Entries are compared as raw bytes over their full size, so a difference in a single field makes
// it another recording. A match also moves the selection to that window.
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

bool tVideoPlay::startRec(Rec &rec_, int port, const tJQPlayFileinfo &entry, tNatNvsDev *dev, double fbegintime,
                          double fPlayEndTime, uint8_t state) {
  rec_.entry = std::make_unique<tJQPlayFileinfo>(entry);
  tJqPewInfo &rec = rec_.info;
  rec.NatNvsDev = dev;
  rec.devPort = entry.fJQFileFlag.fport;
  rec.pjq = rec_.entry.get();
  rec.port.store(-1);
  rec.showport.store(port);
  rec.inuse.store(true);
  tJqPewPlay &pl = rec_.play;
  pl.fspeed = 1;
  pl.fpframe.reset();
  pl.fDataChain.CleanData();
  pl.fplaystate = state;
  // opened ahead (72 from the start): the server is paused after the first frame; the queue
  // has room for what it sent meanwhile, and holds the worker only if it goes on sending
  pl.fDataChainLimit = state == DVM_PlayOnebyOne ? std::min(m_stepBytes, kAheadBytes) : m_stepBytes;
  {
    std::lock_guard hold(pl.fholdMutex);
    pl.fpauseAfterFirst = state == DVM_PlayOnebyOne;
    pl.fpauseSent = false;
  }
  pl.fpriwtime = pl.fpostime = fbegintime;
  // positions count from where playing starts, not from the file's start (a start inside the
  // file would put the axis back to the file's beginning)
  pl.flastpostime = fbegintime;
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
    rec_.entry.reset();
    pl.fplaystate = DVM_PlayNone;
    pl.fspeed = 0;
    return false;
  }
  rec_.started = true;
  return true;
}

// The stream stops before reset() frees the record, since the stream works on that record's
// memory. Does nothing when no stream is held.
void tVideoPlay::stopAhead(Slot &s) {
  if (!s.ahead) return;
  if (s.ahead->started) ChannelStream::stop(s.ahead->info);
  s.ahead->info.inuse.store(false);
  s.ahead.reset();
}

bool tVideoPlay::DVPlayAhead(int window, const tJQPlayFileinfo &entry, tNatNvsDev *dev, double fbegintime,
                             double fPlayEndTime) {
  if (!dev || !playing(window)) return false;
  Slot &s = *m_play[static_cast<size_t>(window)];
  if (s.ahead) return s.ahead->entry && std::memcmp(s.ahead->entry.get(), &entry, sizeof entry) == 0;
  // a stream waiting ahead holds a worker until its first frame is in, or for good when its
  // server does not pause: those are bounded
  int held = 0;
  for (const auto &o : m_play)
    if (o->ahead && (o->ahead->play.fDataChain.count() == 0 || o->ahead->play.fDataChainFull.load())) ++held;
  if (held >= m_aheadBudget) return false;  // this window's next file starts at its end instead
  auto rec = std::make_unique<Rec>();
  // the ahead stream stands still after its first frame (the key frame at its start): its
  // server is paused, and what came before the pause waits in the step queue until the switch
  if (!startRec(*rec, window, entry, dev, fbegintime, fPlayEndTime, DVM_PlayOnebyOne)) return false;
  s.ahead = std::move(rec);
  return true;
}

bool tVideoPlay::aheadReady(int window) const {
  if (window < 0 || window >= cnMaxPalyPort) return false;
  const Slot &s = *m_play[static_cast<size_t>(window)];
  return s.ahead && s.ahead->play.fDataChain.count() > 0;
}

bool tVideoPlay::DVSwitchAhead(int window) {
  if (window < 0 || window >= cnMaxPalyPort) return false;
  Slot &s = *m_play[static_cast<size_t>(window)];
  if (!s.ahead || !s.r->started) return false;
  std::unique_ptr<Rec> old = std::move(s.r);
  s.r = std::move(s.ahead);
  // the next segment goes on at once: its queued frames first, then as the server sends
  s.r->play.fDataChainLimit = m_stepBytes;
  s.r->play.fplaystate = DVM_Play;
  {
    tJqPewPlay &pl = s.r->play;
    std::lock_guard hold(pl.fholdMutex);
    pl.fpauseAfterFirst = false;
    if (pl.fpauseSent) {
      pl.fpauseSent = false;
      const uint8_t play = DVM_Play;
      if (std::shared_ptr<TIOClient> c = s.r->info.ioclient()) c->postsend(&play, 1);
    }
  }
  VideoPanel()->setjqchild(window, &s.r->info);
  // the ended stream goes; its last picture stays until the next one is drawn
  old->play.fplaystate = DVM_PlayNone;
  ChannelStream::stop(old->info);
  old->info.inuse.store(false);
  VideoPanel()->SetSpeedinfo(window, QString::fromStdString(speedCaptionText(s.r->play.fspeed)));
  return true;
}

// Starts playback in one window. An entry that already plays gives -1, although checkportPlay has
// then made its window current.
int tVideoPlay::DVStartPlay(const tJQPlayFileinfo &entry, tNatNvsDev *dev, double fbegintime, int port,
                            double fPlayEndTime, bool) {
  if (!dev || checkportPlay(entry)) return -1;
  if (port == -1) port = getfreeplayport();
  if (port < 0 || port >= cnMaxPalyPort) return -1;
  // Stopped without refresh: the caption is left alone here because a successful start writes a
  // new one below.
  if (playing(port)) DVStopPreview(port, false);
  Slot &s = *m_play[static_cast<size_t>(port)];
  stopAhead(s);
  if (!startRec(*s.r, port, entry, dev, fbegintime, fPlayEndTime, DVM_Play)) return -1;
  tJqPewInfo &rec = s.r->info;
  tJqPewPlay &pl = s.r->play;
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

// Brings a window back to idle. The stream is stopped only if it was started, but the rest of the
// state is reset in either case, so calling this on an idle window is harmless.
void tVideoPlay::DVStopPreview(int port, bool brefresh) {
  if (port < 0 || port >= cnMaxPalyPort) return;
  Slot &s = *m_play[static_cast<size_t>(port)];
  stopAhead(s);
  s.r->play.fplaystate = DVM_PlayNone;
  if (s.r->started) {
    ChannelStream::stop(s.r->info);
    s.r->info.inuse.store(false);
    s.r->started = false;
  }
  // Cleared before the entry it points to is freed on the next line.
  s.r->info.pjq = nullptr;
  s.r->entry.reset();
  s.r->play.fpframe.reset();
  s.r->play.fDataChain.CleanData();
  s.r->play.fpriwtime = 0;
  s.r->play.fDataChainFull = false;
  s.r->play.fchangetime = 0;
  s.r->play.fspeed = 0;
  VideoPanel()->setjqchild(port, nullptr);
  if (brefresh) {
    VideoPanel()->setlbouts(port, QString());
    VideoPanel()->RefreshPannel(port);
  }
}

// The current window may lie beyond the 16; DVStopPreview then returns without doing anything.
int tVideoPlay::DVStopCurPreview(bool brefresh) {
  DVStopPreview(VideoPanel()->cur(), brefresh);
  return 0;
}

void tVideoPlay::stopAllPlay() {
  // every stream stops in one batch: the server's stop pause is waited once
  std::vector<tJqPewInfo *> streams;
  for (int i = 0; i < cnMaxPalyPort; ++i) {
    Slot &s = *m_play[static_cast<size_t>(i)];
    if (playing(i)) streams.push_back(&s.r->info);
    if (s.ahead && s.ahead->started) streams.push_back(&s.ahead->info);
  }
  if (!streams.empty()) ChannelStream::stopAll(streams);
  for (int i = 0; i < cnMaxPalyPort; ++i) {
    Slot &s = *m_play[static_cast<size_t>(i)];
    // The batch has already stopped this stream. With started false, stopAhead, reached through
    // DVStopPreview below, only frees the record and does not stop it again.
    if (s.ahead) s.ahead->started = false;
    if (!s.r->started) continue;
    s.r->info.inuse.store(false);
    // Cleared for the same reason: DVStopPreview then resets the window without a second stop.
    s.r->started = false;
    DVStopPreview(i, true);
  }
}

// Converts MB to bytes by a shift of 20, so the default 30 becomes 31457280. Only the shown
// records change at once; a stream held ahead keeps its room for one frame and takes the new bound
// in DVSwitchAhead.
void tVideoPlay::setNatBufSize(uint16_t mb) {
  const uint32_t bytes = static_cast<uint32_t>(mb ? mb : 30) << 20;
  m_stepBytes = bytes;
  for (auto &s : m_play) s->r->play.fDataChainLimit = bytes;
}

bool tVideoPlay::playonebyone(int window) {
  if (window < 0) window = VideoPanel()->cur();
  if (window < 0 || window >= cnMaxPalyPort) return false;
  Slot &s = *m_play[static_cast<size_t>(window)];
  tJqPewPlay &pl = s.r->play;
  pl.fplaystate = DVM_PlayOnebyOne;
  tNatNvsDev *dev = s.r->info.NatNvsDev;
  const int port = s.r->info.port.load();
  // A decoder that paces on its own thread (the container engine) holds what it has buffered
  // and lets one more picture through per press; one that decodes in the call ignores this and
  // shows the frame handed over below.
  if (dev && port >= 0 && s.r->started) ChannelStream::PlayCtrl(*dev, port, DVM_PlayOnebyOne);
  if (!pl.fpframe) pl.fpframe = pl.fDataChain.GetData();
  if (!pl.fpframe) return false;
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
  tJqPewPlay &pl = s.r->play;
  const PlayCtrlStep step = playCtrlStep(fctrl, pl.fspeed > 0 ? pl.fspeed : 1, position);
  if (step.setState) pl.fplaystate = step.state;
  pl.fspeed = step.speed;
  tNatNvsDev *dev = s.r->info.NatNvsDev;
  const int port = s.r->info.port.load();
  if (dev && port >= 0 && step.decoderCtrl) ChannelStream::PlayCtrl(*dev, port, fctrl);
  if (dev && port >= 0)
    for (uint8_t c : step.decoderSpeed) ChannelStream::PlayCtrl(*dev, port, c);
  if (step.send) {
    if (std::shared_ptr<TIOClient> c = s.r->info.ioclient()) c->postsend(step.message.data(), step.message.size());
  }
  if (dev && port >= 0 && step.clearDecoder) ChannelStream::PlayClearbuf(*dev, port);
  if (step.stopStream && s.r->started) DVStopPreview(window, true);
  if (s.r->started) VideoPanel()->SetSpeedinfo(window, QString::fromStdString(speedCaptionText(pl.fspeed)));
}

}  // namespace morvane
