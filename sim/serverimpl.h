#pragma once
// Internals shared by the server object and its sessions. Not part of the library's API.

#include <asio.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/remotectrl.h"
#include "net/frame.h"
#include "sim/clipcache.h"
#include "sim/dhav.h"
#include "sim/downloads.h"
#include "sim/params.h"
#include "sim/eventlog.h"
#include "sim/maps.h"
#include "sim/simserver.h"
#include "sim/wire.h"

namespace morvane::sim {

using asio::ip::tcp;
using SharedBytes = std::shared_ptr<const Bytes>;

// Atomic twins of SimCounters.
struct AtomicCounters {
// clang-format off
#define MORVANE_SIM_COUNTERS(X)                                                               \
  X(connections) X(framesReceived) X(preLogins) X(preLoginRefused) X(logins) X(loginRefused)  \
  X(treeRequests) X(cellRequests) X(stateRequests) X(liveRequests) X(playRequests)           \
  X(downloadRequests) X(searches) X(pointRequests) X(remoteCtrl) X(ptzCommands)              \
  X(imageRequests) X(controlMessages) X(stopMessages) X(ignored) X(malformed)                \
  X(refusedUnauthenticated) X(videoFramesSent) X(audioFramesSent) X(eofSent) X(noticesSent)  \
  X(bytesSent) X(bytesReceived) X(activeStreams)
// clang-format on
#define X(n) std::atomic<uint64_t> n{0};
  MORVANE_SIM_COUNTERS(X)
#undef X
};

inline void bump(std::atomic<uint64_t> &c, uint64_t n = 1) {
  c.fetch_add(n, std::memory_order_relaxed);
}

// One line per received frame.
class FrameLog {
 public:
  ~FrameLog();
  bool open(const std::string &path);
  bool isOpen() const { return m_file != nullptr; }
  void write(const ReceivedFrame &f, const char *kind);

 private:
  std::mutex m_mutex;
  FILE *m_file = nullptr;
};

enum class HostPoint { Input, Output };
// Sets input or output `port` of host `h` to `subcode` and gives the notice that says so,
// routed through server `serverGuid` (an input's notice carries `value`); nullopt when the host
// has no such point. The caller holds the site lock.
std::optional<Bytes> hostPointNotice(SimAlarmHost &h, const TGUID &serverGuid, HostPoint point,
                                     int32_t port, uint8_t subcode, uint8_t value);

class Session;

// The control commands of the maps ("mapname TEXT", "mapcut", "lie maps"); nullopt for any
// other command.
std::optional<std::string> mapControl(SimServer::Impl &srv, const std::vector<std::string> &words);

struct SimServer::Impl {
  Impl(Site s, SimConfig c);
  ~Impl();

  void log(const std::string &text);
  void record(const ReceivedFrame &f, const char *kind);
  bool peerLoggedIn(const std::string &addr);
  void markLoggedIn(const std::string &addr);
  // The notice of a changed input or output of the host with `hostKey`, sent to every client;
  // false when there is no such host or point.
  bool hostNotice(const std::string &hostKey, HostPoint point, int port, uint8_t subcode,
                  uint8_t value);

  void startAccept();
  bool openAcceptor(uint16_t port);
  void forEachSession(const std::function<void(const std::shared_ptr<Session> &)> &f);
  void broadcastNotice(const Bytes &payload);
  void removeSession(uint64_t id);
  void noticeTick();
  void armNoticeTimer();
  void armControlAccept();

  SimServer *owner = nullptr;
  SimConfig cfg;
  mutable std::mutex siteMutex;
  Site site;

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  asio::strand<asio::io_context::executor_type> acceptStrand;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<tcp::acceptor> controlAcceptor;
  asio::steady_timer reopenTimer;
  asio::steady_timer noticeTimer;
  std::chrono::milliseconds noticeInterval{0};
  uint64_t noticeStep = 0;
  std::atomic<uint16_t> boundPort{0};
  std::atomic<bool> running{false};
  std::atomic<bool> silent{false};
  DownloadFaults downloadFaults;

  std::unique_ptr<ClipCache> clips;
  std::unique_ptr<SimMaps> maps;  // answers DVM_Getfile (session_maps.cpp)
  FrameLog frameLog;
  AtomicCounters counters;
  ParamStore params;  // under siteMutex
  EventLog eventLog;  // what the platform announced or caused, for the remote log (99)
  std::array<std::atomic<bool>, 256> muted{};  // command codes read and never answered

  mutable std::mutex sessionsMutex;
  std::map<uint64_t, std::weak_ptr<Session>> sessions;
  uint64_t nextSessionId = 1;
  std::set<std::string> loggedInPeers;

  mutable std::mutex receivedMutex;
  std::deque<ReceivedFrame> receivedLog;

  // load figures of the timed notices
  uint64_t lastCpuTicks = 0;
  std::chrono::steady_clock::time_point lastLoadAt{};
  uint64_t lastBytesSent = 0, lastBytesReceived = 0;
};

// One accepted connection: pre-login, command link or media connection, decided by its first
// command. Everything of a session runs on its strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Kind { Unknown, PreLogin, Command, Live, Play };

  Session(SimServer::Impl &srv, tcp::socket sock, uint64_t id);
  ~Session();
  void start();

  // Thread-safe (post to the strand).
  void close();
  void sendPayload(Bytes payload);  // framed as one command payload
  void sendRaw(SharedBytes bytes);  // written as it stands, between frames
  Kind kind() const { return m_kind.load(std::memory_order_relaxed); }
  bool loggedIn() const { return m_loggedIn.load(std::memory_order_relaxed); }
  TGUID clientGuid() const;
  uint64_t id() const { return m_id; }
  bool downloading() const { return m_downloading.load(std::memory_order_relaxed); }

