#pragma once
// The device model: a tree of nodes under one root (tDeviceMan) that mirrors what the platform
// manages. Every node owns its children (unique_ptr); nodes are created only while a reply is
// parsed and live until the root goes.
//
// Threads: replies are parsed and applied on the worker thread that reads the server's link,
// one frame at a time per link. Arrays are only appended while loading, before the main window
// is told by a posted WM_CLIENTCMD, so windows read a part only after its announcing message.
// The state flags that workers change later (channel flags, input/output states, device state)
// are read and written with relaxed atomics.
//
// Command handlers get (cmd, payload, user, length, offset): `payload` is the whole frame
// payload (the command record at 0), `length` its length (68 + data), `offset` the position of
// the command data in it (68, or 0 where a handler only uses the record).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/codes.h"
#include "core/guid.h"
#include "core/records.h"
#include "core/remotectrl.h"
#include "core/wallrecords.h"
#include "model/host.h"

namespace morvane {

class tDeviceMan;
class tNatNvsDevCell;
class tNatNvsDev;
class tNatDevPort;
class tdevsensor;
class tDecodeSdk;         // decoder back-end (media)
struct ChannelStreams;   // the per-channel stream records (media)

// The media-side handlers of a device's media connections, installed by the channel streams.
// Until they are installed media frames and connects are ignored.
struct DeviceStreamHooks {
  void (*clientConnected)(tJqNodebase &node, void *user) = nullptr;
  void (*hisClientConnected)(tJqNodebase &node, void *user) = nullptr;
  void (*dealVedioData)(tJqNodebase &node, const uint8_t *payload, size_t len, void *user) =
      nullptr;
};
DeviceStreamHooks &deviceStreamHooks();

class tJqNodebase {
 public:
  tJqNodebase(tnodeytpe type, tJqNodebase *owner) : fnodetype(type), fowner(owner) {}
  virtual ~tJqNodebase() = default;
  tJqNodebase(const tJqNodebase &) = delete;
  tJqNodebase &operator=(const tJqNodebase &) = delete;

  const tnodeytpe fnodetype;
  tJqNodebase *const fowner;  // null for the root
  // Items of windows that show this node (opaque handles set by the UI thread).
  std::atomic<void *> fTreeNode{nullptr};
  std::atomic<void *> fStateComuTreeNode{nullptr};
  std::atomic<void *> fStateCamTreeNode{nullptr};
  std::atomic<void *> fStateInTreeNode{nullptr};
  std::atomic<void *> fStateOutTreeNode{nullptr};

  // A media connection of this node connected: send the live request.
  virtual void ClientConnected(void *user);
  // A media frame arrived on a connection of this node.
  virtual void DealVedioData(const uint8_t *payload, size_t offset, void *user, size_t length);
  // A media connection for recorded video connected: send the recorded-stream request.
  virtual void HisClientConnected(void *user);
  virtual void dealcallcmddata(const tRemoteCtrl &cmd, const uint8_t *payload, void *user,
                               size_t length, size_t offset);
  // A reply or notice about this node (see the header comment for the arguments).
  virtual void dealdataback(const tRemoteCtrl &cmd, const uint8_t *payload, void *user,
                            size_t length, size_t offset);

  // The ancestor whose owner is the root (a top-level server); null for the root itself.
  tJqNodebase *findtopParent();
  // The root of the tree this node hangs in, or null for a detached node.
  tDeviceMan *root();
  // The host of the root; null for a detached node.
  ModelHost *host();

  // Addresses, stamps and sends a request about this node through its top-level server's
  // link (restarting the link first when it is down). The caller fills ftype, fsubtype,
  // fdevtype, fdata, fneedback, fguid, fport and fHwnd. Returns whether the frame was sent.
  bool sendcmdX(tRemoteCtrl &cmd, const void *data = nullptr, size_t length = 0);
};

// A platform server: the base of tNatNvs and tNatNvsNode.
class tNatNvsNodebase : public tJqNodebase {
 public:
  tNatNvsNodebase(tnodeytpe type, tJqNodebase *owner);
  ~tNatNvsNodebase() override;

