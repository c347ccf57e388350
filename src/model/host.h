#pragma once
// What the device model needs from the program around it: the client's own GUID, the windows
// its workers post to, the login result, a message box, the clock and the command links.
// The application (or a test, or the headless client) fills one ModelHost and hands it to the
// root of the device model; every node reaches it through its root, so nothing here is global.
//
// Threads: fields are set before the first link starts; the handles and the active flag may be
// changed later from any thread (they are atomic). Callbacks are called from worker threads
// and must not block on the UI thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guid.h"
#include "core/messages.h"
#include "core/records.h"
#include "core/remotectrl.h"
#include "core/sync.h"

namespace morvane {

class tNatNvsNodebase;
class tJqNodebase;

// One command link of a server node: a connection to the platform that carries link frames.
// The model does not care how it is made (the connection pool in the program).
class CmdLink {
 public:
  virtual ~CmdLink() = default;
  // Connected and usable.
  virtual bool isActive() const = 0;
  // Starts the link and connects synchronously; the connected callback runs inside this call on
  // success. A failed connect leaves the link started, to be retried later. Returns connected.
  virtual bool start() = 0;
  // Stops a broken link (keeping it reserved with its callbacks) and connects it again now.
  virtual bool reconnect() = 0;
  // Sends one payload as one link frame. False when the link is down or the send failed.
  virtual bool send(const void *payload, size_t len) = 0;
  // Stops the link for good and gives it back; the disconnected callback runs once.
  virtual void release() = 0;
  // The login on this link has been answered (worker thread): what waited for it — the media
  // links to the same platform after a break — may go on now.
  virtual void loggedIn() {}
};

// Callbacks a link calls; each may run on a worker thread or on the thread that connects.
struct CmdLinkCallbacks {
  std::function<void()> connected;
  // One received payload (valid only during the call).
  std::function<void(const uint8_t *payload, size_t len)> data;
  std::function<void()> disconnected;
  // The link broke (it stays started and is retried); on the thread that saw the break.
  std::function<void()> lost;
};

// Posted to the main window when a server node's command link breaks (wParam 0) and when it
// has logged in again after a break (wParam 1); lParam: the node (tNatNvsNodebase).
inline constexpr uint32_t WM_LinkState = 9300;

// Posted to the main window for every alarm start or end of a camera channel (sub-codes 9..14;
// lParam: the tNatDevPort) and of an alarm input (15 ended, 16 started; lParam: the tSensorIN).
// wParam: the sub-code. Independent of the state monitor.
inline constexpr uint32_t WM_CameraAlarm = 9301;

using CmdLinkFactory = std::function<std::shared_ptr<CmdLink>(
    const std::string &ip, uint32_t port, CmdLinkCallbacks callbacks)>;

// Receivers of the state notices (83) about cameras, alarm inputs and relay outputs, told after
// the model has applied a notice (`node`: the encoder or alarm host it is about). Windows that
// must see alarms as events (the map's blinking symbols) listen here, since the flags alone mix
// arming and alarms. notify runs on the link's worker; listeners must not block. add/remove from
// any thread, never from a listener; after remove returns the listener is not called again.
class NoticeListeners {
 public:
  using Listener = std::function<void(const tRemoteCtrl &cmd, tJqNodebase &node)>;
  int add(Listener l);
  void remove(int id);
  void notify(const tRemoteCtrl &cmd, tJqNodebase &node) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<int, std::shared_ptr<const Listener>>> m_list;
  int m_next = 1;
};

struct ModelHost {
  MessageBus *bus = &MessageBus::instance();
  TGUID localGuid{};  // stamped into every command as fcmdguid (getLocalGuid)
  std::atomic<MsgHandle> mainForm{kNoHandle};
  std::atomic<MsgHandle> stateForm{kNoHandle};  // the state monitor, when it exists
  std::atomic<MsgHandle> playForm{kNoHandle};
  // When set, the handles are read from these instead (the application object's fields, which
  // the windows fill in as they open); they must outlive the model.
  const std::atomic<MsgHandle> *mainFormRef = nullptr;
  const std::atomic<MsgHandle> *stateFormRef = nullptr;
  const std::atomic<MsgHandle> *playFormRef = nullptr;
  tNvsInfo loginInfo{};  // description of the logged-in server from the pre-login
  // Yes/No message box with the application title (text in UTF-8). May be empty. Called on a
  // worker thread: the program hands the text to its UI thread.
  std::function<void(std::string_view text)> messageBox;
  // Shows a node's tree item online (1) or offline (0). May be empty.
  std::function<void(tJqNodebase &node, int image)> setTreeIcon;
  // TV-wall replies (44) of a node with child servers; handled by the wall mirror.
  std::function<void(tNatNvsNodebase &node, const uint8_t *payload, size_t len)> natCodeBack;
  // Every TV-scene answer (176), empty lists too: the record and the bytes after it. May be
  // empty; called on a worker before the window messages.
  std::function<void(const tRemoteCtrl &cmd, const uint8_t *data, size_t len)> tvSencesBack;
  // Current local OLE date-time; tests shorten time with their own clock.
  std::function<double()> now;
  CmdLinkFactory linkFactory;
  // Cleared at shutdown: waits for tree items end and nothing new is sent.
  std::atomic<bool> active{true};
  // Longest wait for the main window to attach a tree item, in milliseconds.
  int treeItemWaitMs = 60000;
  NoticeListeners notices;

  double nowOle() const;
  MsgHandle mainHandle() const { return (mainFormRef ? *mainFormRef : mainForm).load(); }
  MsgHandle stateHandle() const { return (stateFormRef ? *stateFormRef : stateForm).load(); }
  MsgHandle playHandle() const { return (playFormRef ? *playFormRef : playForm).load(); }
  bool stateWindowExists() const { return bus->isRegistered(stateHandle()); }
  void showMessage(std::string_view text) const {
    if (messageBox) messageBox(text);
  }
};

}  // namespace morvane
