#pragma once
// Organisation cells: named groups of cameras and alarm points, nested to any depth, kept in
// cell holders (tNatNvsDevCell) beside the physical hierarchy.
//
// Cell block on the wire (little-endian, blocks nest):
//   0 name[32] | 32 u16 NC | 34 u16 NI | 36 u16 NO | 38 u32 NS | 42 i32 cell id
//   | NC, NI, NO points of 24 bytes (tCellPoint) | NS child blocks of this same form
// Parsing never reads beyond the data: a block that announces more than the data holds is
// dropped whole, and nesting deeper than cnMaxCellDepth is refused.
//
// Threads: replies are parsed on the link's worker before WM_CLIENTCMD 10/11 is posted; the
// views are built on the UI thread afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/guid.h"
#include "model/nodes.h"

namespace morvane {

#pragma pack(push, 1)
struct tCellPoint {
  TGUID fguid;      // the device
  int32_t fport;    // channel, input or output number
  uint8_t fdevport[4];  // ignored on receipt
};
#pragma pack(pop)
static_assert(sizeof(tCellPoint) == 24);
static_assert(offsetof(tCellPoint, fguid) == 0);
static_assert(offsetof(tCellPoint, fport) == 16);
static_assert(offsetof(tCellPoint, fdevport) == 20);

inline constexpr size_t szCellHead = 46;
inline constexpr int cnMaxCellDepth = 64;

struct tPlatCell {
  char fname[32] = {};
  std::string fdvid;
  std::vector<tCellPoint> fcams;
  std::vector<tCellPoint> fIOin;
  std::vector<tCellPoint> fIOOut;
  tJqNodebase *fowner = nullptr;
  std::vector<std::unique_ptr<tNatNvsDevCell>> fSubCells;
  int32_t fcellid = -2;
  tJqNodebase *fdev = nullptr;  // the holder, or for a server-level root cell the server
  bool fenable = false;
  int32_t fparentid = 0;
  std::string fSipAddress;
  std::string fUpSipAddress;
};

// A node holding one cell (node type 4).
class tNatNvsDevCell : public tJqNodebase {
 public:
  // `owner`: the node the holder belongs to; `parent`: the enclosing cell's holder, or null.
  tNatNvsDevCell(tJqNodebase *owner, tNatNvsDevCell *parent);
  ~tNatNvsDevCell() override;

  int fTotalCams = 0;
  int fTotalOnlineCams = 0;
  tPlatCell fPlatCell;
  tNatNvsDevCell *const fCellParent;

  tNatNvsDevCell *findchild(int32_t id);
  tNatNvsDevCell *findchildsip(std::string_view sip);
  const tCellPoint *findchildGuid(const TGUID &guid, int32_t port) const;
  // Removes and frees a direct or deeper child holder; false when it is not below this one.
  bool delitem(tNatNvsDevCell *child);
  std::string getname() const;  // UTF-8
  void setname(std::string_view gbk);  // at most 32 bytes
};

// End offset of the well-formed block at `pos`, or 0 when the block is truncated, lies about
// its counts or nests too deeply. Pure.
size_t cellBlockEnd(const uint8_t *data, size_t length, size_t pos, int depth = 0);

// Parses one block at `position` into `holder`'s cell and advances `position`: marks it
// enabled, copies name and id, appends the points and creates the child holders. A block that
// is not whole is dropped (nothing changes) and false is returned.
bool setnetinfo(tNatNvsDevCell &holder, const uint8_t *data, size_t length, size_t &position);

// Adds the camera points of `cell` and of all its descendants to `total`, and those whose
// channel exists and is not lost to `online`. Channels are found through `node`: an encoder's
// own channels, or for a server the encoder found by findchildguid.
void GetCamsCount(const tPlatCell &cell, tJqNodebase *node, int &total, int &online);

// ---- views ------------------------------------------------------------------------------------

// Description of one item of a tree widget.
struct TreeItemDesc {
  std::string text;  // UTF-8
  int image = 0;
  int selectedImage = 0;
  int stateIndex = -1;  // -1: none
  bool enabled = true;
  tJqNodebase *data = nullptr;
};

// Whatever tree widget the items go to. addItem returns the new item's handle (stored in the
// node's fTreeNode where the view says so); `parent` null means a top item.
class TreeSink {
 public:
  virtual ~TreeSink() = default;
  virtual void *addItem(void *parent, const TreeItemDesc &item) = 0;
};

// A plain in-memory tree, for the headless client and tests.
class TreeModel : public TreeSink {
 public:
  struct Item {
    TreeItemDesc desc;
    Item *parent = nullptr;
    std::vector<std::unique_ptr<Item>> children;
  };
  void *addItem(void *parent, const TreeItemDesc &item) override;
  const std::vector<std::unique_ptr<Item>> &top() const { return m_top; }
  // Every item, depth first, with its depth (0 = top).
  std::vector<std::pair<const Item *, int>> flatten() const;

 private:
  std::vector<std::unique_ptr<Item>> m_top;
};

// Builds the cell view of `cell` under `parentItem` (Part of the main window's device tree).
// `node` is the holder's owner: an encoder, a server or a server with children.
void inittreeM(tPlatCell &cell, TreeSink &tree, void *parentItem, bool cellsflag,
               tJqNodebase *node);
// The same for a holder: its own cell under `parentItem`.
void inittree(tNatNvsDevCell &holder, TreeSink &tree, void *parentItem, tJqNodebase *node);

// The selection dialogs' trees: servers (or the children of a server with children) and alarm
// hosts with their inputs.
void InitTreeNvs(tDeviceMan &man, TreeSink &tree);
void InitTreesensor(tDeviceMan &man, TreeSink &tree);

}  // namespace morvane
