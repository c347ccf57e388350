// The command link of a server node: start, login on every connect, login replies.
#include <chrono>
#include <cstring>
#include <string>

#include "core/gbk.h"
#include "core/logsink.h"
#include "model/dispatch.h"
#include "model/nodes.h"

namespace morvane {

void ioStart(tNatNvsNodebase &node) {
  ModelHost *h = node.host();
  if (!h || !h->linkFactory) return;
  CmdLinkCallbacks cb;
  tNatNvsNodebase *n = &node;
  cb.connected = [n] { n->ClientConnected(n); };
  cb.data = [n](const uint8_t *payload, size_t len) { DealNatCmdDataNode(*n, payload, len); };
  cb.disconnected = [n] { ClientDisConnected(*n); };
  cb.lost = [n] { ClientLinkLost(*n); };
  std::shared_ptr<CmdLink> link =
      h->linkFactory(fixedText(node.fNatLogin.sip), node.fNatLogin.port, std::move(cb));
  if (!link) return;
  node.fIOClient = link;
  link->start();
}

void ClientLinkLost(tNatNvsNodebase &node) {
  ModelHost *h = node.host();
  if (!h || !h->active.load()) return;
  if (node.fLinkLost.exchange(true)) return;
  node.fLinkLostAt.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
  AddLogText("与平台 " + node.name() + " 的连接已断开", true);
  if (h->setTreeIcon && node.fTreeNode.load()) h->setTreeIcon(node, 0);
  h->bus->postMessage(h->mainHandle(), WM_LinkState, 0, reinterpret_cast<intptr_t>(&node));
}

void linkLoggedIn(tNatNvsNodebase &node) {
  ModelHost *h = node.host();
  if (node.fLinkLost.exchange(false)) {
    node.fLinkLostAt.store(0);
    if (h)
      h->bus->postMessage(h->mainHandle(), WM_LinkState, 1, reinterpret_cast<intptr_t>(&node));
  }
  // only now may the platform's streams come back: it refuses them before the login
  if (std::shared_ptr<CmdLink> link = node.fIOClient) link->loggedIn();
}

void ClientDisConnected(tNatNvsNodebase &node) {
  node.flogined.store(false);
  ModelHost *h = node.host();
  if (h && h->setTreeIcon && node.fTreeNode.load()) h->setTreeIcon(node, 0);
}

void tNatNvsNodebase::ClientConnected(void *) {
  ModelHost *h = host();
  std::shared_ptr<CmdLink> link = fIOClient;
  if (!h || !link) return;
  tRemoteCtrl cmd{};
  cmd.ftype = DVM_login;
  cmd.fdevtype = fnodetype;
  cmd.fguid = fNatLogin.guid;
  if (fowner && fowner->fnodetype == ndDeviceMan)
    cmd.fDevguid = fNvsInfo.fguid;
  else if (fowner && (fowner->fnodetype == ndNatNvs || fowner->fnodetype == ndNatNvsnode))
    cmd.fDevguid = static_cast<tNatNvsNodebase *>(fowner)->fNatLogin.guid;
  localcmd(*this, cmd);
  uint8_t payload[sizeof cmd + 40];
  std::memcpy(payload, &cmd, sizeof cmd);
  std::memcpy(payload + sizeof cmd, fNatLogin.suser, 20);
  std::memcpy(payload + sizeof cmd + 20, fNatLogin.spass, 20);
  if (!link->send(payload, sizeof payload)) AddLogText("login send failed: " + name());
  if (h->setTreeIcon && fTreeNode.load()) h->setTreeIcon(*this, 1);
}

namespace {
// The server description of a login reply; false when the payload is too short for it.
bool readLoginReply(const tNatNvsNodebase &node, const uint8_t *payload, size_t offset,
                    size_t length, tNvsInfo &info) {
  if (offset > length || length - offset < sizeof(tNvsInfo)) {
    AddLogText("login reply of " + node.name() + " dropped: " + std::to_string(length) +
               " bytes");
    return false;
  }
  std::memcpy(&info, payload + offset, sizeof info);
  return true;
}

// The node's device tree (or its list of child servers) has arrived.
bool treeArrived(const tNatNvsNodebase &node) {
  if (node.fnodetype == ndNatNvs) return static_cast<const tNatNvs &>(node).fLoadCamOver.load();
  if (node.fnodetype == ndNatNvsnode)
    return static_cast<const tNatNvsNode &>(node).fChildrenLoaded.load();
  return true;
}
}  // namespace

void tNatNvsNodebase::DVMUserloginBack(const tRemoteCtrl &, const uint8_t *payload,
                                       size_t offset, size_t length) {
  tNvsInfo info;
  if (!readLoginReply(*this, payload, offset, length, info)) return;
  setNvsInfo(info);
  ModelHost *h = host();
  const bool hasTree = fNatLogin.devtype != 0 || info.fnodetype == ndNatNvs;
  if (!flogined.load() && hasTree) {
    loadtree();
    if (h)
      h->bus->postMessage(h->mainHandle(), WM_CLIENTCMD, cmdNodeLogined,
                          reinterpret_cast<intptr_t>(this));
  } else if (hasTree && !treeArrived(*this)) {
    // The link broke before the tree came (the request or its reply was lost): ask again.
    // The node is on the tree already; only a tree that has arrived is not reloaded.
    loadtree();
  } else if (hasTree && h && h->loginInfo.fhascell != 8 && fNvsInfo.fhascell != 0 &&
             !cellsArrived()) {
    loadCell();  // the same for the cells the tree reply asked for
  }
  flogined.store(true);
  linkLoggedIn(*this);
}

void tNatNvsNode::DVMUserloginBack(const tRemoteCtrl &, const uint8_t *payload, size_t offset,
                                   size_t length) {
  tNvsInfo info;
  if (!readLoginReply(*this, payload, offset, length, info)) return;
  setNvsInfo(info);
  if (info.fnodetype != ndNatNvsnode) return;
  if (flogined.load()) {
    if (!treeArrived(*this)) loadtree();  // the list of child servers was lost to a break
    linkLoggedIn(*this);
    return;
  }
  ModelHost *h = host();
  if (!h) return;
  h->bus->postMessage(h->mainHandle(), WM_CLIENTCMD, cmdNodeLogined,
                      reinterpret_cast<intptr_t>(static_cast<tNatNvsNodebase *>(this)));
  waitTreeItem(*this);
  loadtree();
  flogined.store(true);
  linkLoggedIn(*this);
}

}  // namespace morvane