 private:
  struct Stream {
    bool active = false;
    bool live = true;
    bool sub = false;
    bool paused = false;
    bool ended = false;
    bool waitKey = false;
    bool download = false;
    bool align = false;  // the next frame starts true to the position
    uint64_t videoSent = 0;
    std::chrono::steady_clock::time_point stallUntil{};
    int camera = 1;
    double toneHz = 440;
    std::shared_ptr<const Clip> clip;
    size_t frameIdx = 0;
    double speed = 1;
    double begin = 0;
    double position = 0;
    double endPos = 0;
    std::chrono::steady_clock::time_point clockStart{};
    uint64_t framesSinceClock = 0;
    uint64_t audioPhase = 0;
    bool dhav = false;  // a Dahua device: frames go out as chunks of its container stream
    DhavStream dhavStamps;
  };

  // connection: reading, framing, writing, closing (session.cpp)
  void doRead();
  void onFrame(const uint8_t *p, size_t n);
  void queue(SharedBytes b);
  void doWrite();
  void closeNow();

  // login and command dispatch (session_commands.cpp)
  void onCommand(const tRemoteCtrl &rec, const uint8_t *p, size_t n);
  bool authorised(const tRemoteCtrl &rec);
  void reply(const tRemoteCtrl &req, const Bytes &data = {});
  void refuse(const tRemoteCtrl &req, uint8_t fdata);
  void handlePreLogin(const tRemoteCtrl &rec, const uint8_t *p, size_t n);
  void handleLogin(const tRemoteCtrl &rec, const uint8_t *p, size_t n);

  // replies about the site: tree, cells, states, recordings (session_replies.cpp)
  // The server a command names, the top server for a zero GUID; null when unknown.
  // The caller holds the site lock.
  SimServerNode *addressedServer(const tRemoteCtrl &rec);
  // Replies with `answer` about the addressed server; a request naming no known server is
  // counted as ignored, and logged with `unknownNote` when one is given.
  void replyForServer(const tRemoteCtrl &rec, const char *unknownNote,
                      const std::function<Bytes(const SimServerNode &)> &answer);
  void handleTree(const tRemoteCtrl &rec);
  void handleCells(const tRemoteCtrl &rec);
  void handleState(const tRemoteCtrl &rec);
  void handleSearch(const tRemoteCtrl &rec, const uint8_t *p, size_t n);
  void handlePoints(const tRemoteCtrl &rec, const uint8_t *p, size_t n);

  // device controls: remote control, PTZ, image parameters (session_controls.cpp)
  void handleRemoteCtrl(const tRemoteCtrl &rec);
  void handlePtz(const tRemoteCtrl &rec, const uint8_t *p, size_t n);
  void handleImage(const tRemoteCtrl &rec, const uint8_t *p, size_t n);
  // device parameters: 96, 97, 59, 40, 41 (params.cpp)
  void handleParams(const tRemoteCtrl &rec, const uint8_t *p, size_t n);

  // the TV wall and its scenes (wall_session.cpp)
  void handleWall(const tRemoteCtrl &rec, const uint8_t *p, size_t n);
  void handleTvScenes(const tRemoteCtrl &rec, const uint8_t *p, size_t n);
  // the event log: the remote-log query and stream events (session_eventlog.cpp)
  void handleRemoteLog(const tRemoteCtrl &rec, const uint8_t *p, size_t n);
  void logStream(bool started);
  // map list and files (session_maps.cpp)
  void handleMaps(const tRemoteCtrl &rec, const uint8_t *p, size_t n);

  // live and recorded streams, their clock and media queue (session_streams.cpp)
  void handleLive(const tRemoteCtrl &rec);
  void handlePlay(const uint8_t *p, size_t n);
  void onControl(const uint8_t *p, size_t n);
  // The stream stops counting among the active ones (SimCounters::activeStreams).
  void markStreamInactive();
  void resetStream();
  void startStream();
  void armTick();
  void tick();
  void rebaseClock();
  bool sendVideoFrame();
  // One media message (type, time `t`, data) on the link; a Dahua stream wraps the data in a
  // container chunk stamped with `mediaTime`.
  void queueMedia(const uint8_t *data, size_t n, uint8_t ftype, double t, double mediaTime);
  void sendEof();
  // download streams (session_downloads.cpp): the scale in force, and whether a stall holds
  double streamSpeed() const;
  bool downloadStalled();

  // the connection: its kind and login, the write queue
  SimServer::Impl &m_srv;
  tcp::socket m_sock;
  asio::strand<tcp::socket::executor_type> m_strand;
  asio::steady_timer m_timer;
  const uint64_t m_id;
  std::string m_peer;
  FrameExtractor m_ex;
  std::atomic<Kind> m_kind{Kind::Unknown};
  std::atomic<bool> m_loggedIn{false};
  std::atomic<bool> m_downloading{false};
  mutable std::mutex m_guidMutex;
  TGUID m_clientGuid{};
  bool m_closed = false;
  bool m_closeAfterWrite = false;
  std::deque<SharedBytes> m_out;
  size_t m_outBytes = 0;
  bool m_writing = false;
  // the stream of a media connection
  Stream m_stream;
  Bytes m_dhavChunk;  // reused for every chunk of a Dahua stream
};

SharedBytes frameOf(const Bytes &payload);
// The control command `wall ...` (wall_session.cpp): words as typed, the answer text.
std::string wallControl(SimServer::Impl &srv, const std::vector<std::string> &words);
// The control lines "params ..." and "noanswer ..." (params.cpp).
std::string paramControl(SimServer::Impl &srv, const std::vector<std::string> &words);
// The kind as the frame log writes it.
const char *kindName(Session::Kind k);

}  // namespace morvane::sim
