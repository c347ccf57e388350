#pragma once
// The simulated platform server: accepts the client's pre-login, command links and media
// connections on one TCP port and answers them from a Site. Live streams loop H.264 clips of
// each camera with fresh times and G.711 audio; recorded streams are paced by the server and
// end with "EOF". Faults can be injected at any time (see the fault functions).
//
// Threads: Asio workers (SimConfig::ioThreads) run every socket, plus the clip encoders.
// Every public function may be called from any thread; none blocks on the network except
// start() (binding) and stop() (joins the workers; bounded by the encode in progress).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/site.h"

namespace morvane::sim {

struct SimConfig {
  std::string host = "127.0.0.1";
  int ioThreads = 4;
  int encodeThreads = 0;    // 0: half the processors
  int distinctClips = 256;  // cameras above this number share clips
  int clipFrames = 50;      // frames per encoded loop (2 s at 25 fps)
  int warmCameras = 0;      // main-stream clips of cameras 1..N encoded at start
  std::string h264File;     // Annex-B file streamed by every camera instead of the pictures
  std::string frameLogFile; // one line per received frame when set
  bool audio = true;        // interleave G.711 A-law frames
  // Media requests and commands other than the logins are served only to a peer address that
  // has passed a login (pre-login or DVM_login) during the run.
  bool requireLogin = true;
  // Recorded streams carry frame time 0 so the client synthesises the play position; true
  // stamps them with their recording time instead.
  bool recordedFrameTimes = false;
  // Interval of the pushed notices (alarms, inputs, devices off/on line, recording state,
  // platform load); 0 = none.
  std::chrono::milliseconds noticeInterval{0};
  // Days of event-log history before the start (deterministic); 0 = none.
  int historyDays = 7;
  // The server's own messages; default: the log sink (AddLogText).
  std::function<void(const std::string &)> logger;
  // Called by the control command "quit" (from a worker thread); none: "quit" is refused.
  std::function<void()> onQuit;
  // Maps served from this folder (its ".pf" files); empty: maps generated from the site.
  std::string mapsDir;
};

struct SimCounters {
  uint64_t connections = 0;
  uint64_t framesReceived = 0;
  uint64_t preLogins = 0;
  uint64_t preLoginRefused = 0;
  uint64_t logins = 0;
  uint64_t loginRefused = 0;
  uint64_t treeRequests = 0;
  uint64_t cellRequests = 0;
  uint64_t stateRequests = 0;
  uint64_t liveRequests = 0;
  uint64_t playRequests = 0;
  uint64_t downloadRequests = 0;
  uint64_t searches = 0;
  uint64_t pointRequests = 0;
  uint64_t remoteCtrl = 0;
  uint64_t ptzCommands = 0;
  uint64_t imageRequests = 0;
  uint64_t controlMessages = 0;  // media-connection control bytes (incl. stops)
  uint64_t stopMessages = 0;     // DVM_PlayAddStop
  uint64_t ignored = 0;          // well-formed but not served
  uint64_t malformed = 0;        // too short for what it claims
  uint64_t refusedUnauthenticated = 0;
  uint64_t videoFramesSent = 0;
  uint64_t audioFramesSent = 0;
  uint64_t eofSent = 0;
  uint64_t noticesSent = 0;
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  uint64_t activeStreams = 0;
};

// One received frame, as the frame log writes it.
struct ReceivedFrame {
  uint64_t connection = 0;
  bool command = true;  // false: media-connection control message
  uint8_t ftype = 0;    // command code or control code
  uint8_t fsubtype = 0;
  uint8_t fdevtype = 0;
  uint8_t fdata = 0;    // for fast/slow: the scale byte
  int32_t fport = 0;
  double position = 0;  // seek position
  size_t length = 0;    // payload bytes
};

enum class LieKind {
  Tree,     // device-tree reply announcing more devices/channels than it holds
  Cells,    // cell reply whose counts exceed the data
  State,    // state-request reply whose cammers exceeds the data
  Presets,  // presets reply whose count exceeds the data
  Notice,   // device-state notice whose cammers exceeds the data
};

class SimServer {
 public:
  explicit SimServer(Site site, SimConfig cfg = {});
  ~SimServer();
  SimServer(const SimServer &) = delete;
  SimServer &operator=(const SimServer &) = delete;

