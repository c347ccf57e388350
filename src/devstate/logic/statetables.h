#pragma once
// The four tables of the live-state window as plain data, and their builder. The tables
// mirror the main device tree: platforms with their load figures, cameras (platforms, cells,
// devices, channels) with recording and detection states, alarm inputs and alarm outputs of
// the alarm hosts. The window shows them through item models; the headless client prints them.
//
// Rows point at the device-model objects they show (never owned). Threads: UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/nodes.h"

namespace morvane {

// One item of the main device tree in index order (depth first, parents before children).
struct MainTreeRow {
  tJqNodebase *node = nullptr;
  std::string text;  // UTF-8
  int image = 0;
  int depth = 0;
  bool hasChildren = false;
};

struct StateRow {
  tJqNodebase *node = nullptr;
  std::string text;  // column 0, "对象"
  int image = 0;
  std::vector<std::string> cols;  // columns 1.. of the table
  StateRow *parent = nullptr;
  std::vector<std::unique_ptr<StateRow>> children;
  int row = 0;  // index under its parent (or among the top rows)

  bool hasChildren() const { return !children.empty(); }
  int depth() const;
};

class StateTable {
 public:
  explicit StateTable(std::vector<std::string> captions) : m_captions(std::move(captions)) {}
  const std::vector<std::string> &captions() const { return m_captions; }
  int columnCount() const { return static_cast<int>(m_captions.size()); }

  StateRow *add(StateRow *parent, tJqNodebase *node, std::string text, int image);
  void clear();
  const std::vector<std::unique_ptr<StateRow>> &top() const { return m_top; }
  // Every row in index order.
  std::vector<StateRow *> rows() const;
  size_t count() const { return m_count; }
  // The rows showing `node` (a channel may show in a cell and under its device); empty if none.
  const std::vector<StateRow *> &rowsOf(const tJqNodebase *node) const;
  StateRow *firstRowOf(const tJqNodebase *node) const;

 private:
  std::vector<std::string> m_captions;
  std::vector<std::unique_ptr<StateRow>> m_top;
  std::unordered_map<const tJqNodebase *, std::vector<StateRow *>> m_byNode;
  size_t m_count = 0;
};

// ---- texts of the columns -------------------------------------------------------------------

// "录像状态" of a recording kind ("未录", "断线重连", "正常录像", "报警录像", "计划录像" or "").
std::string recordStateText(int kind);
// "移动侦测", "遮挡报警", "视频丢失": 1 "开启", 2 "报警", else "未开启".
std::string detectStateText(int value);
// Input "状态": 15 and 17 "布防开启", 16 "报警触发", else "布防关闭".
std::string inputStateText(int state);
// Output "状态": 19 "正在输出", else "正常".
std::string outputStateText(int state);
// A rate in KB/s: "%d K/s" up to 1024, else "%.2f M/s" of rate / 1024.
std::string rateText(int64_t kbs);

// The four tables, built from the main tree.
struct StateTables {
  StateTables();
  StateTable computers;  // tvComputure
  StateTable cameras;    // tvCamrea
  StateTable inputs;     // tvSensior
  StateTable outputs;    // tvSensorOut

  // Clears and rebuilds every table from the main tree.
  void build(const std::vector<MainTreeRow> &mainTree);
};

// The main tree of any sink that keeps items with (node, text, image) and children.
template <class Item, class Top, class Get>
std::vector<MainTreeRow> flattenTree(const Top &top, Get get) {
  std::vector<MainTreeRow> out;
  std::function<void(const Item &, int)> walk = [&](const Item &it, int depth) {
    MainTreeRow r = get(it);
    r.depth = depth;
    r.hasChildren = !it.children.empty();
    out.push_back(std::move(r));
    for (const auto &c : it.children) walk(*c, depth + 1);
  };
  for (const auto &t : top) walk(*t, 0);
  return out;
}

// The camera-table columns of a channel from its flags.
std::vector<std::string> channelColumns(const tNatDevPort &ch);

}  // namespace morvane