  tNatLogin fNatLogin{};
  tNvsInfo fNvsInfo{};
  std::shared_ptr<CmdLink> fIOClient;  // top-level servers only
  std::atomic<bool> flogined{false};
  std::atomic<uint16_t> fcmdid{0};
  std::recursive_mutex flock;
  mutable std::mutex m_infoMutex;
  std::vector<std::vector<uint8_t>> fcmdls;
  std::unique_ptr<tNatNvsDevCell> fNatNvsDevCell;
  void *fworkhd = nullptr;

  // Login on the command link (this is the link's connected callback).
  void ClientConnected(void *user) override;
  virtual void DVMUserloginBack(const tRemoteCtrl &cmd, const uint8_t *payload, size_t offset,
                                size_t length);
  virtual tJqNodebase *findchildguid(const TGUID &guid) = 0;
  virtual tJqNodebase *findnvsnode(const tRemoteCtrl &cmd) = 0;
  virtual void DVMDVLoadNvs(const uint8_t *payload, size_t offset, void *user, size_t length) = 0;
  virtual void DVMDVLoadNvsCell(const uint8_t *payload, size_t offset, void *user,
                                size_t length) = 0;
  virtual void getNatinfo() {}
  virtual void getnatinfoWEB() {}
  virtual void MapinitTree() {}

  // The server description is rewritten by every login reply (a worker) while other threads
  // read it to address their requests: these go through a lock.
  TGUID serverGuid() const;
  std::string name() const;  // fNvsInfo.fname in UTF-8
  void setNvsInfo(const tNvsInfo &info);
  // The command link broke (true) until the login after it is answered.
  std::atomic<bool> fLinkLost{false};
  // Steady-clock milliseconds of the break (0 while the link is up).
  std::atomic<int64_t> fLinkLostAt{0};
  // Sends DVM_DVLoadNvs for this server.
  bool loadtree();
  // Sends DVM_DVLoadNvsCell for this server.
  bool loadCell();

 protected:
  // Waits (3 ms steps) until the main window has given `node` a tree item; false when the wait
  // was abandoned (shutdown, no main window, or the host's limit passed).
  bool waitTreeItem(tJqNodebase &node);
  // A cell reply has been (or is being) parsed: windows read the cell lists from then on, so a
  // later reply is neither merged into them nor shown a second time.
  bool claimCells();

 public:
  bool cellsArrived() const { return m_cellsClaimed.load(); }

 private:
  std::atomic<bool> m_cellsClaimed{false};
};

// A platform server holding encoders and alarm hosts (node type 7).
class tNatNvs : public tNatNvsNodebase {
 public:
  explicit tNatNvs(tJqNodebase *owner);
  ~tNatNvs() override;

  // The device tree has been parsed and its lists published (set after they are complete, so
  // a load check on another thread reads the lists only after this is seen).
  std::atomic<bool> fLoadCamOver{false};
  std::vector<std::unique_ptr<tNatNvsDev>> fNatNvsDevls;
  std::vector<std::unique_ptr<tdevsensor>> fdevsensors;

  void dealdataback(const tRemoteCtrl &cmd, const uint8_t *payload, void *user, size_t length,
                    size_t offset) override;
  tJqNodebase *findchildguid(const TGUID &guid) override;
  tJqNodebase *findnvsnode(const tRemoteCtrl &cmd) override;
  void DVMDVLoadNvs(const uint8_t *payload, size_t offset, void *user, size_t length) override;
  void DVMDVLoadNvsCell(const uint8_t *payload, size_t offset, void *user,
                        size_t length) override;