  // Binds host:port (0 = any free port) and starts serving. Returns the bound port, 0 when
  // binding failed or the server already runs.
  uint16_t start(uint16_t port = 0);
  // Closes every connection and joins the workers. Safe to call twice.
  void stop();
  uint16_t port() const;
  // Blocks until the clips of SimConfig::warmCameras are encoded, so that streams requested
  // afterwards start at once (for runs that count frames from the request on).
  void waitForWarmClips();

  // Text control port on 127.0.0.1 (one command a line, answered by one or more lines).
  // Returns the bound port, 0 on failure.
  uint16_t startControlPort(uint16_t port);

  // ---- faults -----------------------------------------------------------------------------
  // Closes every accepted connection at once.
  void dropAllLinks();
  // While silent nothing is sent (no replies, notices or media) but sockets stay open and
  // incoming frames are still read and counted.
  void setSilent(bool silent);
  // Drops every link and closes the listening socket for `duration`, then listens again on
  // the same port (a server restart).
  void refuseFor(std::chrono::milliseconds duration);
  // Writes `bytes` of garbage (no 0xFF byte, so no false head) between two frames on every
  // command link, and on media links too when `media`.
  void sendGarbage(size_t bytes, bool media = false);
  // Sends a payload whose counts claim more data than it holds on every logged-in command
  // link, addressed so that the client parses it.
  void sendLyingPayload(LieKind kind);
  // Sends a frame of `payloadBytes` zero bytes (head, payload, valid tail) on every command
  // link, or media link when `media`: longer than the client's receive buffer it is dropped
  // whole and the stream must resynchronise.
  void sendOversizedFrame(size_t payloadBytes, bool media = false);

  // ---- notices to every logged-in command link ---------------------------------------------
  // A camera notice (83, fdevtype 0) with `subcode` and `value` in fdata; flags of the channel
  // follow the sub-code (1/2 recording, 3/4 and 9/12 motion, 5/6 and 10/13 tamper).
  bool cameraNotice(const std::string &encoderKey, int channel, uint8_t subcode, uint8_t value);
  // An alarm-input (fdevtype 3) or relay-output (fdevtype 4) notice.
  bool inputNotice(const std::string &hostKey, int input, uint8_t subcode, uint8_t value = 1);
  bool outputNotice(const std::string &hostKey, int output, uint8_t subcode);
  // Device on/off line: a device-state notice (89) and a camera notice 23/22.
  bool setDeviceOnline(const std::string &encoderKey, bool online);
  // Platform load figures (83, fdevtype 1, sub-code 21).
  void platformLoad(uint16_t cpuPercent, int32_t memPercent, uint32_t rxKBs, int32_t txKBs);
  // A disk failure report of the top server (83, fdevtype 1, sub-code 48).
  void diskFail();
  // `count` state notices (83) of a fixed mix, with a device-state notice (89) after every
  // nine; `perSecond` paces them (0: as fast as they go). Returns the epoch ms of the first.
  int64_t burst(uint64_t count, uint64_t perSecond = 0);
  // Commands with code `ftype` are read and never answered nor applied while muted.
  void mute(uint8_t ftype, bool on);
  // Events in the log.
  size_t eventCount() const;
  // Starts or stops the timed notices (0 stops).
  void setNoticeInterval(std::chrono::milliseconds interval);

  // ---- observation ------------------------------------------------------------------------
  SimCounters counters() const;
  // The last received frames (at most 4096), oldest first.
  std::vector<ReceivedFrame> received() const;
  // Current presets and picture controls of a channel (empty/nullopt when unknown).
  std::vector<SimPreset> presetsOf(const std::string &encoderKey, int channel) const;
  Site siteSnapshot() const;

  // Executes one control-port command line; returns the answer text (ends with '\n').
  std::string control(std::string_view line);

  struct Impl;

 private:
  std::string downloadControl(const std::vector<std::string> &words);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace morvane::sim
