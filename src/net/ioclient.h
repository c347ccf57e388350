#pragma once
// One TCP connection to the platform server carrying link frames (net/frame.h).
//
// Life of a connection: the pool hands it out reserved (finuse); the owner installs its
// callbacks, calls IOstart(user) and ConnectServer(). While active exactly one receive is
// outstanding; each verified frame goes to the data callback on a worker thread. Any error
// (peer close, reset, failed send) stops the connection but keeps it started and reserved, with
// its callbacks, so the pool's check thread reconnects it. Only the owner releases it, with
// iostop(true), which calls the disconnected callback once and returns the object to the pool.
// Connections are never freed by their users; the pool frees them when it is destroyed.
//
// Threads and callbacks:
//  - data callback: a worker thread, one frame at a time and in stream order for one
//    connection (callbacks of different connections run concurrently). The frame bytes are
//    valid only during the call.
//  - connected callback: the thread that calls ConnectServer (the owner's, or the pool's check
//    thread on a reconnect), after the connection is up and before its first receive.
//  - disconnected callback: the thread that calls iostop(true).
//  A callback already running when iostop(true) returns may still finish afterwards; owners
//  keep what their callbacks touch alive (capture a shared_ptr/weak_ptr, not a bare this, when
//  the owner may go away first). Callbacks must not throw; an exception is caught and logged.
//  - postsend, iostop, the setters and the accessors may be called from any thread.

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/codes.h"
#include "net/frame.h"
#include "net/iocpworker.h"
#include "net/nettimings.h"

namespace morvane {

class TIOClientMem;

class tIOClientBase : public std::enable_shared_from_this<tIOClientBase> {
 public:
  // frame: start of the frame in the receive buffer; offset: payload offset (12);
  // user: the connection's user value; len: payload length.
  using DataCallback = std::function<void(const uint8_t *frame, int offset, void *user, uint32_t len)>;
  using LinkCallback = std::function<void(void *user)>;

  // Create: no socket, no callbacks, buffers allocated, inactive, not reserved.
  tIOClientBase(tIOCPworker &worker, int port, std::string ip, tiotype kind,
                const NetTimings &timings = {});
  virtual ~tIOClientBase();
  tIOClientBase(const tIOClientBase &) = delete;
  tIOClientBase &operator=(const tIOClientBase &) = delete;

  // ---- set-up by the owner (normally before IOstart) --------------------------------------
  void setDataCallback(DataCallback cb);
  void setConnectedCallback(LinkCallback cb);
  void setDisConnectedCallback(LinkCallback cb);
  // Called once each time an active connection breaks (not when it is released), on the
  // thread that saw the break (often a worker): it must not block.
  void setLostCallback(LinkCallback cb);
  // Called once each time a send or receive error stops the link (not on iostop by the owner),
  // on the worker that saw the error, after the link is inactive. An owner that must not wait
  // for the pool's reconnect (a file transfer) learns of the drop here.
  void setStoppedCallback(LinkCallback cb);
  void clearCallbacks();
  // Server address: an IPv4 address text or a host name, and the TCP port.
  void setRemote(const std::string &ip, int port);

  // Only when no socket exists: resets the receive state, sets the user value (the connection
  // itself when `user` is null), resolves the server address and marks the connection started.
  void IOstart(void *user = nullptr);
  // Connects (no-delay, waiting at most the connect time of the timings). On success the
  // connection is active, the connected callback has run and the first receive is posted.
  // False on any failure; the connected callback is then not called.
  bool ConnectServer();
  // ConnectServer unless the connection is active already (checked under the connect lock, so
  // two threads reopening the same link make one connection). True when active afterwards.
  bool ConnectServerIfInactive();
  // Frames the bytes (frametype 255: a command frame; otherwise a media frame with that type
  // and `time`) and sends the whole frame: on an idle link the caller writes what the socket
  // takes at once (never blocking), the rest and any frame behind it go out from the workers.
  // Frames from any number of threads go out whole and in the order their postsend calls were
  // made. False when inactive.
  bool postsend(const void *buffer, size_t length, double time = 0, int reserved = 0,
                uint8_t frametype = 255);
  // Stops the connection. unuse=false: stays started and reserved (a reconnect candidate).
  // unuse=true: calls the disconnected callback (once, when it was active), clears the
  // callbacks and releases the connection to the pool.
  void iostop(bool unuse);

  // The connection's lock for the owner's counters.
  void lock() { m_flock.lock(); }
  void unlock() { m_flock.unlock(); }
  // Waits up to `ms` (-1: no limit) for the socket to be readable; true unless the wait fails.
  bool checkconnected(int ms);

