/*
 * Turns the cell replies of servers into trees of tNatNvsDevCell holders and shows those trees as
 * items of a TreeSink. A DVMDVLoadNvsCell() method claims the one load allowed per node, then
 * calls setnetinfo() for each block, which measures the block with cellBlockEnd() before
 * parseBlock() reads it without further checks. A message posted to the main window then announces
 * the result. inittreeM() later walks the holders, resolves each camera point to a device port and
 * stores the created items in the model objects.
 */
#include "model/cells.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "core/gbk.h"
#include "core/logsink.h"

namespace morvane {

namespace {

// Counts of camera, input and output points and of sub-cells, then the cell id. They sit behind
// the name and are copied with memcpy because offsets such as 38 are not aligned for a 32-bit
// read.
struct CellHead {
  uint16_t nc, ni, no;
  uint32_t ns;
  int32_t id;
};

CellHead readHead(const uint8_t *p) {
  CellHead h;
  std::memcpy(&h.nc, p + 32, 2);
  std::memcpy(&h.ni, p + 34, 2);
  std::memcpy(&h.no, p + 36, 2);
  std::memcpy(&h.ns, p + 38, 4);
  std::memcpy(&h.id, p + 42, 4);
  return h;
}

void readPoints(std::vector<tCellPoint> &out, const uint8_t *&p, size_t n) {
  // Appends instead of replacing, so several blocks parsed into one holder add up. The caller
  // guarantees that n whole points are left at p, which moves past them.
  const size_t at = out.size();
  out.resize(at + n);
  if (n) std::memcpy(static_cast<void *>(out.data() + at), p, n * sizeof(tCellPoint));
  p += n * sizeof(tCellPoint);
}

// Parses a block already known to be whole (cellBlockEnd checked it).
void parseBlock(tNatNvsDevCell &holder, const uint8_t *&p) {
  tPlatCell &cell = holder.fPlatCell;
  const CellHead h = readHead(p);
  cell.fenable = true;
  std::memcpy(cell.fname, p, sizeof cell.fname);
  cell.fcellid = h.id;
  cell.fowner = holder.fowner;
  p += szCellHead;
  readPoints(cell.fcams, p, h.nc);
  readPoints(cell.fIOin, p, h.ni);
  readPoints(cell.fIOOut, p, h.no);
  for (uint32_t i = 0; i < h.ns; ++i) {
    // Children share the top holder's owner; their place in the tree is kept by the parent pointer
    // and fparentid.
    auto child = std::make_unique<tNatNvsDevCell>(holder.fowner, &holder);
    child->fPlatCell.fdev = child.get();
    child->fPlatCell.fparentid = h.id;
    // Blocks are stored depth first: the shared p must pass the child's whole subtree before the
    // next sibling is read.
    parseBlock(*child, p);
    cell.fSubCells.push_back(std::move(child));
  }
}

tNatNvsDev *deviceOfPoint(tJqNodebase *node, const tCellPoint &pt) {
  // The type tag decides which cast is valid. A device node answers for each point without
  // comparing GUIDs; a server or node looks the GUID up among its children.
  if (!node) return nullptr;
  if (node->fnodetype == ndNatNvsDev) return static_cast<tNatNvsDev *>(node);
  if (node->fnodetype == ndNatNvs || node->fnodetype == ndNatNvsnode) {
    tJqNodebase *d = static_cast<tNatNvsNodebase *>(node)->findchildguid(pt.fguid);
    if (d && d->fnodetype == ndNatNvsDev) return static_cast<tNatNvsDev *>(d);
  }
  return nullptr;
}

}  // namespace

// ---- holder -----------------------------------------------------------------------------------

tNatNvsDevCell::tNatNvsDevCell(tJqNodebase *owner, tNatNvsDevCell *parent)
    : tJqNodebase(ndNatNvsDevCell, owner), fCellParent(parent) {}
tNatNvsDevCell::~tNatNvsDevCell() = default;

tNatNvsDevCell *tNatNvsDevCell::findchild(int32_t id) {
  if (fPlatCell.fcellid == id) return this;
  for (auto &c : fPlatCell.fSubCells)
    if (tNatNvsDevCell *f = c->findchild(id)) return f;
  return nullptr;
}

tNatNvsDevCell *tNatNvsDevCell::findchildsip(std::string_view sip) {
  if (fPlatCell.fSipAddress == sip) return this;
  for (auto &c : fPlatCell.fSubCells)
    if (tNatNvsDevCell *f = c->findchildsip(sip)) return f;
  return nullptr;
}

// Searches camera points only, not inputs or outputs. The result points into fcams, so it must not
// be kept across a change of that list.
const tCellPoint *tNatNvsDevCell::findchildGuid(const TGUID &guid, int32_t port) const {
  for (auto &p : fPlatCell.fcams)
    if (p.fguid == guid && p.fport == port) return &p;
  for (auto &c : fPlatCell.fSubCells)
    if (const tCellPoint *f = c->findchildGuid(guid, port)) return f;
  return nullptr;
}

// Erasing destroys the child with its whole subtree, so the caller's pointer dangles after true.
// The search starts below this holder, which therefore cannot remove itself.
bool tNatNvsDevCell::delitem(tNatNvsDevCell *child) {
  auto &subs = fPlatCell.fSubCells;
  for (auto it = subs.begin(); it != subs.end(); ++it) {
    if (it->get() == child) {
      subs.erase(it);
      return true;
    }
    if ((*it)->delitem(child)) return true;
  }
  return false;
}

std::string tNatNvsDevCell::getname() const { return fixedToUtf8(fPlatCell.fname); }
void tNatNvsDevCell::setname(std::string_view gbk) { setFixedText(fPlatCell.fname, gbk); }

// ---- parsing ----------------------------------------------------------------------------------

size_t cellBlockEnd(const uint8_t *data, size_t length, size_t pos, int depth) {
  // Returns the offset behind the block, or 0 when it is cut short or nested too deeply; a valid
  // end is never 0 because a head comes first. pos is compared before the subtraction, which would
  // otherwise wrap around.
  if (depth > cnMaxCellDepth || pos > length || length - pos < szCellHead) return 0;
  const CellHead h = readHead(data + pos);
  const uint64_t points = (uint64_t(h.nc) + h.ni + h.no) * sizeof(tCellPoint);
  size_t p = pos + szCellHead;
  if (points > length - p) return 0;
  p += static_cast<size_t>(points);
  // Each sub-cell needs at least a head, so an impossible count is refused before the loop: with
  // room for three heads, a count of 4 fails.
  if (h.ns > (length - p) / szCellHead) return 0;
  for (uint32_t i = 0; i < h.ns; ++i) {
    p = cellBlockEnd(data, length, p, depth + 1);
    if (p == 0) return 0;
  }
  return p;
}

bool setnetinfo(tNatNvsDevCell &holder, const uint8_t *data, size_t length, size_t &position) {
  // Measuring first means that a cut block leaves both holder and position unchanged.
  const size_t end = cellBlockEnd(data, length, position);
  if (end == 0) return false;
  const uint8_t *p = data + position;
  parseBlock(holder, p);
  position = end;
  return true;
}

bool tNatNvsNodebase::claimCells() {
  // The exchange lets exactly one caller through, even with concurrent replies. A second load
  // would append the same points and sub-cells again.
  if (!m_cellsClaimed.exchange(true)) return true;
  AddLogText("cells of " + name() + " already loaded; reply ignored");
  return false;
}

void tNatNvs::DVMDVLoadNvsCell(const uint8_t *payload, size_t offset, void *, size_t length) {
  ModelHost *h = host();
  if (!h || offset > length) return;
  if (h->loginInfo.fhascell == 8) return;
  if (!claimCells()) return;
  const uint8_t *data = payload + offset;
  const size_t dlen = length - offset;
  size_t pos = 0;
  if (fNvsInfo.fhascell == 1) {
    if (!fNatNvsDevCell) fNatNvsDevCell = std::make_unique<tNatNvsDevCell>(this, nullptr);
    fNatNvsDevCell->fPlatCell.fdev = this;
    // Consecutive blocks go into the same holder: points and sub-cells accumulate, while name and
    // id are those of the last block. Each success advances pos by at least a head, so the loop
    // ends.
    while (pos < dlen) {
      if (!setnetinfo(*fNatNvsDevCell, data, dlen, pos)) {
        AddLogText("cell reply of " + name() + " cut short at byte " + std::to_string(pos));
        break;
      }
    }
  } else if (fNvsInfo.fhascell == 2) {
    // Here each block follows the GUID of its device. A tail no longer than a GUID is ignored, and
    // a GUID that matches no device ends the reading.
    while (dlen - pos > sizeof(TGUID)) {
      TGUID g;
      std::memcpy(&g, data + pos, sizeof g);
      tJqNodebase *n = findchildguid(g);
      if (!n || n->fnodetype != ndNatNvsDev) break;
      pos += sizeof g;
      auto *dev = static_cast<tNatNvsDev *>(n);
      if (!setnetinfo(*dev->fNatNvsDevCell, data, dlen, pos)) {
        AddLogText("cell reply of " + name() + " cut short at byte " + std::to_string(pos));
        break;
      }
    }
  }
  // Posted after a cut reply too, so the blocks read before the cut are still announced. The
  // receiver has to cast the integer back to tNatNvsNodebase, the type it was made from.
  h->bus->postMessage(h->mainHandle(), WM_CLIENTCMD, cmdCellsLoaded,
                      reinterpret_cast<intptr_t>(static_cast<tNatNvsNodebase *>(this)));
}

void tNatNvsNode::DVMDVLoadNvsCell(const uint8_t *payload, size_t offset, void *,
                                   size_t length) {
  ModelHost *h = host();
  if (!h || offset > length || !fNatNvsDevCellM) return;
  if (!claimCells()) return;
  const uint8_t *data = payload + offset;
  const size_t dlen = length - offset;
  size_t pos = 0;
  while (dlen - pos > sizeof(TGUID)) {
    // Each block gets its own holder, attached only after a successful parse, so a cut block
    // leaves nothing behind.
    auto holder = std::make_unique<tNatNvsDevCell>(this, fNatNvsDevCellM.get());
    holder->fPlatCell.fdev = holder.get();
    if (!setnetinfo(*holder, data, dlen, pos)) {
      AddLogText("cell reply of " + name() + " cut short at byte " + std::to_string(pos));
      break;
    }
    fNatNvsDevCellM->fPlatCell.fSubCells.push_back(std::move(holder));
  }
  h->bus->postMessage(h->mainHandle(), WM_CLIENTCMD, cmdNodeCellsLoaded,
                      reinterpret_cast<intptr_t>(static_cast<tNatNvsNodebase *>(this)));
}

// Adds to total and online, so the caller must zero them first. Points without a known device or
// port still count in total: three cameras with one lost, plus a sub-cell with two online, give 5
// and 4.
void GetCamsCount(const tPlatCell &cell, tJqNodebase *node, int &total, int &online) {
  for (const tCellPoint &pt : cell.fcams) {
    ++total;
    tNatNvsDev *dev = deviceOfPoint(node, pt);
    tNatDevPort *ch = dev ? dev->findportbyfport(pt.fport) : nullptr;
    if (ch && ch->lost() == 0) ++online;
  }
  for (auto &c : cell.fSubCells) GetCamsCount(c->fPlatCell, node, total, online);
}

// ---- views ------------------------------------------------------------------------------------

void *TreeModel::addItem(void *parent, const TreeItemDesc &item) {
  auto it = std::make_unique<Item>();
  it->desc = item;
  auto *p = static_cast<Item *>(parent);
  it->parent = p;
  // The raw pointer serves as the item's handle. It stays valid when the lists grow, because only
  // the owning pointers move, not the items.
  Item *raw = it.get();
  (p ? p->children : m_top).push_back(std::move(it));
  return raw;
}

std::vector<std::pair<const TreeModel::Item *, int>> TreeModel::flatten() const {
  std::vector<std::pair<const Item *, int>> out;
  std::function<void(const std::vector<std::unique_ptr<Item>> &, int)> walk =
      [&](const std::vector<std::unique_ptr<Item>> &items, int depth) {
        for (auto &i : items) {
          out.emplace_back(i.get(), depth);
          walk(i->children, depth + 1);
        }
      };
  walk(m_top, 0);
  return out;
}

void inittreeM(tPlatCell &cell, TreeSink &tree, void *parentItem, bool cellsflag,
               tJqNodebase *node) {
  if (!node) return;
  const bool encoder = node->fnodetype == ndNatNvsDev;
  for (const tCellPoint &pt : cell.fcams) {
    tNatNvsDev *dev = deviceOfPoint(node, pt);
    if (!dev) {
      AddLogText("inittreeM error", true);
      continue;
    }
    tNatDevPort *ch = dev->findportbyfport(pt.fport);
    if (!ch) continue;
    TreeItemDesc d;
    d.text = ch->name();
    if (d.text.empty()) d.text = fixedToUtf8(dev->fNatDevInfo.sip);
    d.data = ch;
    const bool lost = ch->lost() != 0;
    // A lost port shows image 4 and selected image 5, except directly under a server, where it
    // keeps 2 and 3. It is disabled only under an ndNatNvsnode.
    d.image = (node->fnodetype == ndNatNvs || !lost) ? 2 : 4;
    d.enabled = !(lost && node->fnodetype == ndNatNvsnode);
    d.selectedImage = d.image + 1;
    // A port remembers one item, so a port listed in two cells keeps the later one.
    ch->fTreeNode.store(tree.addItem(parentItem, d));
  }
  for (auto &sub : cell.fSubCells) {
    tPlatCell &sc = sub->fPlatCell;
    // An unnamed cell gets no item of its own unless the node is a device; its contents then move
    // up to the parent item.
    if (sc.fname[0] != 0 || encoder) {
      int total = 0, online = 0;
      GetCamsCount(sc, node, total, online);
      sub->fTotalCams = total;
      sub->fTotalOnlineCams = online;
      char counts[32];
      std::snprintf(counts, sizeof counts, "(%d/%d)", online, total);
      TreeItemDesc d;
      d.text = sub->getname() + counts;
      d.image = d.selectedImage = 1;
      d.data = sub.get();
      void *item = tree.addItem(parentItem, d);
      sub->fTreeNode.store(item);
      inittreeM(sc, tree, item, cellsflag, node);
    } else {
      inittreeM(sc, tree, parentItem, cellsflag, node);
    }
  }
}

// The top holder gets no item; its cameras and sub-cells go straight below parentItem.
void inittree(tNatNvsDevCell &holder, TreeSink &tree, void *parentItem, tJqNodebase *node) {
  inittreeM(holder.fPlatCell, tree, parentItem, true, node);
}

namespace {
TreeItemDesc selItem(std::string text, tJqNodebase *data) {
  TreeItemDesc d;
  d.text = std::move(text);
  d.image = d.selectedImage = d.stateIndex = 1;
  d.data = data;
  return d;
}

void addSensors(tNatNvs &server, TreeSink &tree, void *parent) {
  for (auto &host : server.fdevsensors) {
    void *hi = tree.addItem(parent, selItem(host->name(), host.get()));
    for (auto &in : host->fInlist) tree.addItem(hi, selItem(in->name(), in.get()));
  }
}

// Sensors of servers at any depth land under the same parent, since nested nodes get no item here.
void addSensorsOfChildren(tNatNvsNode &node, TreeSink &tree, void *parent) {
  for (auto &c : node.fNatNvsLs) {
    if (c->fnodetype == ndNatNvs)
      addSensors(static_cast<tNatNvs &>(*c), tree, parent);
    else
      addSensorsOfChildren(static_cast<tNatNvsNode &>(*c), tree, parent);
  }
}
}  // namespace

void InitTreeNvs(tDeviceMan &man, TreeSink &tree) {
  for (auto &s : man.fNatNvsLs) {
    if (s->fnodetype == ndNatNvsnode) {
      // Only one level is flattened: a node is replaced by its direct children, and a node among
      // those is listed as a plain item.
      for (auto &c : static_cast<tNatNvsNode &>(*s).fNatNvsLs)
        tree.addItem(nullptr, selItem(c->name(), c.get()));
    } else {
      tree.addItem(nullptr, selItem(s->name(), s.get()));
    }
  }
}

void InitTreesensor(tDeviceMan &man, TreeSink &tree) {
  for (auto &s : man.fNatNvsLs) {
    if (s->fnodetype == ndNatNvsnode) {
      // Unlike in InitTreeNvs, a node gets an item here to group its sensors, while a server's
      // sensor hosts go to the top level.
      void *top = tree.addItem(nullptr, selItem(fixedToUtf8(s->fNatLogin.DevName), s.get()));
      addSensorsOfChildren(static_cast<tNatNvsNode &>(*s), tree, top);
    } else {
      addSensors(static_cast<tNatNvs &>(*s), tree, nullptr);
    }
  }
}

}  // namespace morvane
