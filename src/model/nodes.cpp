/*
 * Implements the tree of servers, encoders, channels and alarm hosts under one tDeviceMan, with
 * its lookups, command sending and load check. Parents own their children through unique_ptr
 * lists, and children point back through fowner, so the root and its ModelHost are found by
 * climbing. sendcmdX climbs as well, because the link used is that of the server directly below
 * the root. Lookups go down by GUID and return null on a miss. Load flags are read with acquire
 * order before the lists they announce.
 */
#include "model/nodes.h"

#include <cstdio>
#include <cstring>

#include "core/gbk.h"
#include "core/logsink.h"
#include "core/oletime.h"
#include "model/cells.h"
#include "model/dispatch.h"

namespace morvane {

// The qualified name selects the free function; a plain nowOle() would call this member again
// without end.
double ModelHost::nowOle() const { return now ? now() : morvane::nowOle(); }

// One set of hooks serves all nodes. The local static is built on first use, which also makes it
// independent of initialisation order between source files.
DeviceStreamHooks &deviceStreamHooks() {
  static DeviceStreamHooks hooks;
  return hooks;
}

// ---- tJqNodebase ------------------------------------------------------------------------------

void tJqNodebase::ClientConnected(void *user) {
  // An unset hook means the event is ignored.
  if (auto f = deviceStreamHooks().clientConnected) f(*this, user);
}

void tJqNodebase::DealVedioData(const uint8_t *payload, size_t, void *user, size_t length) {
  if (auto f = deviceStreamHooks().dealVedioData) f(*this, payload, length, user);
}

void tJqNodebase::HisClientConnected(void *user) {
  if (auto f = deviceStreamHooks().hisClientConnected) f(*this, user);
}

void tJqNodebase::dealcallcmddata(const tRemoteCtrl &, const uint8_t *, void *, size_t, size_t) {}

// Node types that do not override this ignore the commands routed to them.
void tJqNodebase::dealdataback(const tRemoteCtrl &, const uint8_t *, void *, size_t, size_t) {}

// Stops one level below the root: from a channel the path runs over its encoder to the top-level
// server. The root itself has no such parent and gives null.
tJqNodebase *tJqNodebase::findtopParent() {
  tJqNodebase *n = this;
  while (n->fowner && n->fowner->fowner) n = n->fowner;
  return n->fowner ? n : nullptr;
}

tDeviceMan *tJqNodebase::root() {
  tJqNodebase *n = this;
  while (n->fowner) n = n->fowner;
  // A subtree not attached to a device model ends at some other node type, for which the cast
  // would be wrong; null then tells callers that there is no host.
  return n->fnodetype == ndDeviceMan ? static_cast<tDeviceMan *>(n) : nullptr;
}

ModelHost *tJqNodebase::host() {
  tDeviceMan *r = root();
  return r ? &r->fhost : nullptr;
}

// Changes the caller's cmd: fDevguid, fcmdid and fcmdguid are filled in and can be read after the
// call. The routing server and the sender may differ. For an encoder of server B inside top-level
// group A, fDevguid is B's GUID, while A supplies the command number and the link.
bool tJqNodebase::sendcmdX(tRemoteCtrl &cmd, const void *data, size_t length) {
  ModelHost *h = host();
  if (!h || !h->active.load()) return false;
  tNatNvsNodebase *sender = nullptr;
  if (fowner && fowner->fnodetype == ndDeviceMan) {
    if (fnodetype != ndNatNvs && fnodetype != ndNatNvsnode) return false;
    sender = static_cast<tNatNvsNodebase *>(this);
    cmd.fDevguid = sender->fNvsInfo.fguid;
  } else {
    // the routing server is the nearest server above this node
    tJqNodebase *o = fowner;
    while (o && o->fnodetype != ndNatNvs && o->fnodetype != ndNatNvsnode) o = o->fowner;
    tJqNodebase *top = findtopParent();
    // Fails when there is no server above the node, since neither a routing GUID nor a link can
    // then be found.
    if (!o || !top) return false;
    cmd.fDevguid = static_cast<tNatNvsNodebase *>(o)->fNvsInfo.fguid;
    sender = static_cast<tNatNvsNodebase *>(top);
  }
  // Has to come before the record is copied into the payload, or the stamp would not be sent.
  localcmd(*sender, cmd);
  std::vector<uint8_t> payload(sizeof(tRemoteCtrl) + length);
  std::memcpy(payload.data(), &cmd, sizeof cmd);
  // A length without data sends that many zero bytes, because the vector starts out zeroed.
  if (length && data) std::memcpy(payload.data() + sizeof cmd, data, length);

  // The local shared_ptr keeps the link object alive until the send returns.
  std::shared_ptr<CmdLink> link = sender->fIOClient;
  if (!link) return false;
  // The result of reconnect is not needed: send itself returns false while the link is down.
  if (!link->isActive()) link->reconnect();
  return link->send(payload.data(), payload.size());
}

// ---- tNatNvsNodebase --------------------------------------------------------------------------

tNatNvsNodebase::tNatNvsNodebase(tnodeytpe type, tJqNodebase *owner)
    : tJqNodebase(type, owner), fNatNvsDevCell(std::make_unique<tNatNvsDevCell>(this, nullptr)) {
  fNatNvsDevCell->fPlatCell.fdev = this;
}

// Defined here because tNatNvsDevCell is complete in this file, which unique_ptr needs to destroy
// it.
tNatNvsNodebase::~tNatNvsNodebase() = default;

std::string tNatNvsNodebase::name() const {
  // The lock keeps a reader from seeing a half-written record while setNvsInfo replaces it on
  // another thread.
  std::lock_guard lock(m_infoMutex);
  return fixedToUtf8(fNvsInfo.fname);
}

TGUID tNatNvsNodebase::serverGuid() const {
  std::lock_guard lock(m_infoMutex);
  return fNvsInfo.fguid;
}

void tNatNvsNodebase::setNvsInfo(const tNvsInfo &info) {
  std::lock_guard lock(m_infoMutex);
  fNvsInfo = info;
}

// True only means that the request was sent; the answer arrives later through the link's data
// callback.
bool tNatNvsNodebase::loadtree() {
  tRemoteCtrl cmd{};
  cmd.ftype = DVM_DVLoadNvs;
  cmd.fdevtype = fnodetype;
  cmd.fneedback = 1;
  cmd.fguid = fNvsInfo.fguid;
  return sendcmdX(cmd);
}

bool tNatNvsNodebase::loadCell() {
  tRemoteCtrl cmd{};
  cmd.ftype = DVM_DVLoadNvsCell;
  cmd.fdevtype = fnodetype;
  cmd.fneedback = 1;
  cmd.fguid = fNvsInfo.fguid;
  return sendcmdX(cmd);
}

// Holds the calling worker until fTreeNode has been filled in, polling every 3 ms. `waited` counts
// nominal sleep time, so the default limit of 60000 allows about 20000 rounds and the real wait
// can be somewhat longer.
bool tNatNvsNodebase::waitTreeItem(tJqNodebase &node) {
  ModelHost *h = host();
  if (!h) return false;
  const int limit = h->treeItemWaitMs;
  for (int waited = 0; !node.fTreeNode.load(); waited += 3) {
    // a missing main window or a stopping program would keep the worker here for ever
    if (!h->active.load() || !h->bus->isRegistered(h->mainHandle()) || waited >= limit) {
      AddLogText("tree item wait given up: " + name());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return true;
}

// ---- tNatNvs ----------------------------------------------------------------------------------

tNatNvs::tNatNvs(tJqNodebase *owner) : tNatNvsNodebase(ndNatNvs, owner) {}
tNatNvs::~tNatNvs() = default;

tNatNvsDev *tNatNvs::getdev(const TGUID &guid) const {
  for (auto &d : fNatNvsDevls)
    if (d->fNatDevInfo.guid == guid) return d.get();
  return nullptr;
}

tNatNvsDev *tNatNvs::GetNatDevInfobyID(int i) const {
  return i >= 0 && i < GetDevCount() ? fNatNvsDevls[i].get() : nullptr;
}

tdevsensor *tNatNvs::Getdevsensor(int i) const {
  return i >= 0 && i < GetSensorcount() ? fdevsensors[i].get() : nullptr;
}

size_t tNatNvs::GuidHash::operator()(const TGUID &g) const {
  uint64_t a, b;
  std::memcpy(&a, &g, 8);
  std::memcpy(&b, reinterpret_cast<const uint8_t *>(&g) + 8, 8);
  // The multiplication is done before the xor. Without it, every GUID whose two halves are equal
  // would give the same value, 0.
  return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
}

// The index holds raw pointers, so it must be rebuilt after either list changes. emplace keeps the
// first entry for a repeated GUID, so an encoder wins over an alarm host, as in the linear search
// of findchildguid.
void tNatNvs::indexChildren() {
  m_byGuid.clear();
  m_byGuid.reserve(fNatNvsDevls.size() + fdevsensors.size());
  for (auto &d : fNatNvsDevls) m_byGuid.emplace(d->fNatDevInfo.guid, d.get());
  for (auto &s : fdevsensors) m_byGuid.emplace(s->fRDDevSensor.guid, s.get());
}

tJqNodebase *tNatNvs::findchildguid(const TGUID &guid) {
  // The index is used only after loading is seen as finished; until then, or while it is empty,
  // the lists are scanned. Once it is in use, a miss is final.
  if (fLoadCamOver.load(std::memory_order_acquire) && !m_byGuid.empty()) {
    auto it = m_byGuid.find(guid);
    return it == m_byGuid.end() ? nullptr : it->second;
  }
  if (tNatNvsDev *d = getdev(guid)) return d;
  for (auto &s : fdevsensors)
    if (s->fRDDevSensor.guid == guid) return s.get();
  return nullptr;
}

tJqNodebase *tNatNvs::findnvsnode(const tRemoteCtrl &cmd) {
  // A plain server has no child servers to search, so it answers with itself when the command
  // names it as the routing server.
  return cmd.fDevguid == fNvsInfo.fguid ? this : nullptr;
}

std::string tNatNvs::getdevInfo(const TGUID &guid) const {
  tNatNvsDev *d = getdev(guid);
  return d ? d->name() : std::string();
}

// An empty result means that the GUID is not known here; tNatNvsNode::getAlarmdevInfo relies on
// this to go on to its next child.
std::string tNatNvs::getAlarmdevInfo(const TGUID &guid) const {
  if (guid == fNvsInfo.fguid) return name();
  tNatNvsDev *d = getdev(guid);
  if (!d) return std::string();
  return fixedToUtf8(fNatLogin.DevName) + "摄像机: " + d->name();
}

std::string tNatNvs::getSensorInfo(const TGUID &guid, int input) const {
  for (auto &s : fdevsensors) {
    if (!(s->fRDDevSensor.guid == guid)) continue;
    if (input < 0 || input >= static_cast<int>(s->fInlist.size())) return std::string();
    return "NVS:" + fixedToUtf8(fNatLogin.DevName) + "报警输入: " + s->fInlist[input]->name();
  }
  return std::string();
}

std::string tNatNvs::getoutInfo(const TGUID &, int index) const {
  if (fdevsensors.empty()) return std::string();
  tSensorOut *o = fdevsensors.front()->GetSensorOut(index);
  return o ? o->name() : std::string();
}

// ---- tNatNvsNode ------------------------------------------------------------------------------

tNatNvsNode::tNatNvsNode(tJqNodebase *owner)
    : tNatNvsNodebase(ndNatNvsnode, owner),
      fNatNvsDevCellM(std::make_unique<tNatNvsDevCell>(this, nullptr)) {
  fNatNvsDevCellM->fPlatCell.fdev = this;
}
tNatNvsNode::~tNatNvsNode() = default;

tNatNvsNodebase *tNatNvsNode::getNatNvsLs(int i) const {
  return i >= 0 && i < getcount() ? fNatNvsLs[i].get() : nullptr;
}

// Two passes: the GUIDs of all direct children are compared before any child is searched, so a
// direct child is preferred to a deeper node with the same GUID.
tJqNodebase *tNatNvsNode::findchildguid(const TGUID &guid) {
  for (auto &c : fNatNvsLs)
    if (c->fNvsInfo.fguid == guid) return c.get();
  for (auto &c : fNatNvsLs)
    if (tJqNodebase *n = c->findchildguid(guid)) return n;
  return nullptr;
}

tJqNodebase *tNatNvsNode::findnvsnode(const tRemoteCtrl &cmd) {
  for (auto &c : fNatNvsLs) {
    if (c->fNvsInfo.fguid == cmd.fguid) return c.get();
    // A miss below the routing child does not end the search; nested groups and the remaining
    // children are still tried.
    if (c->fNvsInfo.fguid == cmd.fDevguid)
      if (tJqNodebase *n = c->findchildguid(cmd.fguid)) return n;
    if (c->fnodetype == ndNatNvsnode)
      if (tJqNodebase *n = c->findnvsnode(cmd)) return n;
  }
  return nullptr;
}

std::string tNatNvsNode::getAlarmdevInfo(const TGUID &guid) const {
  for (auto &c : fNatNvsLs) {
    std::string s = c->fnodetype == ndNatNvs ? static_cast<tNatNvs &>(*c).getAlarmdevInfo(guid)
                                             : static_cast<tNatNvsNode &>(*c).getAlarmdevInfo(guid);
    if (!s.empty()) return s;
  }
  return std::string();
}

std::string tNatNvsNode::getSensorInfo(const TGUID &guid, int input) const {
  for (auto &c : fNatNvsLs) {
    std::string s = c->fnodetype == ndNatNvs
                        ? static_cast<tNatNvs &>(*c).getSensorInfo(guid, input)
                        : static_cast<tNatNvsNode &>(*c).getSensorInfo(guid, input);
    if (!s.empty()) return s;
  }
  return std::string();
}

// ---- tNatNvsDev and channels ------------------------------------------------------------------

tNatNvsDev::tNatNvsDev(tJqNodebase *owner, const tNatDevInfo &info)
    : tJqNodebase(ndNatNvsDev, owner),
      fNatDevInfo(info),
      fNatNvsDevCell(std::make_unique<tNatNvsDevCell>(this, nullptr)) {
  fState.store(info.fstate);
  fNatNvsDevCell->fPlatCell.fdev = fNatNvsDevCell.get();
}
tNatNvsDev::~tNatNvsDev() = default;

void tNatNvsDev::DealVedioData(const uint8_t *payload, size_t offset, void *user, size_t length) {
  tJqNodebase::DealVedioData(payload, offset, user, length);
}

// Takes a position in the list, whereas findportbyfport compares the channel's own port number;
// the two need not be equal.
tNatDevPort *tNatNvsDev::readportbyidx(int i) const {
  return i >= 0 && i < getportcount() ? fportls[i].get() : nullptr;
}

tNatDevPort *tNatNvsDev::findportbyfport(int32_t port) const {
  for (auto &p : fportls)
    if (p->port() == port) return p.get();
  return nullptr;
}

std::string tNatNvsDev::name() const { return fixedToUtf8(fNatDevInfo.DevName); }

tNatDevPort::tNatDevPort(tJqNodebase *owner, const tRDNatDevPort &rec)
    : tJqNodebase(ndNatDevPort, owner), fRDNatDevPort(rec) {}
tNatDevPort::~tNatDevPort() = default;

std::string tNatDevPort::name() const { return fixedToUtf8(fRDNatDevPort.fDevName); }

uint8_t tNatDevPort::flag(uint8_t tRDNatDevPort::*field) const {
  // The field is a plain byte in a record, so atomic_ref lets threads share it without changing
  // the layout. This holds only while concurrent accesses go through flag and setFlag. Relaxed
  // order covers the byte alone and publishes no other data. The const_cast is needed to form the
  // reference; the load writes nothing.
  return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(fRDNatDevPort.*field))
      .load(std::memory_order_relaxed);
}

void tNatDevPort::setFlag(uint8_t tRDNatDevPort::*field, uint8_t value) {
  std::atomic_ref<uint8_t>(fRDNatDevPort.*field).store(value, std::memory_order_relaxed);
}

std::string tNatDevPort::cameraId() const {
  char idx[16];
  // Pads with zeros to six digits, so port 3 becomes 000003. The longest int32_t text takes 12
  // bytes with its terminator and fits.
  std::snprintf(idx, sizeof idx, "%.6d", port());
  return GUIDToString(device()->fNatDevInfo.guid) + idx;
}

void setdevenable(tNatDevPort &channel, uint8_t state) {
  // fLostChanged tells whether the latest call altered the flag: going from 0 to 1 sets it, and a
  // second call with 1 clears it again.
  if (state == channel.lost()) {
    channel.fLostChanged.store(false, std::memory_order_relaxed);
    return;
  }
  channel.setFlag(&tRDNatDevPort::flost, state);
  channel.fLostChanged.store(true, std::memory_order_relaxed);
}

// ---- alarm hosts ------------------------------------------------------------------------------

std::string tSensorIN::name() const { return fixedToUtf8(fRDSensorIN.fname); }
std::string tSensorOut::name() const { return fixedToUtf8(fRDSensorOut.fname); }

tdevsensor::tdevsensor(tJqNodebase *owner, const tRDDevSensor &rec)
    : tJqNodebase(ndDevsensor, owner), fRDDevSensor(rec) {}
tdevsensor::~tdevsensor() = default;

std::string tdevsensor::name() const { return fixedToUtf8(fRDDevSensor.fname); }

tSensorIN *tdevsensor::GetSensorIN(int i) const {
  return i >= 0 && i < static_cast<int>(fInlist.size()) ? fInlist[i].get() : nullptr;
}
tSensorOut *tdevsensor::GetSensorOut(int i) const {
  return i >= 0 && i < static_cast<int>(fOutlist.size()) ? fOutlist[i].get() : nullptr;
}
bool tdevsensor::GetInEdited(int i) const {
  // An index outside the list reads as not edited.
  return i >= 0 && i < static_cast<int>(fInEditlist.size()) && fInEditlist[i] != 0;
}
std::vector<trayinfo> tdevsensor::getraycapinfo(int idx) const {
  return idx >= 0 && idx < static_cast<int>(fraycapinfos.size()) ? fraycapinfos[idx]
                                                                : std::vector<trayinfo>();
}
void tdevsensor::setraycapinfo(const std::vector<trayinfo> &list, int idx) {
  // An empty list is ignored and the stored one kept, whereas setrayoutinfo accepts an empty list
  // and so clears the entry. Neither method lengthens its table; an index beyond it is ignored.
  if (idx < 0 || idx >= static_cast<int>(fraycapinfos.size()) || list.empty()) return;
  fraycapinfos[idx] = list;
}
std::vector<trayinfo> tdevsensor::getrayoutinfo(int idx) const {
  return idx >= 0 && idx < static_cast<int>(frayOutinfos.size()) ? frayOutinfos[idx]
                                                                : std::vector<trayinfo>();
}
void tdevsensor::setrayoutinfo(const std::vector<trayinfo> &list, int idx) {
  if (idx < 0 || idx >= static_cast<int>(frayOutinfos.size())) return;
  frayOutinfos[idx] = list;
}

// ---- tDeviceMan -------------------------------------------------------------------------------

tDeviceMan::tDeviceMan(ModelHost &host)
    : tJqNodebase(ndDeviceMan, nullptr),
      fhost(host),
      fPlatCell(std::make_unique<tNatNvsDevCell>(this, nullptr)) {}

// Links are released while the server list still exists, because their callbacks can refer to its
// nodes.
tDeviceMan::~tDeviceMan() { releaseLinks(); }

void tDeviceMan::releaseLinks() {
  for (auto &s : fNatNvsLs) {
    // The pointer is taken out of the node first, so a disconnected callback that runs during
    // release finds no link there, and a second call has nothing to release.
    std::shared_ptr<CmdLink> link = std::move(s->fIOClient);
    if (link) link->release();
  }
}

tNatNvsNodebase *tDeviceMan::addNvsNode(const tNatLogin &login, bool startLink) {
  std::unique_ptr<tNatNvsNodebase> n;
  if (login.devtype == 1)
    n = std::make_unique<tNatNvsNode>(this);
  else
    n = std::make_unique<tNatNvs>(this);
  n->fNatLogin = login;
  // Set before the link starts, so the node can be found by its GUID before any server description
  // has arrived.
  n->fNvsInfo.fguid = login.guid;
  tNatNvsNodebase *raw = n.get();
  // The node joins the list before its link starts, since connecting can already run callbacks.
  // `raw` stays valid when the vector grows, because only the unique_ptrs move.
  fNatNvsLs.push_back(std::move(n));
  if (startLink) ioStart(*raw);
  return raw;
}

tNatNvsNodebase *tDeviceMan::findchild(const TGUID &guid) const {
  for (auto &s : fNatNvsLs)
    if (s->fNvsInfo.fguid == guid) return s.get();
  return nullptr;
}

tNatNvsNodebase *tDeviceMan::getNatNvsbyId(int i) const {
  return i >= 0 && i < getcount() ? fNatNvsLs[i].get() : nullptr;
}

tJqNodebase *tDeviceMan::getNvsNode(const tRemoteCtrl &cmd) const {
  for (auto &s : fNatNvsLs) {
    if (s->fNvsInfo.fguid == cmd.fguid) return s.get();
    if (s->fNvsInfo.fguid == cmd.fDevguid)
      if (tJqNodebase *c = s->findchildguid(cmd.fguid)) return c;
    if (tJqNodebase *n = s->findnvsnode(cmd)) return n;
  }
  return nullptr;
}

tJqNodebase *tDeviceMan::getNvsNodeByID(const TGUID &guid) const {
  // Searches below the top-level servers only; the GUID of a top-level server itself is not
  // matched here, but findchild does that.
  for (auto &s : fNatNvsLs)
    if (tJqNodebase *n = s->findchildguid(guid)) return n;
  return nullptr;
}

tNatDevPort *tDeviceMan::getNvsNodePortByID(const TGUID &guid, int port) const {
  tJqNodebase *n = getNvsNodeByID(guid);
  if (!n || n->fnodetype != ndNatNvsDev) return nullptr;
  return static_cast<tNatNvsDev *>(n)->readportbyidx(port);
}

tNatDevPort *tDeviceMan::getnatportbystring(std::string_view key) const {
  // A key is 32 GUID characters followed by six decimal digits: a tail of 000012 selects list
  // position 12. The fixed length limits the number to 999999, so it cannot overflow.
  if (key.size() != 38) return nullptr;
  TGUID g{};
  if (!selfStringToGUID(key.substr(0, 32), g)) return nullptr;
  int idx = 0;
  for (char c : key.substr(32)) {
    if (c < '0' || c > '9') return nullptr;
    idx = idx * 10 + (c - '0');
  }
  return getNvsNodePortByID(g, idx);
}

namespace {
// A server is complete when its load flag is set, it has at least one encoder and each encoder has
// a channel. A server without encoders therefore holds the load check back until the wait is given
// up. Groups apply the same test to their children at every depth.
bool nodeComplete(const tNatNvsNodebase &s) {
  if (s.fnodetype == ndNatNvs) {
    auto &n = static_cast<const tNatNvs &>(s);
    if (!n.fLoadCamOver.load(std::memory_order_acquire) || n.fNatNvsDevls.empty()) return false;
    for (auto &d : n.fNatNvsDevls)
      if (d->fportls.empty()) return false;
    return true;
  }
  if (s.fnodetype == ndNatNvsnode) {
    auto &n = static_cast<const tNatNvsNode &>(s);
    if (!n.fChildrenLoaded.load(std::memory_order_acquire) || n.fNatNvsLs.empty()) return false;
    for (auto &c : n.fNatNvsLs)
      if (!nodeComplete(*c)) return false;
    return true;
  }
  return true;
}
}  // namespace

bool tDeviceMan::checkloadAll() {
  auto askDecoders = [this] {
    tNatNvsNodebase *first = getNatNvsbyId(0);
    if (!first) return;
    tRemoteCtrl cmd{};
    cmd.ftype = DVM_NatCode;
    cmd.fsubtype = DVM_NatCodeInfo;
    cmd.fdevtype = first->fnodetype;
    cmd.fguid = first->fNvsInfo.fguid;
    natdecodeCtrl(cmd, nullptr, 0);
  };
  // Set by an earlier successful check or by the time-out of the wait; the lists are not examined
  // again, but the decoder information is requested on this path too.
  if (floadover.load()) {
    askDecoders();
    return true;
  }
  // Without top-level servers the loop finds nothing incomplete, so the model counts as loaded.
  for (auto &s : fNatNvsLs)
    if (!nodeComplete(*s)) return false;
  floadover.store(true);
  askDecoders();
  return true;
}

void tDeviceMan::loadcell() {
  tNatNvsNodebase *first = getNatNvsbyId(0);
  if (!first || first->fNvsInfo.fhascell != 8) return;
  // exchange tests and sets in one step, so of several callers only one sends the request.
  if (m_cellsRequested.exchange(true)) return;
  first->loadCell();
}

bool tDeviceMan::natdecodeCtrl(tRemoteCtrl &cmd, const void *data, size_t length) {
  tNatNvsNodebase *first = getNatNvsbyId(0);
  // Decoder commands go through the first top-level server; without one the call returns false.
  return first && first->sendcmdX(cmd, data, length);
}

}  // namespace morvane

namespace morvane {

int NoticeListeners::add(Listener l) {
  std::lock_guard lock(m_mutex);
  const int id = m_next++;
  m_list.emplace_back(id, std::make_shared<const Listener>(std::move(l)));
  return id;
}

void NoticeListeners::remove(int id) {
  // notify holds the same mutex while it calls listeners, so this waits for a running round to
  // end. A listener calling it would wait for itself.
  std::lock_guard lock(m_mutex);
  std::erase_if(m_list, [id](const auto &e) { return e.first == id; });
}

void NoticeListeners::notify(const tRemoteCtrl &cmd, tJqNodebase &node) const {
  // called under the lock, so that a listener removed is never called afterwards
  std::lock_guard lock(m_mutex);
  for (const auto &e : m_list) {
    // A listener that throws is passed over, so the ones after it are still told.
    try {
      (*e.second)(cmd, node);
    } catch (...) {
    }
  }
}

}  // namespace morvane