  tNatNvsDev *getdev(const TGUID &guid) const;
  int GetDevCount() const { return static_cast<int>(fNatNvsDevls.size()); }
  tNatNvsDev *GetNatDevInfobyID(int i) const;
  int GetSensorcount() const { return static_cast<int>(fdevsensors.size()); }
  tdevsensor *Getdevsensor(int i) const;

  // Texts for the alarm lists (UTF-8).
  std::string getdevInfo(const TGUID &guid) const;
  std::string getAlarmdevInfo(const TGUID &guid) const;
  std::string getSensorInfo(const TGUID &guid, int input) const;
  std::string getoutInfo(const TGUID &guid, int index) const;

  // State-request reply (88): one device with its channels.
  void UpdateDevState(const tRemoteCtrl &cmd, const uint8_t *payload, size_t offset,
                      size_t length);

 private:
  struct GuidHash {
    size_t operator()(const TGUID &g) const;
  };
  // Devices, then alarm hosts, by GUID (the first of each GUID): cell views look up every
  // camera point, which on large sites is too many for a linear search. Built once, when the
  // tree has been parsed and before windows are told.
  std::unordered_map<TGUID, tJqNodebase *, GuidHash> m_byGuid;
  std::atomic<bool> m_treeClaimed{false};  // a tree reply is (being) parsed
  void indexChildren();
};

// A platform server whose children are further servers (node type 8).
class tNatNvsNode : public tNatNvsNodebase {
 public:
  explicit tNatNvsNode(tJqNodebase *owner);
  ~tNatNvsNode() override;

  std::unique_ptr<tNatNvsDevCell> fNatNvsDevCellM;
  std::vector<std::unique_ptr<tNatNvsNodebase>> fNatNvsLs;
  std::recursive_mutex flockUpdateTVwall;
  // The child servers are listed and published (see tNatNvs::fLoadCamOver).
  std::atomic<bool> fChildrenLoaded{false};

  void dealdataback(const tRemoteCtrl &cmd, const uint8_t *payload, void *user, size_t length,
                    size_t offset) override;
  void DVMUserloginBack(const tRemoteCtrl &cmd, const uint8_t *payload, size_t offset,
                        size_t length) override;
  tJqNodebase *findchildguid(const TGUID &guid) override;
  tJqNodebase *findnvsnode(const tRemoteCtrl &cmd) override;
  void DVMDVLoadNvs(const uint8_t *payload, size_t offset, void *user, size_t length) override;
  void DVMDVLoadNvsCell(const uint8_t *payload, size_t offset, void *user,
                        size_t length) override;

  int getcount() const { return static_cast<int>(fNatNvsLs.size()); }
  tNatNvsNodebase *getNatNvsLs(int i) const;
  std::string getAlarmdevInfo(const TGUID &guid) const;
  std::string getSensorInfo(const TGUID &guid, int input) const;

 private:
  std::atomic<bool> m_childrenClaimed{false};
};

// An encoder / NVS (node type 6).
class tNatNvsDev : public tJqNodebase {
 public:
  tNatNvsDev(tJqNodebase *owner, const tNatDevInfo &info);
  ~tNatNvsDev() override;

  std::atomic<int> fState{0};
  std::atomic<double> tmUpdate{0};  // OLE time of the last accepted device-state change
  tNatDevInfo fNatDevInfo{};
  tDecodeSdk *fDecodeSdk = nullptr;  // not owned: the decoder manager's back-end
  std::vector<std::unique_ptr<tNatDevPort>> fportls;
  std::unique_ptr<tNatNvsDevCell> fNatNvsDevCell;

  void DealVedioData(const uint8_t *payload, size_t offset, void *user, size_t length) override;
  void dealdataback(const tRemoteCtrl &cmd, const uint8_t *payload, void *user, size_t length,
                    size_t offset) override;

  int getportcount() const { return static_cast<int>(fportls.size()); }
  tNatDevPort *readportbyidx(int i) const;
  // The channel whose fport is `port`, or null.
  tNatDevPort *findportbyfport(int32_t port) const;
  std::string name() const;  // DevName in UTF-8

