// Site descriptions: the built-in sites and the site-file parser.

#include <gtest/gtest.h>

#include "core/codes.h"
#include "net/frame.h"
#include "sim/site.h"
#include "sim/wire.h"

using namespace morvane;
using namespace morvane::sim;

namespace {

// Site text shared by the parser checks below. Sections refer to each other by key, so n1 hangs
// under north through its server line, and sub hangs under all through its parent line. The
// encoders sit on north and south because a type=8 server such as top takes none directly.
// Changing channel counts or section order here shifts the numbers expected later.
constexpr const char *kNodeSite = R"(
; a server with child servers, one child in the old record format
[server top]
name = 总平台
type = 8
cells = 8

[server north]
parent = top
name = 北区
cells = 2
format = old

[server south]
parent = top
cells = 1

[encoder n1]
server = north
name = 北门
channels = 4
type = 0
records = device
lost = 3
channelnames = 门口,,通道

[encoder s1]
server = south
channels = 64
type = 24
online = 0

[alarmhost h1]
server = south
model = 13
inputs = 3
outputs = 2
links = n1:0,,s1:63

[cell ncell]
server = north
device = n1
name = 北门区域
cameras = n1:0,n1:1

[cell all]
server = top
name = 全部
id = 100
cameras = s1:0

[cell sub]
parent = all
name = 子区
inputs = h1:2
outputs = h1:1
)";

}  // namespace

TEST(SimSite, ParsesServersWithChildrenDevicesHostsAndCells) {
  std::string err;
  auto site = parseSite(kNodeSite, &err);
  ASSERT_TRUE(site) << err;
  const SimServerNode &top = site->root;
  EXPECT_EQ(top.nodetype, ndNatNvsnode);
  EXPECT_EQ(top.cellMode, 8);
  // The size checks are ASSERTs because the lines after them index into these vectors; a failed
  // EXPECT would carry on and read past the end.
  ASSERT_EQ(top.children.size(), 2u);
  const SimServerNode &north = top.children[0];
  EXPECT_EQ(north.name, "北区");
  EXPECT_FALSE(north.newFormat);
  EXPECT_EQ(north.cellMode, 2);
  ASSERT_EQ(north.encoders.size(), 1u);
  const SimEncoder &n1 = north.encoders[0];
  EXPECT_EQ(n1.devtype, 0);
  EXPECT_EQ(n1.records, RecordKind::Device);
  ASSERT_EQ(n1.channels.size(), 4u);
  EXPECT_EQ(n1.channels[0].name, "门口");
  // An empty entry between two commas keeps its place, so 通道 still lands on channel 2 instead of
  // sliding down to channel 1.
  EXPECT_EQ(n1.channels[1].name, "");
  EXPECT_EQ(n1.channels[2].name, "通道");
  // The lost key holds a zero-based channel index: lost = 3 marks the last of the four channels.
  EXPECT_EQ(n1.channels[3].lost, 1);
  EXPECT_EQ(n1.channels[0].cameraNumber, 1);

  const SimServerNode &south = top.children[1];
  ASSERT_EQ(south.encoders.size(), 1u);
  EXPECT_EQ(south.encoders[0].state, 0);
  // Camera numbers run on across encoders, starting at 1: n1 takes 1 to 4 and the 64 channels of
  // s1 take 5 to 68.
  EXPECT_EQ(south.encoders[0].channels.back().cameraNumber, 68);
  ASSERT_EQ(south.hosts.size(), 1u);
  const SimAlarmHost &h1 = south.hosts[0];
  EXPECT_EQ(h1.model, 13);
  ASSERT_EQ(h1.inputs.size(), 3u);
  ASSERT_TRUE(h1.inputs[0].capture);
  EXPECT_EQ(h1.inputs[0].capture->guid, n1.guid);
  // The links list is positional as well. In n1:0,,s1:63 the blank second entry leaves input 1
  // without a capture, while input 2 gets port 63, the last channel of s1.
  EXPECT_FALSE(h1.inputs[1].capture);
  EXPECT_EQ(h1.inputs[2].capture->port, 63u);

  ASSERT_EQ(north.cells.size(), 1u);
  EXPECT_EQ(north.cells[0].device, n1.guid);
  EXPECT_EQ(north.cells[0].cams.size(), 2u);
  // Only one cell is expected at the top although two sections lead there, since sub is nested
  // inside all.
  ASSERT_EQ(top.cells.size(), 1u);
  EXPECT_EQ(top.cells[0].id, 100);
  ASSERT_EQ(top.cells[0].children.size(), 1u);
  EXPECT_EQ(top.cells[0].children[0].inputs[0].port, 2);
  EXPECT_EQ(top.cells[0].children[0].outputs[0].guid, h1.guid);

  EXPECT_EQ(site->cameraCount(), 68u);
  // Both lookups are compared by address, so they must return pointers into the site's own tree
  // and not to copies.
  EXPECT_EQ(site->findEncoder(south.encoders[0].guid), &site->root.children[1].encoders[0]);
  EXPECT_EQ(site->ownerOf(n1.guid), &site->root.children[0]);
  ASSERT_EQ(site->users.size(), 1u);  // the default user when no users file is given
  EXPECT_EQ(site->users[0].name, "888888");

  // the same keys give the same GUIDs on every run
  auto again = parseSite(kNodeSite, &err);
  EXPECT_EQ(again->root.children[0].encoders[0].guid, n1.guid);
}

