/*
 * Moves camera video from a pooled media connection into a decoder port. start opens the port and
 * ties the connection to a stream record, whose address comes back as the callbacks' user value.
 * Once connected, the live or recording request goes out, and DealVedioData then decodes each
 * frame or hands it to DealVedioplay when the record has a playback state. stopAll runs the other
 * way: it detaches port and connection from the record first, then pauses, releases and closes. UI
 * thread and workers share the records, so a port of -1 tells a waiting worker to give up. install
 * must come before the first start, which fails without a host.
 */
#include "media/channelstream.h"

#include <cstring>
#include <string>
#include <thread>

#include "core/logsink.h"
#include "core/messages.h"
#include "core/oletime.h"
#include "media/decodemem.h"
#include "media/receipt.h"
#include "model/dispatch.h"
#include "net/frame.h"

namespace morvane {

namespace {

// Atomic because workers load it per frame while install may replace it. Null is allowed for:
// stopping falls back to fixed pauses and the byte counters are skipped.
std::atomic<ChannelStreamHost *> g_host{nullptr};

constexpr double kOleSecond = 1000.0 / cnOleMsPerDay;  // one second as a fraction of a day

bool startsWithEof(const uint8_t *data, size_t n) { return n >= 3 && std::memcmp(data, "EOF", 3) == 0; }

// Looks at the direct owner only, unlike start, which climbs to the top parent. The node type test
// is what makes the static_cast valid; another kind of owner gives null.
tNatNvsNodebase *owningServer(tNatNvsDev &dev) {
  tJqNodebase *o = dev.fowner;
  if (o && (o->fnodetype == ndNatNvs || o->fnodetype == ndNatNvsnode)) return static_cast<tNatNvsNodebase *>(o);
  return nullptr;
}

// The command starts zeroed, so fields not set here, and fDevguid when the device has no owning
// server, go out as zero bytes.
tRemoteCtrl streamRequest(tNatNvsDev &dev, const tJqPewInfo &stream, uint8_t code) {
  tRemoteCtrl cmd{};
  cmd.ftype = code;
  cmd.fdevtype = dev.fnodetype;
  cmd.fdata = stream.channeltype;
  cmd.fport = stream.devPort;
  if (tNatNvsNodebase *server = owningServer(dev)) cmd.fDevguid = server->serverGuid();
  cmd.fguid = dev.fNatDevInfo.guid;
  return cmd;
}

// Counterpart of postPlayTime: the message carries the header as an integer, and both the header
// and its data array belong to whoever receives it.
void deletePlayTime(uintptr_t wParam, intptr_t) {
  auto *h = reinterpret_cast<tPlayFrameHeader *>(wParam);
  if (!h) return;
  delete[] h->fdata;
  delete h;
}

// WM_UpdatePlayTime(X) to the playback window: a copy of the frame with the synthesised time.
void postPlayTime(tNatNvsDev &dev, uint32_t msg, uint8_t type, double time, const uint8_t *data, size_t n,
                  int showport) {
  ModelHost *mh = dev.host();
  if (!mh || !mh->bus) return;
  auto *h = new tPlayFrameHeader;
  h->fdatalen = static_cast<uint32_t>(n);
  h->fdatatype = type;
  h->frealtype = type;
  h->fdatatime = time;
  auto *copy = new uint8_t[n ? n : 1];
  if (n) std::memcpy(copy, data, n);
  h->fdata = copy;
  h->fbfree = true;
  // the bus frees the copy when the window is gone
  mh->bus->postMessage(mh->playHandle(), msg, reinterpret_cast<uintptr_t>(h), showport, &deletePlayTime);
}

// ---- device-model hooks ----

void hookConnected(tJqNodebase &node, void *user) {
  // The hook receives the base class, so the type test must precede the downcast; nodes of other
  // kinds are ignored.
  if (node.fnodetype == ndNatNvsDev)
    ChannelStream::ClientConnected(static_cast<tNatNvsDev &>(node), static_cast<tJqPewInfo *>(user));
}

void hookHisConnected(tJqNodebase &node, void *user) {
  if (node.fnodetype == ndNatNvsDev)
    ChannelStream::HisClientConnected(static_cast<tNatNvsDev &>(node), static_cast<tJqPewInfo *>(user));
}

void hookData(tJqNodebase &node, const uint8_t *payload, size_t len, void *user) {
  if (node.fnodetype == ndNatNvsDev)
    ChannelStream::DealVedioData(static_cast<tNatNvsDev &>(node), payload, len, static_cast<tJqPewInfo *>(user));
}

}  // namespace

// Hands out a shared copy, so the connection stays alive for the caller even if takeConnection
// empties the record a moment later.
std::shared_ptr<TIOClient> tJqPewInfo::ioclient() const {
  std::lock_guard lock(m_ioMutex);
  return m_ioclient;
}

void ChannelStream::install(ChannelStreamHost *h) {
  g_host.store(h);
  DeviceStreamHooks &hooks = deviceStreamHooks();
  hooks.clientConnected = h ? &hookConnected : nullptr;
  hooks.hisClientConnected = h ? &hookHisConnected : nullptr;
  hooks.dealVedioData = h ? &hookData : nullptr;
}

ChannelStreamHost *ChannelStream::host() { return g_host.load(); }

// Caches the back-end in the device. A failed lookup leaves null there, so the next call tries
// again.
tDecodeSdk *ChannelStream::decoder(tNatNvsDev &dev) {
  ChannelStreamHost *h = host();
  if (!dev.fDecodeSdk && h && h->decoders) dev.fDecodeSdk = h->decoders->getDecode(dev.fNatDevInfo.devtype);
  return dev.fDecodeSdk;
}

// Ownership passes to exactly one caller: the move leaves the record empty, so a second call
// returns null and the connection is not stopped twice. Clearing m_io makes workers drop frames
// that arrive from now on.
std::shared_ptr<TIOClient> ChannelStream::takeConnection(tJqPewInfo &stream) {
  std::lock_guard lock(stream.m_ioMutex);
  stream.m_io.store(nullptr);
  return std::move(stream.m_ioclient);
}

bool ChannelStream::start(tNatNvsDev &dev, VideoSurface *window, tJqPewInfo &stream, bool recorded) {
  tJqNodebase *top = dev.findtopParent();
  if (!top || (top->fnodetype != ndNatNvs && top->fnodetype != ndNatNvsnode)) return false;
  auto &server = static_cast<tNatNvsNodebase &>(*top);
  ChannelStreamHost *h = host();
  tDecodeSdk *d = decoder(dev);
  if (!h || !h->pool || !d) return false;
  // Remembers who chose the port: if PlayOpen refuses, a port picked here is closed and reset to
  // -1, while one set by the caller stays in the record.
  const bool tookPort = stream.port.load() < 0;
  if (tookPort) stream.port.store(d->GetFreePort(window));
  if (!d->PlayOpen(stream.port.load(), window, recorded ? ptHis : ptReal, nullptr)) {
    if (tookPort && stream.port.load() >= 0) d->PlayClose(stream.port.load());
    if (tookPort) stream.port.store(-1);
    return false;
  }
  stream.NatNvsDev = &dev;
  const tNatLogin &login = server.fNatLogin;
  // strnlen bounds the read to the field, which need not end in a zero byte when the address fills
  // it.
  const std::string ip(login.sip, strnlen(login.sip, sizeof login.sip));
  std::shared_ptr<TIOClient> conn = h->pool->addclient(0, ip, ioclientv, static_cast<int>(login.port));
  if (!conn) {
    d->PlayClose(stream.port.load());
    stream.port.store(-1);
    return false;
  }
  // The callbacks keep this bare pointer, so the device must outlive the connection.
  tNatNvsDev *devp = &dev;
  if (recorded) {
    conn->setConnectedCallback([devp](void *user) { devp->HisClientConnected(user); });
  } else {
    conn->setConnectedCallback([devp](void *user) { devp->ClientConnected(user); });
  }
  conn->setDataCallback([devp](const uint8_t *frame, int offset, void *user, uint32_t len) {
    devp->DealVedioData(frame + offset, 0, user, len);
  });
  {
    // The record must hold the connection before IOstart and ConnectServer, because
    // ClientConnected and HisClientConnected fetch it from there to send the request; stored
    // later, the request could be silently skipped.
    std::lock_guard lock(stream.m_ioMutex);
    stream.m_ioclient = conn;
    stream.m_io.store(conn.get());
  }
  conn->IOstart(&stream);
  // a failed connect leaves the connection started: the pool retries it
  conn->ConnectServer();
  return true;
}

bool ChannelStream::startPreview(tNatNvsDev &dev, VideoSurface *window, tJqPewInfo &stream) {
  return start(dev, window, stream, false);
}

bool ChannelStream::startPlay(tNatNvsDev &dev, VideoSurface *window, tJqPewInfo &stream) {
  return start(dev, window, stream, true);
}

void ChannelStream::stop(tJqPewInfo &stream) { stopAll({&stream}); }

void ChannelStream::stopAll(const std::vector<tJqPewInfo *> &streams) {
  struct Stopping {
    tJqPewInfo *stream;
    int port;
    std::shared_ptr<TIOClient> conn;
  };
  std::vector<Stopping> list;
  list.reserve(streams.size());
  for (tJqPewInfo *s : streams) {
    if (!s) continue;
    // exchange gives the old port to one caller only. A record that is already stopped, or listed
    // twice, yields -1 and no connection the second time, so nothing is closed twice.
    const int port = s->port.exchange(-1);
    s->showport.store(-1);
    list.push_back({s, port, takeConnection(*s)});
  }
  ChannelStreamHost *h = host();
  // The server needs its pause to act on a stop byte before the connection goes; the pause is
  // waited once for all streams rather than once per stream.
  bool anyConn = false;
  const uint8_t stopByte = DVM_PlayAddStop;
  for (Stopping &s : list) {
    if (!s.conn) continue;
    s.conn->postsend(&stopByte, 1);
    anyConn = true;
  }
  if (anyConn) {
    // Blocks the calling thread. With the default pauses three streams wait 200 + 15 ms here
    // instead of 3 x 215 = 645 ms, plus whatever the releases take.
    std::this_thread::sleep_for(h ? h->stopWait : std::chrono::milliseconds(200));
    // Releasing a connection pauses too (its pending completions drain); several are
    // released side by side so that pause is not summed either.
    std::vector<std::thread> releasers;
    for (Stopping &s : list) {
      if (!s.conn) continue;
      // The bare pointer stays valid because list holds the shared_ptr until after the join below.
      TIOClient *c = s.conn.get();
      auto release = [c] {
        // An exception leaving a thread function would end the program, so it is caught and logged
        // inside the releaser.
        try {
          c->iostop(true);
        } catch (...) {
          AddLogText("media connection release failed", false);
        }
      };
      if (list.size() == 1) {
        release();
        continue;
      }
      try {
        releasers.emplace_back(release);
      } catch (...) {
        release();  // no thread to spare: release it here
      }
    }
    for (std::thread &t : releasers) t.join();
    std::this_thread::sleep_for(h ? h->releaseWait : std::chrono::milliseconds(15));
  }
  // a back-end refusing to close changes nothing for the caller
  for (Stopping &s : list) {
    // Ports close last, since a worker may still be feeding one until its connection is released.
    // The back-end is not looked up anew: without one, no port was opened.
    tNatNvsDev *dev = s.stream->NatNvsDev;
    if (dev && dev->fDecodeSdk && s.port >= 0) dev->fDecodeSdk->PlayClose(s.port);
  }
}

void ChannelStream::ClientConnected(tNatNvsDev &dev, tJqPewInfo *stream) {
  if (!stream) return;
  std::shared_ptr<TIOClient> conn = stream->ioclient();
  if (!conn) return;
  const tRemoteCtrl cmd = streamRequest(dev, *stream, DVM_VedioOut);
  conn->postsend(&cmd, sizeof cmd);
}

void ChannelStream::HisClientConnected(tNatNvsDev &dev, tJqPewInfo *stream) {
  if (!stream) {
    AddLogText("JqPewInfo is nil");
    return;
  }
  if (!stream->pjq) {
    AddLogText("JqPewInfo.pjq is nil");
    return;
  }
  std::shared_ptr<TIOClient> conn = stream->ioclient();
  if (!conn) return;
  tRemoteCtrl cmd = streamRequest(dev, *stream, DVM_PlayHis);
  cmd.fneedback = 0;
  if (tNatNvsNodebase *server = owningServer(dev)) localcmd(*server, cmd);
  // Layout: command at 0, file record at 68, start time at 68 + 1280 = 1348, end time at 1356,
  // total 1364. The copies below use these offsets, so a size change must be carried through all
  // of them.
  uint8_t payload[68 + 1280 + 8 + 8];
  static_assert(sizeof payload == 1364);
  // Without a playback state both times are sent as 0.
  const double from = stream->JqPewPlay ? stream->JqPewPlay->fpriwtime : 0;
  const double to = stream->JqPewPlay ? stream->JqPewPlay->fPlayEndTime : 0;
  std::memcpy(payload, &cmd, sizeof cmd);
  std::memcpy(payload + 68, stream->pjq, sizeof(tJQPlayFileinfo));
  std::memcpy(payload + 1348, &from, 8);
  std::memcpy(payload + 1356, &to, 8);
  conn->postsend(payload, sizeof payload);
}

void ChannelStream::DealVedioData(tNatNvsDev &dev, const uint8_t *payload, size_t length, tJqPewInfo *stream) {
  if (!stream || !stream->inuse.load(std::memory_order_relaxed)) return;
  // Tests the bare pointer rather than taking the mutex for every frame; null means the stream was
  // stopped or has ended.
  TIOClient *io = stream->m_io.load();
  if (!io || !io->factive()) return;
  if (!payload || length < szMediaPrefix) {
    AddLogText("media message shorter than its header dropped");
    return;
  }
  // the back-end takes this along with the frame (or decodes here) and copies it onto its pictures
  const ReceiptScope receipt(steadyNowNs());
  const uint8_t *data = payload + szMediaPrefix;
  const size_t n = length - szMediaPrefix;
  // Emptying the record makes later frames of this stream drop out at the top. A following stop
  // then finds no connection, so it sends no stop byte and skips the pauses, but still closes the
  // decoder port.
  if (startsWithEof(data, n)) {
    // the recording has ended; the frame itself still goes through
    if (std::shared_ptr<TIOClient> conn = takeConnection(*stream)) conn->iostop(true);
  }
  if (stream->JqPewPlay) {
    DealVedioplay(dev, payload, length, *stream);
    return;
  }
  playoneframe(dev, stream->port.load(std::memory_order_relaxed), data, payload[0], static_cast<int>(n));
  ChannelStreamHost *h = host();
  if (h && h->addBytes) h->addBytes(false, stream->showport.load(std::memory_order_relaxed), static_cast<uint32_t>(n));
}

void ChannelStream::DealVedioplay(tNatNvsDev &dev, const uint8_t *payload, size_t length, tJqPewInfo &stream) {
  if (length < szMediaPrefix) return;
  tJqPewPlay &pl = *stream.JqPewPlay;
  ChannelStreamHost *h = host();
  const auto step = h ? h->pauseStep : std::chrono::milliseconds(20);
  // paused: this worker, and with it the connection's reading, stands still, so TCP flow
  // control slows the server down
  // stepping with a full queue holds the worker the same way
  for (;;) {
    // State and limit are read afresh each round because the UI thread changes them meanwhile. The
    // limit is tested before a frame is added, so the queue can exceed it by one frame.
    const uint8_t st = pl.fplaystate.load();
    const bool full = st == DVM_PlayOnebyOne && pl.fDataChain.total() >= pl.fDataChainLimit;
    pl.fDataChainFull.store(full);
    if (st != DVM_PlayPause && !full) break;
    // Lets a stop get through to a paused worker; the frame in hand is dropped.
    if (stream.port.load() < 0) return;
    std::this_thread::sleep_for(step);
  }
  const uint8_t type = payload[0];
  double time = 0;
  // Copied bytewise because the time sits at offset 1 and is not aligned for a double.
  std::memcpy(&time, payload + 1, sizeof time);
  const uint8_t *data = payload + szMediaPrefix;
  const size_t n = length - szMediaPrefix;
  const bool eof = startsWithEof(data, n);
  if (pl.fplaystate.load() == DVM_PlayOnebyOne && !eof) {
    // frames wait for the operator's steps; a stamp is synthesised where the server sent none
    if (time == 0) {
      // The stamp is the current second plus fframenum / 25. With flastpostime 12:00:00 and 10
      // frames counted it is 12:00:00.4; the 25th video frame gets 12:00:00.96, then the base
      // moves to 12:00:01 and the count to 0. Audio is stamped but does not advance the count.
      if (pl.flastpostime == 0) pl.flastpostime = pl.fpriwtime;
      time = pl.flastpostime + pl.fframenum * (kOleSecond / 25);
      if (type != ftAudio && ++pl.fframenum >= 25) {
        pl.flastpostime += kOleSecond;
        pl.fframenum = 0;
      }
    }
    pl.fDataChain.AddData(type, time, data, static_cast<uint32_t>(n));
    {
      // Clearing the flag makes the pause a one-time act. Both flags change under one lock, so
      // another holder of fholdMutex sees the pause either still pending or already handled.
      std::lock_guard hold(pl.fholdMutex);
      if (pl.fpauseAfterFirst) {
        pl.fpauseAfterFirst = false;
        pl.fpauseSent = true;
        const uint8_t pause = DVM_PlayPause;
        if (std::shared_ptr<TIOClient> c = stream.ioclient()) c->postsend(&pause, 1);
      }
    }
    ChannelStreamHost *hq = host();
    if (hq && hq->addBytes) hq->addBytes(true, stream.showport.load(), static_cast<uint32_t>(n));
    return;
  }
  // back from stepping: what was queued is shown first, in order
  while (std::unique_ptr<OwnedPlayFrame> q = pl.fDataChain.GetData()) {
    // Checked for every queued frame, as a stop can come in the middle of the queue.
    if (stream.port.load() < 0) return;
    playoneframe(dev, stream.port.load(), q->header.fdata, q->header.fdatatype, static_cast<int>(q->header.fdatalen));
  }
  playoneframe(dev, stream.port.load(), data, type, static_cast<int>(n));
  // Continues the count that stepping uses, and posts once per 25 video frames rather than for
  // each: from 12:00:00 the 25th frame posts 12:00:01. An end marker arriving at count 7 posts
  // 12:00:01 too, one second past the base.
  if (time == 0) {
    if (pl.flastpostime == 0) pl.flastpostime = pl.fpriwtime;
    if (type != ftAudio) ++pl.fframenum;
    const int showport = stream.showport.load();
    if (pl.fframenum >= 25) {
      pl.flastpostime += kOleSecond;
      pl.fframenum = 0;
      if (eof) {
        postPlayTime(dev, WM_UpdatePlayTimeX, type, pl.flastpostime + kOleSecond, data, n, showport);
      } else {
        postPlayTime(dev, WM_UpdatePlayTime, type, pl.flastpostime, data, n, showport);
      }
    } else if (eof) {
      // the end is told whatever the count, so the window always learns it
      postPlayTime(dev, WM_UpdatePlayTimeX, type, pl.flastpostime + kOleSecond, data, n, showport);
    }
  }
  if (h && h->addBytes) h->addBytes(true, stream.showport.load(), static_cast<uint32_t>(n));
}

void ChannelStream::closecut(tNatNvsDev &dev, tJqPewInfo &stream) {
  tJqPewPlay *pl = stream.JqPewPlay;
  if (!pl || !pl->fCutHd) return;
  if (pl->fCutType != 0) {
    std::vector<uint8_t> trailer;
    const tDeviceMan *root = dev.root();
    const std::vector<tFrameHeader> none;
    const std::vector<tFrameHeader> &index = root ? root->fFrameHeaders : none;
    // The trailer is the index records followed by 14 bytes: type (4), record count (4) and the
    // mark (6). With the count at a fixed distance from the end, a reader can work back to the
    // first record. Without a root the count is 0 and only the 14 bytes are written.
    for (const tFrameHeader &fh : index) {
      uint8_t rec[sizeof(tFrameHeader)];
      std::memcpy(rec, &fh, sizeof rec);
      trailer.insert(trailer.end(), rec, rec + sizeof rec);
    }
    tDecodeSdk *d = decoder(dev);
    const uint32_t dtype = static_cast<uint8_t>(d ? d->fDecodeType : dev.fNatDevInfo.devtype);
    const uint32_t count = static_cast<uint32_t>(index.size());
    uint8_t tail[4 + 4 + 6];
    std::memcpy(tail, &dtype, 4);
    std::memcpy(tail + 4, &count, 4);
    std::memcpy(tail + 8, "JQRECD", 6);
    trailer.insert(trailer.end(), tail, tail + sizeof tail);
    std::fwrite(trailer.data(), 1, trailer.size(), pl->fCutHd);
  }
  std::fclose(pl->fCutHd);
  // Null marks the file as finished, so a second call returns early instead of closing it again.
  pl->fCutHd = nullptr;
}

bool ChannelStream::PlayClearbuf(tNatNvsDev &dev, int port) {
  tDecodeSdk *d = dev.fDecodeSdk;
  return d && d->PlayClearbuf(port);
}

int ChannelStream::PlayCtrl(tNatNvsDev &dev, int port, int control) {
  tDecodeSdk *d = dev.fDecodeSdk;
  return d ? d->PlayCtrl(port, control) : 0;
}

// Uses the back-end start has already fetched, with no registry lookup per frame. Note the order:
// addframe takes the length before the frame type.
bool ChannelStream::playoneframe(tNatNvsDev &dev, int port, const uint8_t *data, int frametype, int length) {
  tDecodeSdk *d = dev.fDecodeSdk;
  return d && d->addframe(port, data, length, frametype);
}

// ---- channel records ----

ChannelStreams::~ChannelStreams() {
  // The connections carry the address of these records as user value, so they must be released
  // before the members go. Each live connection costs its own 100 ms pause here.
  for (Stream *s : {&main, &sub}) {
    std::shared_ptr<TIOClient> conn;
    {
      std::lock_guard lock(s->info.m_ioMutex);
      s->info.m_io.store(nullptr);
      conn = std::move(s->info.m_ioclient);
    }
    if (!conn) continue;
    const uint8_t stopByte = DVM_PlayAddStop;
    conn->postsend(&stopByte, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    conn->iostop(true);
  }
}

ChannelStreams &channelStreams(tNatDevPort &channel) {
  if (!channel.fstreams) {
    // Built completely before it is stored in the channel; the main record keeps the default
    // channeltype 0.
    auto s = std::make_shared<ChannelStreams>();
    for (tJqPewInfo *info : {&s->main.info, &s->sub.info}) {
      info->NatNvsDev = channel.device();
      info->devPort = channel.port();
    }
    s->sub.info.channeltype = 1;
    channel.fstreams = std::move(s);
  }
  return *channel.fstreams;
}

// ---- live grid ----

PreviewStreams::~PreviewStreams() {
  // Has to run before the record array is destroyed, as running connections still point into it.
  std::vector<int> live;
  for (int w = 0; w < cnWindows; ++w)
    if (fJqPewInfols[w].inuse.load()) live.push_back(w);
  if (!live.empty()) stopMany(live);
}

int PreviewStreams::start(tNatNvsDev &dev, int channel, uint8_t channeltype, VideoSurface &surface, int window) {
  if (window < 0 || window >= cnWindows) return -1;
  tJqPewInfo &rec = fJqPewInfols[window];
  // A busy window is stopped first, which includes the stop pauses, so that its record can be
  // filled anew.
  if (rec.inuse.load()) {
    ChannelStream::stop(rec);
    rec.inuse.store(false);
  }
  rec.NatNvsDev = &dev;
  rec.devPort = channel;
  // Any non-zero value selects the sub stream: 2 becomes 1.
  rec.channeltype = channeltype ? 1 : 0;
  rec.pjq = nullptr;
  // Null sends frames down the live path; DealVedioData chooses by this pointer.
  rec.JqPewPlay = nullptr;
  rec.port.store(-1);
  rec.showport.store(window);
  // Set before starting, because DealVedioData drops every frame while inuse is false and the
  // first may arrive before startPreview returns.
  rec.inuse.store(true);
  if (!ChannelStream::startPreview(dev, &surface, rec)) {
    rec.inuse.store(false);
    rec.showport.store(-1);
    return -1;
  }
  return rec.port.load();
}

// The record already knows its device and port, so the window index is enough. inuse falls only
// after the stop has finished.
void PreviewStreams::stop(tNatNvsDev & /*dev*/, int window, int /*port*/) {
  if (window < 0 || window >= cnWindows) return;
  tJqPewInfo &rec = fJqPewInfols[window];
  ChannelStream::stop(rec);
  rec.inuse.store(false);
}

// Indices out of range are skipped, and an empty list does nothing.
void PreviewStreams::stopMany(const std::vector<int> &windows) {
  std::vector<tJqPewInfo *> recs;
  recs.reserve(windows.size());
  for (int w : windows)
    if (w >= 0 && w < cnWindows) recs.push_back(&fJqPewInfols[w]);
  ChannelStream::stopAll(recs);
  for (tJqPewInfo *rec : recs) rec->inuse.store(false);
}

void PreviewStreams::playSound(tNatNvsDev &dev, int port, bool on) {
  if (tDecodeSdk *d = ChannelStream::decoder(dev)) d->PlaySound(port, on);
}

}  // namespace morvane
