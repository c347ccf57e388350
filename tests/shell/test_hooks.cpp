// The environment switches of the desktop program and its performance line: what is read (and
// what is refused), which cameras a switch names in a loaded tree, and the numbers of the line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/guid.h"
#include "core/remotectrl.h"
#include "model/nodes.h"
#include "test_support/tree_fixture.h"
#include "live/logic/devexport.h"
#include "live/logic/devtree.h"
#include "live/logic/mainload.h"
#include "shell/testhooks.h"
#include "shell/uistats.h"

using namespace morvane;
using namespace logictest;

namespace {

// The map is moved into the returned function object, so the c_str() pointers it hands out stay
// valid as long as that object lives. A name not in the map gives nullptr, as getenv does, which
// keeps an unset switch apart from one set to an empty text.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char *name) -> const char * {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(UiHooks, NothingSetMeansNothingToDo) {
  std::vector<std::string> problems;
  const UiHooks h = readUiHooks(envOf({}), &problems);
  EXPECT_FALSE(h.autologin);
  EXPECT_FALSE(h.afterLoad());
  EXPECT_EQ(h.statsSeconds, 0);
  EXPECT_TRUE(problems.empty());
}

TEST(UiHooks, ReadsEverySwitch) {
  // The MORVANE_OPEN value mixes the untidy cases: a leading blank, capitals, a blank before a
  // comma, an empty entry and a one-letter id. Blanks are trimmed, letters lower-cased and empty
  // entries dropped, while the order stays, so two ids are left. A list of ids leaves openFirst at
  // 0.
  const UiHooks h = readUiHooks(envOf({{"MORVANE_AUTOLOGIN", "1"},
                                        {"MORVANE_PASSWORD", "pa ss,1"},
                                        {"MORVANE_LAYOUT", "16"},
                                        {"MORVANE_STREAM", "main"},
                                        {"MORVANE_OPEN", " A0B0C001010203040111213141516171000002 ,,x"},
                                        {"MORVANE_UI_STATS", "5"},
                                        {"MORVANE_QUIT_AFTER", "30"}}));
  EXPECT_TRUE(h.autologin);
  EXPECT_EQ(h.password, "pa ss,1");  // taken as it stands
  EXPECT_EQ(h.layout, 16);
  EXPECT_EQ(h.stream, 0);
  EXPECT_EQ(h.openIds,
            (std::vector<std::string>{"a0b0c001010203040111213141516171000002", "x"}));
  EXPECT_EQ(h.openFirst, 0);
  EXPECT_EQ(h.statsSeconds, 5);
  EXPECT_EQ(h.quitAfterSeconds, 30);
  EXPECT_TRUE(h.afterLoad());
}

TEST(UiHooks, ValuesThatAreNotUnderstoodAreReportedAndIgnored) {
  struct Case {
    const char *name, *value;
  };
  // 0 and 65 lie just outside what a layout may be, and "4x" shows that a number must fill the
  // whole value, not just begin it. Each pair must give exactly one problem and leave its field at
  // the default, so a mistyped switch starts nothing.
  const Case cases[] = {{"MORVANE_LAYOUT", "65"},      {"MORVANE_LAYOUT", "0"},
                        {"MORVANE_LAYOUT", "4x"},      {"MORVANE_UI_STATS", "-1"},
                        {"MORVANE_STREAM", "third"},   {"MORVANE_OPEN", "all:"},
                        {"MORVANE_OPEN", "all:many"},  {"MORVANE_QUIT_AFTER", "soon"}};
  for (const Case &c : cases) {
    std::vector<std::string> problems;
    const UiHooks h = readUiHooks(envOf({{c.name, c.value}}), &problems);
    EXPECT_EQ(problems.size(), 1u) << c.name << "=" << c.value;
    EXPECT_FALSE(h.afterLoad()) << c.name << "=" << c.value;
    EXPECT_EQ(h.statsSeconds, 0);
  }
  // Only "1" switches the automatic login on.
  EXPECT_FALSE(readUiHooks(envOf({{"MORVANE_AUTOLOGIN", "yes"}})).autologin);
}