  // State notice (83) about a channel.
  void DVMRemoteCam(const tRemoteCtrl &cmd);
  // Device-state notice (89).
  void UpdateDevState(const tRemoteCtrl &cmd, const uint8_t *payload, size_t offset,
                      size_t length);
};

// A camera channel (node type 0).
class tNatDevPort : public tJqNodebase {
 public:
  tNatDevPort(tJqNodebase *owner, const tRDNatDevPort &rec);
  ~tNatDevPort() override;

  std::atomic<bool> fLostChanged{false};
  tRDNatDevPort fRDNatDevPort{};
  // The channel's two stream records (main and sub), made by the channel streams.
  std::shared_ptr<ChannelStreams> fstreams;

  tNatNvsDev *device() const { return static_cast<tNatNvsDev *>(fowner); }
  int32_t port() const { return fRDNatDevPort.fport; }
  std::string name() const;  // fDevName in UTF-8
  // Flags written by workers and read by windows.
  uint8_t flag(uint8_t tRDNatDevPort::*field) const;
  void setFlag(uint8_t tRDNatDevPort::*field, uint8_t value);
  uint8_t lost() const { return flag(&tRDNatDevPort::flost); }
  // The channel key: device GUID (32 digits) + fport as "%.6d".
  std::string cameraId() const;
};

// Default channel name: an empty name becomes "camera " + (fport + 1); names keep 50 bytes.
void setdevname(tRDNatDevPort &rec);

// lost := state, remembering whether it changed.
void setdevenable(tNatDevPort &channel, uint8_t state);

// An alarm input (node type 1).
class tSensorIN : public tJqNodebase {
 public:
  explicit tSensorIN(tJqNodebase *owner) : tJqNodebase(ndSensorIN, owner) {}
  tRDSensorIN fRDSensorIN{};
  std::atomic<uint8_t> fstate{0};  // last sub-code: 15 ended, 16 started, 17 armed, 18 disarmed
  std::string name() const;
};

// A relay output (node type 2).
class tSensorOut : public tJqNodebase {
 public:
  explicit tSensorOut(tJqNodebase *owner) : tJqNodebase(ndSensorOut, owner) {}
  tRDSensorOut fRDSensorOut{};
  std::atomic<uint8_t> fstate{0};  // last sub-code: 19 on, 20 off
  std::string name() const;
};

// An alarm host (node type 3).
class tdevsensor : public tJqNodebase {
 public:
  tdevsensor(tJqNodebase *owner, const tRDDevSensor &rec);
  ~tdevsensor() override;

  tRDDevSensor fRDDevSensor{};
  std::vector<std::unique_ptr<tSensorIN>> fInlist;
  std::vector<std::unique_ptr<tSensorOut>> fOutlist;
  std::vector<uint8_t> fInEditlist;
  std::vector<std::vector<trayinfo>> fraycapinfos;
  std::vector<std::vector<trayinfo>> frayOutinfos;

  void dealdataback(const tRemoteCtrl &cmd, const uint8_t *payload, void *user, size_t length,
                    size_t offset) override;

  tSensorIN *GetSensorIN(int i) const;
  tSensorOut *GetSensorOut(int i) const;
  bool GetInEdited(int i) const;
  std::vector<trayinfo> getraycapinfo(int idx) const;
  void setraycapinfo(const std::vector<trayinfo> &list, int idx);
  std::vector<trayinfo> getrayoutinfo(int idx) const;
  void setrayoutinfo(const std::vector<trayinfo> &list, int idx);
  std::string name() const;

