/*
 * Turns the flattened main tree into four row trees in one pass, and state codes into the texts of
 * their columns. A row finds its parent by looking up the owner's node among the rows already
 * added, so build() depends on parents coming before children in its input. The row trees own
 * their rows, while a second index from node to rows holds plain pointers to them. add() fills
 * both and clear() empties both, which keeps them in step.
 */
#include "devstate/logic/statetables.h"

#include <cstdio>

#include "core/eventtext.h"
#include "core/gbk.h"
#include "model/cells.h"

namespace morvane {

int StateRow::depth() const {
  int d = 0;
  for (const StateRow *p = parent; p; p = p->parent) ++d;
  return d;
}

StateRow *StateTable::add(StateRow *parent, tJqNodebase *node, std::string text, int image) {
  auto row = std::make_unique<StateRow>();
  row->node = node;
  row->text = std::move(text);
  row->image = image;
  // Column 0 lives in text, so five captions give four entries in cols. Without captions, size() -
  // 1 would wrap to a huge number, hence the test.
  row->cols.assign(m_captions.empty() ? 0 : m_captions.size() - 1, std::string());
  row->parent = parent;
  auto &list = parent ? parent->children : m_top;
  // Taken before the push, so the first child gets 0 and the number equals the row's place in the
  // list. The item models use it as the row of an index.
  row->row = static_cast<int>(list.size());
  // The pointer stays valid after the move and when the list grows, because only the unique_ptr
  // moves and the row itself stays on the heap.
  StateRow *raw = row.get();
  list.push_back(std::move(row));
  if (node) m_byNode[node].push_back(raw);
  ++m_count;
  return raw;
}

// Destroys the rows, so every StateRow pointer handed out before is dead afterwards.
void StateTable::clear() {
  m_top.clear();
  m_byNode.clear();
  m_count = 0;
}

std::vector<StateRow *> StateTable::rows() const {
  std::vector<StateRow *> out;
  out.reserve(m_count);
  std::function<void(StateRow &)> walk = [&](StateRow &r) {
    out.push_back(&r);
    for (auto &c : r.children) walk(*c);
  };
  for (auto &t : m_top) walk(*t);
  return out;
}

// An unknown node gets a shared empty list, and the lookup adds no entry to the index.
const std::vector<StateRow *> &StateTable::rowsOf(const tJqNodebase *node) const {
  static const std::vector<StateRow *> kNone;
  auto it = m_byNode.find(node);
  return it == m_byNode.end() ? kNone : it->second;
}

StateRow *StateTable::firstRowOf(const tJqNodebase *node) const {
  const auto &v = rowsOf(node);
  return v.empty() ? nullptr : v.front();
}

std::string recordStateText(int kind) { return gettextbyteRecordType(kind); }

std::string detectStateText(int value) {
  if (value == 1) return "开启";
  if (value == 2) return "报警";
  return "未开启";
}

std::string inputStateText(int state) {
  if (state == DVM_RemotesensorAlarmStop || state == DVM_RemotesensorAlarmEnable)
    return "布防开启";
  if (state == DVM_RemotesensorAlarmStart) return "报警触发";
  return "布防关闭";
}

std::string outputStateText(int state) {
  return state == DVM_RemotesensorOutEnable ? "正在输出" : "正常";
}

std::string rateText(int64_t kbs) {
  char buf[48];
  // 1024 gives "1024 K/s", while 1536 gives "1.50 M/s".
  if (kbs <= 1024)
    std::snprintf(buf, sizeof buf, "%lld K/s", static_cast<long long>(kbs));
  else
    std::snprintf(buf, sizeof buf, "%.2f M/s", static_cast<double>(kbs) / 1024.0);
  return buf;
}

// The order must match captions 1 to 4 of the cameras table, since cols is addressed by position.
std::vector<std::string> channelColumns(const tNatDevPort &ch) {
  return {recordStateText(ch.flag(&tRDNatDevPort::fcapture)),
          detectStateText(ch.flag(&tRDNatDevPort::fmotion)),
          detectStateText(ch.flag(&tRDNatDevPort::fBlind)),
          detectStateText(ch.flag(&tRDNatDevPort::flost))};
}

StateTables::StateTables()
    : computers({"对象", "CPU", "内存", "网络接收速率", "网络发送速率"}),
      cameras({"对象", "录像状态", "移动侦测", "遮挡报警", "视频丢失"}),
      inputs({"对象", "状态"}),
      outputs({"对象", "状态"}) {}

namespace {

bool isPlatformKind(const tJqNodebase *n) {
  return n && (n->fnodetype == ndNatNvs || n->fnodetype == ndNatNvsnode);
}

// Reads n without a test, so callers rule out null first.
bool ownedByRoot(const tJqNodebase *n) {
  return !n->fowner || n->fowner->fnodetype == ndDeviceMan;
}

void buildPoints(StateTable &table, const MainTreeRow &src, bool outputs) {
  tJqNodebase *node = src.node;
  StateRow *parent = ownedByRoot(node) ? nullptr : table.firstRowOf(node->fowner);
  StateRow *row = table.add(parent, node, src.text, src.image);
  if (node->fnodetype != ndNatNvs) return;  // node groups: a bare row
  auto &nvs = static_cast<tNatNvs &>(*node);
  for (auto &host : nvs.fdevsensors) {
    StateRow *h = table.add(row, host.get(), fixedToUtf8(host->fRDDevSensor.fname), 1);
    if (outputs) {
      for (auto &o : host->fOutlist) {
        StateRow *r = table.add(h, o.get(), fixedToUtf8(o->fRDSensorOut.fname), 1);
        r->cols[0] = outputStateText(o->fstate.load());
      }
    } else {
      for (auto &in : host->fInlist) {
        StateRow *r = table.add(h, in.get(), fixedToUtf8(in->fRDSensorIN.fname), 1);
        r->cols[0] = inputStateText(in->fstate.load());
      }
    }
  }
}

}  // namespace

void StateTables::build(const std::vector<MainTreeRow> &mainTree) {
  computers.clear();
  cameras.clear();
  inputs.clear();
  outputs.clear();
  // Channels hang under the latest row that is not a channel. For the input A, ch1, ch2, B, ch3,
  // the first two go under A and ch3 under B.
  StateRow *lastNonChannel = nullptr;
  for (const MainTreeRow &src : mainTree) {
    tJqNodebase *node = src.node;
    if (!node) continue;
    if (isPlatformKind(node)) {
      StateRow *parent = ownedByRoot(node) ? nullptr : computers.firstRowOf(node->fowner);
      computers.add(parent, node, src.text, src.image);
      buildPoints(inputs, src, false);
      buildPoints(outputs, src, true);
    }
    if (node->fnodetype != ndNatDevPort) {
      StateRow *parent = nullptr;
      if (node->fnodetype == ndNatNvsDevCell) {
        auto *cell = static_cast<tNatNvsDevCell *>(node);
        // A cell prefers its parent cell; when that is unset or has no row yet, its owner's row is
        // tried.
        if (cell->fCellParent) parent = cameras.firstRowOf(cell->fCellParent);
        if (!parent && !ownedByRoot(node)) parent = cameras.firstRowOf(node->fowner);
      } else if (!ownedByRoot(node)) {
        parent = cameras.firstRowOf(node->fowner);
      }
      StateRow *row = cameras.add(parent, node, src.text, src.image);
      // A device without children in the main tree stands for its channel 0 and shows that
      // channel's states itself.
      if (node->fnodetype == ndNatNvsDev && !src.hasChildren) {
        auto *dev = static_cast<tNatNvsDev *>(node);
        if (tNatDevPort *ch = dev->readportbyidx(0)) row->cols = channelColumns(*ch);
      }
      lastNonChannel = row;
    } else {
      StateRow *row = cameras.add(lastNonChannel, node, src.text, src.image);
      row->cols = channelColumns(static_cast<tNatDevPort &>(*node));
    }
  }
}

}  // namespace morvane