// "门岗" (3 channels), "仓库" (one channel, a single leaf), "停车场" (2 channels, the second off
// line) loaded into a tree.
class HookTree : public ::testing::Test {
 protected:
  // The devices go into the model before the two messages, because the messages make the loader
  // fill the tree from what the model holds at that moment. They are handed over by direct calls,
  // so no event loop is needed. The off-line mark comes last, as the second port of park needs its
  // tree item first.
  void SetUp() override {
    gate = m.addDevice("门岗", 1, 3);
    store = m.addDevice("仓库", 2, 1);
    park = m.addDevice("停车场", 3, 2);
    m.server->fLoadCamOver.store(true, std::memory_order_release);
    loader.handleClientCmd(cmdNodeLogined, reinterpret_cast<intptr_t>(m.server));
    loader.handleClientCmd(cmdNvsLoaded, reinterpret_cast<intptr_t>(m.server));
    tree.updateDevState(*park->readportbyidx(1), true);
  }
  std::vector<std::string> texts(const std::vector<DevTreeItem *> &items) const {
    std::vector<std::string> t;
    for (DevTreeItem *i : items) t.push_back(i->text);
    return t;
  }
  // Builds the id as MORVANE_OPEN expects it: the device guid followed by the channel in six
  // digits, so channel 2 ends in "000002". The eight bytes of tail hold those digits and the
  // terminator with one to spare.
  static std::string id(const tNatNvsDev *d, int ch) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%.6d", ch);
    return GUIDToString(d->fNatDevInfo.guid) + tail;
  }

  // The order of these three members matters: loader is constructed from m.man and tree, so both
  // must exist before it, and it is destroyed ahead of them.
  Model m;
  DevTree tree;
  MainLoadLogic loader{m.man, tree, [] {}};
  tNatNvsDev *gate = nullptr, *store = nullptr, *park = nullptr;
};

TEST_F(HookTree, AllNTakesTheFirstOnLineCamerasInTreeOrder) {
  UiHooks h;
  // 3 + 1 + 1 on-line cameras make exactly 5, so the list runs over all three devices and stops
  // before the second channel of park.
  h.openFirst = 5;
  EXPECT_EQ(texts(hookCameras(tree, h)),
            (std::vector<std::string>{"门岗-0", "门岗-1", "门岗-2", "仓库", "停车场-0"}));
  h.openFirst = 64;  // more than there are: the off-line one is still left out
  EXPECT_EQ(hookCameras(tree, h).size(), 5u);
}

TEST_F(HookTree, IdsOpenInTheOrderGivenAndUnknownOnesAreReported) {
  UiHooks h;
  std::string upper = id(gate, 2);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // readUiHooks lower-cases; the store's single leaf is channel 0 of its device.
  h = readUiHooks(envOf({{"MORVANE_OPEN", upper + "," + id(store, 0) + "," + id(store, 1)}}));
  std::vector<std::string> missing;
  // The store has one channel, so its channel 1 matches no leaf: that id lands in missing and the
  // other two still open. cameraIdOf then turns the found leaf back into the id it was asked for
  // by.
  EXPECT_EQ(texts(hookCameras(tree, h, &missing)), (std::vector<std::string>{"门岗-2", "仓库"}));
  EXPECT_EQ(missing, (std::vector<std::string>{id(store, 1)}));
  EXPECT_EQ(cameraIdOf(*hookCameras(tree, h)[0]), id(gate, 2));
}

TEST(UiStatsLine, PercentileIsTheNearestRank) {
  EXPECT_EQ(percentile95({}), 0);
  EXPECT_EQ(percentile95({7}), 7);
  std::vector<double> v;
  // Nearest rank takes the value at position ceil(0.95 * n) of the sorted list. For 100 values
  // that is the 95th, here 95; for four values ceil(3.8) = 4 picks the largest.
  for (int i = 100; i >= 1; --i) v.push_back(i);  // any order
  EXPECT_EQ(percentile95(v), 95);
  EXPECT_EQ(percentile95({1, 2, 3, 1000}), 1000);  // one slow picture in four is the 95th
}

TEST(UiStatsLine, AveragesOverStreamingWindows) {
  PaintStats s;
  s.seconds = 2;
  // The rate is the sum over windows and seconds: (50 + 40 + 0) / 3 / 2 = 15.0. Leaving the
  // stalled window out would give 22.5 and hide the stall. With so few samples both percentiles
  // are the largest value, 30 and 41, and 12.26 is rounded to one decimal.
  s.painted = {50, 40, 0};  // a stalled window counts with 0
  s.latencyMs = {10, 20, 30};
  s.receiptMs = {35, 41};
  EXPECT_EQ(formatUiStats(s, 12.26),
            "uistats: windows 3 painted 15.0 fps latency_p95 30.0 stall_max 12.3 receipt_p95 41.0");
  // With no windows and no samples the line still has all its fields, each 0.0, so a division by
  // the window count must not happen.
  EXPECT_EQ(formatUiStats(PaintStats{}, 0),
            "uistats: windows 0 painted 0.0 fps latency_p95 0.0 stall_max 0.0 receipt_p95 0.0");
}

}  // namespace