  void DVMRemoteSensor(const tRemoteCtrl &cmd);
  void DVMRemoteSensorOut(const tRemoteCtrl &cmd);
};

// One decoder output of the TV wall (in memory).
struct toutputlinkPort {
  int32_t fnwinId = 0;
  int32_t fsrid = -1;               // source shown, -1 none
  int32_t fnouuput = 0;             // output number; screens refer to outputs by it
  tNatDevPort *fdevport = nullptr;  // camera shown, none when null
};

// A TV-wall decoder (node type 9): the client's mirror of the wall. Applied on a worker by
// the wall's answers and read by the UI thread; every access to the three mirror fields
// holds flock, and nobody holds it while sending a window message. The operations below
// take the lock themselves (it is recursive).
class tNatDecode : public tJqNodebase {
 public:
  explicit tNatDecode(tJqNodebase *owner);
  tNatLogin fNatLogin{};

  std::recursive_mutex flock;
  uint16_t fnOutput = 0;                          // guarded by flock
  std::vector<toutputlinkPort> foutputlinkPortS;  // guarded by flock
  tTVWall fTVWall{};                              // guarded by flock

  tTVWall getTVWall();
  // Output i, or nullopt when i is outside 0..fnOutput-1.
  std::optional<toutputlinkPort> getpoutbyid(int i);
  // The first output index whose output number is n, or -1.
  int getWinidBynout(int n);
  // Resizes the output table to n entries (unchanged when equal).
  void setOutPutNum(int n);
};

// The root of the device model (node type 10).
class tDeviceMan : public tJqNodebase {
 public:
  explicit tDeviceMan(ModelHost &host);
  ~tDeviceMan() override;

  ModelHost &fhost;
  std::atomic<bool> floadover{false};
  std::vector<std::unique_ptr<tNatNvsNodebase>> fNatNvsLs;
  std::unique_ptr<tNatNvsDevCell> fPlatCell;
  std::vector<std::unique_ptr<tNatDecode>> fNatDecodels;
  std::vector<std::pair<std::string, std::string>> fJQIDtoSipIDs, fJQIDtoSipIDs1;
  std::string fJQIDtoSipIDstxt;
  std::vector<tFrameHeader> fFrameHeaders;

  // Creates the server node for `login` (a node with children when devtype is 1), copies the
  // login into it and starts its link when `startLink`. UI thread. Returns the node (owned).
  tNatNvsNodebase *addNvsNode(const tNatLogin &login, bool startLink = true);
  tNatNvsNodebase *findchild(const TGUID &guid) const;
  tNatNvsNodebase *getNatNvsbyId(int i) const;
  int getcount() const { return static_cast<int>(fNatNvsLs.size()); }

  tJqNodebase *getNvsNode(const tRemoteCtrl &cmd) const;
  tJqNodebase *getNvsNodeByID(const TGUID &guid) const;
  tNatDevPort *getNvsNodePortByID(const TGUID &guid, int port) const;
  // Channel by key (32-digit device GUID + 6-digit index into the device's channels).
  tNatDevPort *getnatportbystring(std::string_view key) const;
  tNatDevPort *getDevportBYSipID(std::string_view key) const { return getnatportbystring(key); }

  // True when every top-level server has its tree (or the wait was given up); then asks the
  // first server for the TV-wall decoders.
  bool checkloadAll();
  // In cell mode 8, requests the first server's cells once.
  void loadcell();
  // Sends a command through the first top-level server.
  bool natdecodeCtrl(tRemoteCtrl &cmd, const void *data, size_t length);
  // Releases every server link (shutdown): ends the disconnected callbacks before nodes go.
  void releaseLinks();

 private:
  std::atomic<bool> m_cellsRequested{false};
};

// Opens a server node's command link (top-level servers only).
void ioStart(tNatNvsNodebase &node);
// Disconnected callback of a released link.
void ClientDisConnected(tNatNvsNodebase &node);
// The node's command link broke: the node and its cameras show off line and the main window
// is told (WM_LinkState 0), once per break.
void ClientLinkLost(tNatNvsNodebase &node);
// A login reply arrived: a break is over (WM_LinkState 1) and the media links held for it
// reopen.
void linkLoggedIn(tNatNvsNodebase &node);

}  // namespace morvane