// Each text should break one rule, so that the needle proves which check refused it. Ports count
// from zero, which makes e:2 one too far for two channels. In the first "not attached" case b and
// c name each other as parent, so neither is reachable from a.
TEST(SimSite, ParserErrorsNameTheLine) {
  struct Case {
    const char *text;
    const char *needle;
  };
  const Case cases[] = {
      {"[server a]\nfoo=1\n", "unknown key 'foo'"},
      {"[server a]\ncells=3\n", "cells must be"},
      {"[server a]\ntype=8\n[encoder e]\nserver=a\n", "type=7"},
      {"[server a]\n[encoder e]\nserver=a\nchannels=65\n", "'channels'"},
      {"[server a]\n[encoder e]\nserver=a\nchannels=2\n[cell c]\nserver=a\ncameras=e:2\n",
       "beyond"},
      {"[server a]\n[cell c]\nserver=a\ncameras=x:0\n", "no [encoder x]"},
      {"[server a]\n[server b]\n", "more than one top-level"},
      {"[server a]\n[server a]\n", "duplicate"},
      {"[server a]\ntype=8\n[server b]\nparent=c\n[server c]\nparent=b\ntype=8\n", "not attached"},
      {"[server a]\ncells=2\n[cell c]\nserver=a\n", "device="},
      {"[server a]\n[encoder e]\nserver=zz\n", "not attached"},
      {"[widget a]\n", "unknown section"},
      {"key=1\n", "outside a section"},
      {"", "no top-level"},
  };
  for (const auto &c : cases) {
    std::string err;
    EXPECT_FALSE(parseSite(c.text, &err)) << c.text;
    EXPECT_NE(err.find(c.needle), std::string::npos) << c.text << " -> " << err;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It applies even to the empty text.
    EXPECT_EQ(err.rfind("line ", 0), 0u) << err;
  }
}

TEST(SimSite, KindsKeysAndWordsAreCaseBlindValuesStayAsWritten) {
  // a file saved on Windows (byte-order mark, CRLF, tabs) with names outside ASCII
  const char *text =
      "\xEF\xBB\xBF[SERVER Top]\r\n"
      "\tNAME\t=  Nord-ÄÖ 北区 \r\n"
      "Format = OLD\r\n"
      "[Encoder E1]\r\n"
      "Server = Top\r\n"
      "Records = Device\r\n"
      "Channels = 2\r\n"
      "ChannelNames = Tür A ,\tGANG\r\n";
  std::string err;
  auto site = parseSite(text, &err);
  ASSERT_TRUE(site) << err;
  EXPECT_EQ(site->root.key, "Top");
  EXPECT_EQ(site->root.name, "Nord-ÄÖ 北区");
  EXPECT_FALSE(site->root.newFormat);
  ASSERT_EQ(site->root.encoders.size(), 1u);
  const SimEncoder &e = site->root.encoders[0];
  // The GUID is derived from the key as written, E1, although the section word around it is
  // matched without regard to case.
  EXPECT_EQ(e.guid, guidForKey("encoder", "E1"));
  EXPECT_EQ(e.records, RecordKind::Device);
  ASSERT_EQ(e.channels.size(), 2u);
  // Blanks and tabs around each list entry are trimmed, but the space inside the name stays.
  EXPECT_EQ(e.channels[0].name, "Tür A");
  EXPECT_EQ(e.channels[1].name, "GANG");
}

TEST(SimSite, UsersFile) {
  std::string err;
  auto users =
      parseUsers("# demo\nadmin secret all\nviewer v 00000000000000000000000000000001\n", &err);
  ASSERT_TRUE(users) << err;
  ASSERT_EQ(users->size(), 2u);
  // The word all expands to 120 set rights, whereas viewer spells out a 32-character string whose
  // last position, index 31, is the only one set.
  EXPECT_EQ((*users)[0].rights, std::string(120, '1'));
  EXPECT_EQ((*users)[1].rights[31], '1');
  // A line lacking its password and rights, a 26-character name with otherwise complete fields,
  // and a file holding nothing but a comment are each refused.
  EXPECT_FALSE(parseUsers("admin\n", &err));
  EXPECT_FALSE(parseUsers("averyveryverylongusername1 p all\n", &err));
  EXPECT_FALSE(parseUsers("# nobody\n", &err));
}

TEST(SimSite, DefaultSiteHasTheDemoShape) {
  const Site s = defaultSite();
  EXPECT_EQ(s.root.nodetype, ndNatNvs);
  EXPECT_EQ(s.root.cellMode, 1);
  ASSERT_EQ(s.root.encoders.size(), 4u);
  std::vector<size_t> channels;
  for (const auto &e : s.root.encoders) channels.push_back(e.channels.size());
  EXPECT_EQ(channels, (std::vector<size_t>{1, 4, 8, 16}));
  EXPECT_EQ(s.root.hosts.size(), 2u);
  EXPECT_FALSE(s.root.cells.empty());
  // The total follows from the channel list above: 1 + 4 + 8 + 16 = 29.
  EXPECT_EQ(s.cameraCount(), 29u);
}

TEST(SimSite, GeneratedTenThousandCamerasFitTheClientBuffer) {
  const Site s = generatedSite(625, 16);
  // 625 encoders of 16 channels each make 10000 cameras.
  EXPECT_EQ(s.cameraCount(), 10000u);
  const Bytes tree = treeData(s.root);
  // the reply is one frame: record + data + head and tail within the 1 MiB receive buffer
  EXPECT_LE(szRemoteCtrl + tree.size() + szDbNatHead, cnNetRecvBufSize);
  const Bytes cells = cellsData(s.root, false);
  EXPECT_GT(cells.size(), 10000u * 24u);
}