  // ---- state ------------------------------------------------------------------------------
  bool factive() const { return m_active.load(); }
  bool finited() const { return m_inited.load(); }
  bool finuse() const { return m_inuse.load(); }
  tiotype fiotype() const { return m_kind; }
  std::string fremoteip() const;
  int fremoteport() const { return m_port.load(); }
  int fLoclport() const { return m_localPort.load(); }
  void *fdwSelf() const { return m_self.load(); }
  int fsendnum() const { return m_sendnum.load(); }
  // Monotonic milliseconds (steady clock) of the last connect attempt (0: cleared), the last
  // received bytes and the last stop.
  int64_t fconnecttime() const { return m_connecttime.load(); }
  int64_t fdatatime() const { return m_datatime.load(); }
  int64_t fusetime() const { return m_usetime.load(); }
  // How long after the last connect attempt the pool retries this link while it is broken
  // (the backoff of NetTimings::retryFirst .. retryAfter).
  int64_t retryWaitMs() const { return m_retryWait.load(); }
  // A retry failed: the next one waits twice as long (at most retryAfter; at most
  // refusedRetryCap when the last connect was refused outright).
  void backOff();
  const NetTimings &timings() const { return m_timings; }
  static int64_t nowMs();

  // ---- values the owner keeps on the connection ---------------------------------------------
  std::atomic<void *> fdata{nullptr};
  std::atomic<void *> fdata1{nullptr};
  std::atomic<int> fdwuserdata{0};
  std::atomic<int> fdwdevport{0};
  std::atomic<double> fPlayBegintime{0};
  std::atomic<double> fPlayEndTime{0};

 protected:
  // Clears the reservation; the pool does it under its lock.
  virtual void releaseReservation() { m_inuse = false; }
  void setInuse(bool v) { m_inuse = v; }
  void setInited(bool v) { m_inited = v; }

 private:
  friend class TIOClientMem;
  struct Callbacks {
    DataCallback data;
    LinkCallback connected;
    LinkCallback disconnected;
    LinkCallback lost;
    LinkCallback stopped;
  };
  std::shared_ptr<const Callbacks> callbacks() const;
  template <class F>
  void editCallbacks(F &&edit);

  bool connectLocked();  // m_connectMutex held
  bool postRecv(uint64_t gen);
  void onRead(uint64_t gen, const std::error_code &ec, size_t n);
  void DoRecv(uint64_t gen, size_t n);
  // Writes what the socket takes now without blocking; returns the bytes written.
  size_t sendNow(const uint8_t *data, size_t len);  // m_ioMutex held, fSocket set
  void startWrite(uint64_t gen);  // m_ioMutex held
  void onWrite(uint64_t gen, const std::error_code &ec, size_t n);
  void dealerror(uint64_t gen);
  void disconnect(bool unuse);
  void closeSocket();  // m_ioMutex held
  bool waitWritable(int fd, std::chrono::milliseconds wait, int *soError = nullptr);
  std::vector<uint8_t> takeBuffer();  // m_ioMutex held
  void recycleBuffer(std::vector<uint8_t> &&buf);  // m_ioMutex held

  tIOCPworker &m_worker;
  const tiotype m_kind;
  const NetTimings m_timings;

  mutable std::mutex m_addrMutex;
  std::string m_ip;
  std::atomic<int> m_port;
  std::atomic<int> m_localPort{0};
  asio::ip::tcp::endpoint FServerAddr;  // m_addrMutex

  std::atomic<bool> m_active{false};
  std::atomic<bool> m_inited{false};
  std::atomic<bool> m_inuse{false};
  std::atomic<void *> m_self{nullptr};
  std::atomic<int64_t> m_connecttime{0};
  std::atomic<int64_t> m_datatime{0};
  std::atomic<int64_t> m_usetime{0};
  std::atomic<int64_t> m_retryWait{0};
  std::atomic<bool> m_lastRefused{false};  // the last connect attempt got a refusal
  std::atomic<int> m_sendnum{0};
  std::recursive_mutex m_flock;

  mutable std::mutex m_cbMutex;
  std::shared_ptr<const Callbacks> m_cb;

  // Serialises ConnectServer calls (owner and check thread).
  std::mutex m_connectMutex;
  // Guards the socket object, the send queue and the generation; never held in a callback.
  std::mutex m_ioMutex;
  std::unique_ptr<asio::ip::tcp::socket> fSocket;
  // Bumped on every connect and disconnect; completions of an older socket are ignored.
  std::atomic<uint64_t> m_gen{0};
  std::deque<std::vector<uint8_t>> m_sendq;
  std::vector<std::vector<uint8_t>> m_freeBufs;
  size_t m_sendOffset = 0;
  bool m_writing = false;

  // Held while a receive completion is processed (one at a time anyway) and while the
  // receive state is reset; recursive so that an owner may restart the link from its callback.
  std::recursive_mutex m_recvMutex;
  FrameExtractor FRecvBuf;
};

// The concrete connection handed out by the pool.
class TIOClient : public tIOClientBase {
 public:
  TIOClient(tIOCPworker &worker, TIOClientMem *owner, int port, std::string ip, tiotype kind,
            const NetTimings &timings = {});

  TIOClientMem *fowner() const { return m_owner; }
  // Marks a media link as carrying a recording download: when it goes silent it is stopped,
  // not reconnected (a reconnect would restart the download into the same file).
  void setRecordDownload(bool v) { m_recordDownload = v; }
  bool fRecordDownload() const { return m_recordDownload.load(); }

 protected:
  void releaseReservation() override;

 private:
  friend class TIOClientMem;
  TIOClientMem *const m_owner;
  std::atomic<bool> m_recordDownload{false};
};

}  // namespace morvane
