// The live-view controls' logic: layout menu and stream type, PTZ and preset commands (pinned
// as wire bytes), the presets reply, the colour page, the current-window status, scene building
// and recall, rights and the remote-settings command.

#include <gtest/gtest.h>

#include <cstring>

#include "core/gbk.h"
#include "test_support/tree_fixture.h"
#include "live/logic/livectrl.h"

using namespace morvane;
using namespace logictest;

namespace {

// Copies the object's whole memory, so a comparison with expectedCmd also pins the struct's size,
// its field offsets and the bytes no test names. A size other than 68 fails too, since vectors of
// different length are never equal.
std::vector<uint8_t> bytesOf(const tRemoteCtrl &c) {
  std::vector<uint8_t> b(sizeof c);
  std::memcpy(b.data(), &c, sizeof c);
  return b;
}

// The 68 command bytes with the given head (ftype, fsubtype, fdevtype, fdata, fneedback), the
// addressed GUID at 40, fport at 56 and fHwnd at 64, everything else zero.
std::vector<uint8_t> expectedCmd(uint8_t type, uint8_t sub, uint8_t data, uint8_t needback,
                                 const TGUID &g, int32_t port, int32_t hwnd = 0) {
  std::vector<uint8_t> b(68, 0);
  b[0] = type;
  b[1] = sub;
  b[2] = 0;
  b[3] = data;
  b[4] = needback;
  // Integers go out low byte first whatever the host's byte order: a D1 of 0x11223344 would give
  // 44 33 22 11 at bytes 40 to 43. D2 and D3 follow the same way, while D4 is a plain byte array
  // and keeps its order.
  for (int i = 0; i < 4; ++i) b[40 + i] = static_cast<uint8_t>(g.D1 >> (8 * i));
  b[44] = g.D2 & 0xff;
  b[45] = g.D2 >> 8;
  b[46] = g.D3 & 0xff;
  b[47] = g.D3 >> 8;
  for (int i = 0; i < 8; ++i) b[48 + i] = g.D4[i];
  for (int i = 0; i < 4; ++i)
    b[56 + i] = static_cast<uint8_t>(static_cast<uint32_t>(port) >> (8 * i));
  // The port ends at byte 59, so bytes 60 to 63 stay zero between it and the handle. A handle of
  // 0x1234 gives 34 12 00 00 from byte 64.
  for (int i = 0; i < 4; ++i)
    b[64 + i] = static_cast<uint8_t>(static_cast<uint32_t>(hwnd) >> (8 * i));
  return b;
}

// A window in use on a device of four cameras. The tests vary the GUID seed and the port to see
// them come back in the commands; cammers above 1 is what brings the camera number into the status
// text.
LiveWindowInfo showing(uint8_t dev = 7, int32_t devPort = 3) {
  LiveWindowInfo w;
  w.port = 0;
  w.showport = 0;
  w.inuse = true;
  w.devGuid = devGuid(dev);
  w.devPort = devPort;
  w.devName = "东门";
  w.cammers = 4;
  return w;
}

}  // namespace

// ---- layout menu ----------------------------------------------------------------------------

TEST(LayoutMenu, ItemsAndTheirVisibilityUnderTheAllowedMaximum) {
  const auto &items = layoutItems();
  ASSERT_EQ(items.size(), 12u);
  EXPECT_STREQ(items[7].caption, "十六画面");
  EXPECT_EQ(items[7].tag, 16);
  EXPECT_STREQ(items[8].name, "Div18");
  EXPECT_STREQ(items[8].caption, "十九画面");
  EXPECT_EQ(items[8].tag, 19);
  int visible = 0;
  for (const auto &i : items) visible += layoutVisible(i, 16) ? 1 : 0;
  EXPECT_EQ(visible, 8);  // 1, 4, 6, 8, 9, 10, 13, 16
  EXPECT_FALSE(layoutVisible(items[8], 16));
}

// The stream type changes between 9 windows (main) and 10 (sub). A current index is kept while it
// is below the window count, so 9 of 10 stays; 4 of 4 is one past the last index, 3, and falls
// back to 0, as does -1.
TEST(LayoutMenu, StreamTypeFollowsTheWindowCountAndTheCurrentWindowStaysInside) {
  struct Case {
    int tag, cur;
    int count, type;
    const char *caption;
    int newCur;
  } cases[] = {
      {16, 3, 16, kSubStream, "子码流", 3}, {9, 3, 9, kMainStream, "主码流", 3},
      {10, 0, 10, kSubStream, "子码流", 0}, {4, 12, 4, kMainStream, "主码流", 0},
      {4, 4, 4, kMainStream, "主码流", 0},  {64, 63, 64, kSubStream, "子码流", 63},
      {1, 0, 1, kMainStream, "主码流", 0},  {10, 9, 10, kSubStream, "子码流", 9},
      {1, 1, 1, kMainStream, "主码流", 0},  {4, -1, 4, kMainStream, "主码流", 0},
  };
  for (const Case &c : cases) {
    LayoutChange ch = chooseLayout(c.tag, c.cur);
    EXPECT_EQ(ch.windowCount, c.count) << c.tag;
    EXPECT_EQ(ch.channeltype, c.type) << c.tag;
    EXPECT_STREQ(ch.streamCaption, c.caption) << c.tag;
    EXPECT_EQ(ch.current, c.newCur) << c.tag << "/" << c.cur;
  }
  EXPECT_STREQ(streamCaption(kMainStream), "主码流");
  EXPECT_STREQ(streamCaption(kSubStream), "子码流");
}

// ---- current window -------------------------------------------------------------------------

TEST(CurrentWindow, StatusPanelButtonsAndSoundImage) {
  // A default window shows no camera. Both flags are passed as true to prove that they cannot
  // enable the buttons or the image parameters on their own.
  LiveWindowInfo none;
  CurrentWindowView v = currentWindowView(none, true, true);
  EXPECT_EQ(v.panel3, "");
  EXPECT_FALSE(v.captureEnabled);
  EXPECT_FALSE(v.soundEnabled);
  EXPECT_FALSE(v.showImageParams);

  LiveWindowInfo w = showing();
  v = currentWindowView(w, true, false);
  EXPECT_EQ(v.panel3, "当前实时画面所在：东门 摄像机3");
  EXPECT_TRUE(v.captureEnabled && v.soundEnabled);
  EXPECT_EQ(v.soundImage, 0);
  EXPECT_FALSE(v.showImageParams);

  // With a single camera the device name is enough, so the number is dropped although devPort is
  // still 3. The second argument picks the sound image (true gives 0, false gives 1) and the third
  // opens the image parameters.
  w.cammers = 1;
  v = currentWindowView(w, false, true);
  EXPECT_EQ(v.panel3, "当前实时画面所在：东门");
  EXPECT_EQ(v.soundImage, 1);
  EXPECT_TRUE(v.showImageParams);
}

// ---- PTZ --------------------------------------------------------------------------------------

TEST(PtzPad, PressAndReleaseCommandsAsWireBytes) {
  // The sub code goes out unchanged in both commands. The press is type 144 with the speed in
  // fdata; the release is type 145 with fdata 0, so it needs no speed argument.
  struct Case {
    uint8_t sub;
    int speed;
  } cases[] = {{5, 2},  {1, 10}, {2, 6},   {8, 4},  {11, 2},
               {12, 2}, {9, 8},  {14, 10}, {19, 2}, {20, 3}};
  LiveWindowInfo w = showing(7, 3);
  for (const Case &c : cases) {
    auto press = ptzPress(w, c.sub, c.speed);
    ASSERT_TRUE(press) << int(c.sub);
    EXPECT_EQ(bytesOf(press->cmd),
              expectedCmd(144, c.sub, static_cast<uint8_t>(c.speed), 0, devGuid(7), 3))
        << int(c.sub);
    EXPECT_TRUE(press->payload.empty());
    auto release = ptzRelease(w, c.sub);
    ASSERT_TRUE(release);
    EXPECT_EQ(bytesOf(release->cmd), expectedCmd(145, c.sub, 0, 0, devGuid(7), 3)) << int(c.sub);
  }
}

// Button codes are split between two functions: ptzPress refuses 15 and 21, which presetClick
// handles, and presetClick refuses the movement code 5. A window without a camera yields no
// command from either, as there is no device to address.
TEST(PtzPad, NothingIsSentForAnEmptyWindowOrAClickButton) {
  LiveWindowInfo none;
  EXPECT_FALSE(ptzPress(none, 5, 4));
  EXPECT_FALSE(ptzRelease(none, 5));
  EXPECT_FALSE(ptzPress(showing(), 15, 4));
  EXPECT_FALSE(ptzPress(showing(), 21, 4));
  EXPECT_FALSE(presetClick(none, 21, 4, ""));
  EXPECT_FALSE(presetClick(showing(), 5, 4, "1,a"));
}

// What fdata means depends on the button. For 16 and 17 it is the number before the first comma,
// with blanks around it ignored; text without such a number sends nothing. For 15 it is the
// payload's length, so "4,dock" gives 6 and empty text gives 0. For 18 and 21 it is the speed
// passed below, 5. Only 21 asks for an answer and clears the list that the answer will refill.
TEST(PtzPad, PresetButtons) {
  LiveWindowInfo w = showing(9, 1);
  struct Case {
    uint8_t sub;
    std::string text;
    bool sent;
    uint8_t fdata;
    uint8_t needback;
    std::string payload;
    bool clear;
  } cases[] = {
      {16, "3,gate", true, 3, 0, "", false},
      {16, "gate", false, 0, 0, "", false},
      {16, "", false, 0, 0, "", false},
      {17, "12,北门,二", true, 12, 0, "", false},
      {17, " 7 ,x", true, 7, 0, "", false},
      {16, "x3,gate", false, 0, 0, "", false},
      {16, ",gate", false, 0, 0, "", false},
      {16, "300,too big", false, 0, 0, "", false},  // would reach the wrong preset in one byte
      {15, "", true, 0, 0, "", false},
      {15, "4,dock", true, 6, 0, "4,dock", false},
      {21, "whatever", true, 5, 1, "", true},
      {18, "1,a", true, 5, 0, "", false},
  };
  for (const Case &c : cases) {
    auto p = presetClick(w, c.sub, 5, c.text);
    ASSERT_EQ(bool(p), c.sent) << int(c.sub) << " " << c.text;
    // A refused click has no command to look at, so the checks below must not run for it.
    if (!p) continue;
    EXPECT_EQ(bytesOf(p->command.cmd), expectedCmd(144, c.sub, c.fdata, c.needback, devGuid(9), 1))
        << int(c.sub) << " " << c.text;
    EXPECT_EQ(p->command.payload, c.payload);
    EXPECT_EQ(p->clearList, c.clear);
  }
}

// The length travels in the single byte fdata, which ends at 255. Uncut, 300 would be stored as
// 300 - 256 = 44 and no longer match the payload.
TEST(PtzPad, APresetNameIsCutTo255Bytes) {
  std::string text(300, 'n');
  auto p = presetClick(showing(), 15, 5, text);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->command.payload.size(), 255u);
  EXPECT_EQ(p->command.cmd.fdata, 255);
}

// ---- presets reply ----------------------------------------------------------------------------

namespace {
// u32 count, then per preset i32 index and a 128-byte name.
std::vector<uint8_t> presetsPayload(uint32_t count,
                                    std::vector<std::pair<int32_t, std::string>> ps) {
  // The count is written as given and not taken from the list, which lets the tests build replies
  // whose count disagrees with their content.
  std::vector<uint8_t> b = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                            static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  for (auto &[idx, name] : ps) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(idx) >> (8 * i)));
    // The zeroed buffer pads short names to the fixed field width. A name of 128 bytes or more
    // fills it completely and leaves no terminator.
    std::vector<uint8_t> n(128, 0);
    std::memcpy(n.data(), name.data(), std::min<size_t>(name.size(), 128));
    b.insert(b.end(), n.begin(), n.end());
  }
  return b;
}
}  // namespace

TEST(PresetsReply, EntriesBecomeIndexCommaNameLines) {
  // Each entry takes 4 bytes of index and 128 of name, so two of them after the 4-byte count make
  // 4 + 2 * 132 = 268 bytes.
  auto b = presetsPayload(2, {{1, "A"}, {2, "B"}});
  ASSERT_EQ(b.size(), 4u + 2 * 132);
  auto ps = parsePresetsReply(b.data(), b.size());
  ASSERT_TRUE(ps);
  EXPECT_EQ(presetLines(ps->data(), ps->size()), (std::vector<std::string>{"1,A", "2,B"}));

  // The index is signed, and the name arrives as GBK but is shown as UTF-8.
  auto cn = presetsPayload(1, {{-4, utf8ToGbk("大门口")}});
  ps = parsePresetsReply(cn.data(), cn.size());
  ASSERT_TRUE(ps);
  EXPECT_EQ(presetLines(ps->data(), ps->size()), (std::vector<std::string>{"-4,大门口"}));

  // a 128-byte name without terminator stays within its field
  auto full = presetsPayload(1, {{9, std::string(128, 'z')}});
  ps = parsePresetsReply(full.data(), full.size());
  ASSERT_TRUE(ps);
  EXPECT_EQ(presetLines(ps->data(), 1)[0], "9," + std::string(128, 'z'));

  // A count of zero is a valid answer: the result is present but empty, unlike the missing result
  // of a dropped reply.
  auto zero = presetsPayload(0, {});
  ps = parsePresetsReply(zero.data(), zero.size());
  ASSERT_TRUE(ps);
  EXPECT_TRUE(ps->empty());
}

TEST(PresetsReply, ALyingOrShortReplyIsDropped) {
  // Three entries need 4 + 3 * 132 = 400 bytes, but only 268 are there.
  auto b = presetsPayload(3, {{1, "A"}, {2, "B"}});  // says 3, holds 2
  EXPECT_FALSE(parsePresetsReply(b.data(), b.size()));
  // The count must be checked against the bytes received before it is used as a size; read as a
  // signed number it would be -1.
  auto huge = presetsPayload(0xffffffffu, {{1, "A"}});
  EXPECT_FALSE(parsePresetsReply(huge.data(), huge.size()));
  // One entry needs 136 bytes, so 135 is refused rather than read in part. Three bytes do not even
  // hold the count.
  auto cut = presetsPayload(1, {{1, "A"}});
  EXPECT_FALSE(parsePresetsReply(cut.data(), cut.size() - 1));
  EXPECT_FALSE(parsePresetsReply(cut.data(), 3));
  EXPECT_FALSE(parsePresetsReply(nullptr, 0));
}

TEST(PresetsReply, FromTheWindowMessage) {
  // Zeroed, so the second preset has an empty name, which still gives a line, "6,". The array's
  // address travels as an integer in the message; an address of 0 gives no lines even when the
  // count says 2.
  tPreset ps[2]{};
  ps[0].index = 5;
  setFixedText(ps[0].Name, "five");
  ps[1].index = 6;
  EXPECT_EQ(presetLinesFromMessage(2, reinterpret_cast<intptr_t>(ps)),
            (std::vector<std::string>{"5,five", "6,"}));
  EXPECT_TRUE(presetLinesFromMessage(2, 0).empty());
}

// ---- colour page ------------------------------------------------------------------------------

TEST(ColourPage, ValuesKnownSetTheBarsOtherwiseOneRequest) {
  tJqimageParam p{};
  p.fBrightnessMin = 1;
  p.fBrightnessMax = 100;
  p.fBrightness = 50;
  p.fSaturationMin = 2;
  p.fSaturationMax = 90;
  p.fSaturation = 40;
  p.fContrastMin = 3;
  p.fContrastMax = 80;
  p.fContrast = 30;
  ImageParamView v = imageParamView(showing(), p, true);
  EXPECT_TRUE(v.setBars);
  EXPECT_FALSE(v.setHue);  // hue maximum 0: the hue bar stays as it is
  EXPECT_FALSE(v.sendRequest);
  EXPECT_EQ(v.brightness.min, 1);
  EXPECT_EQ(v.brightness.max, 100);
  EXPECT_EQ(v.brightness.position, 50);
  EXPECT_EQ(v.saturation.position, 40);
  EXPECT_EQ(v.contrast.max, 80);
  p.fhueMax = 60;
  p.fhue = 20;
  v = imageParamView(showing(), p, false);
  EXPECT_TRUE(v.setHue);
  EXPECT_EQ(v.hue.position, 20);

  // All ranges zero means that the values are not known yet. The last argument allows one request
  // for them; an empty window asks for nothing even when it is set.
  tJqimageParam unknown{};
  v = imageParamView(showing(), unknown, true);
  EXPECT_FALSE(v.setBars);
  EXPECT_TRUE(v.sendRequest);
  v = imageParamView(showing(), unknown, false);  // the answer arrived: never ask again
  EXPECT_FALSE(v.sendRequest);
  v = imageParamView(LiveWindowInfo{}, unknown, true);
  EXPECT_FALSE(v.sendRequest);

  // The request addresses the device as a whole, with port 0, and carries the window handle in
  // fHwnd.
  DeviceCommand c = imageParamRequest(devGuid(7), 0x1234);
  EXPECT_EQ(bytesOf(c.cmd), expectedCmd(146, 0, 0, 0, devGuid(7), 0, 0x1234));
}

// ---- scenes -----------------------------------------------------------------------------------

TEST(Scenes, BuildingASceneTakesTheWindowsThatShowACamera) {
  // The scene keeps one entry for each window, so an empty window leaves a zero GUID in its place
  // and the entries after it do not move up. Port 0 in window 3 is a real channel, not a sign of
  // emptiness.
  std::vector<LiveWindowInfo> windows(4);
  windows[1] = showing(3, 2);
  windows[3] = showing(5, 0);
  windows[2] = showing(6, 1);
  windows[2].inuse = false;  // an idle window keeps its last data but counts as empty
  auto s = buildScene("四画面场景", windows);
  EXPECT_EQ(s->nameUtf8(), "四画面场景");
  EXPECT_EQ(s->fdiv, 4);
  EXPECT_EQ(s->fport, 4);
  ASSERT_EQ(s->fRDScenseDetil.size(), 4u);
  EXPECT_EQ(s->fRDScenseDetil[0].fguid, TGUID{});
  EXPECT_EQ(s->fRDScenseDetil[1].fguid, devGuid(3));
  EXPECT_EQ(s->fRDScenseDetil[1].fdivid, 1);
  EXPECT_EQ(s->fRDScenseDetil[1].fport, 2);
  EXPECT_EQ(s->fRDScenseDetil[2].fguid, TGUID{});
  EXPECT_EQ(s->fRDScenseDetil[3].fguid, devGuid(5));
  EXPECT_EQ(s->fRDScenseDetil[3].fdivid, 3);
}

TEST(Scenes, RecallResolvesEncoderChannelsAndSkipsTheRest) {
  Model m;
  tNatNvsDev *a = m.addDevice("A", 1, 4);
  tNatNvsDev *b = m.addDevice("B", 2, 1);
  std::vector<LiveWindowInfo> windows(4);
  windows[1] = showing(1, 2);
  windows[3] = showing(2, 0);
  auto s = buildScene("two of four", windows);
  // Ports count from 0, so port 4 is the first one past the four channels of A. The device is
  // found but the channel is not, and recall skips the entry.
  s->fRDScenseDetil[2].fguid = devGuid(1);
  s->fRDScenseDetil[2].fport = 4;  // beyond the device's channels
  auto chans = recallScene(*s, m.man);
  // Recall closes the gaps: the cameras saved in windows 1 and 3 come back as list entries 0 and
  // 1.
  ASSERT_EQ(chans.size(), 2u);  // into windows 0 and 1
  EXPECT_EQ(chans[0], a->readportbyidx(2));
  EXPECT_EQ(chans[1], b->readportbyidx(0));
  EXPECT_EQ(s->fRDScenseDetil[1].fnode, a->readportbyidx(2));  // cached
  EXPECT_EQ(resolveSceneChannel(m.man, devGuid(99), 0), nullptr);
  EXPECT_EQ(resolveSceneChannel(m.man, devGuid(200), 0), nullptr);  // the server, no encoder
  EXPECT_EQ(resolveSceneChannel(m.man, devGuid(1), -1), nullptr);
}

// ---- rights -------------------------------------------------------------------------------------

TEST(Rights, GuardedActionsCheckTheirGroupAndRight) {
  struct Case {
    GuardedAction a;
    int group, right;
  } cases[] = {
      {GuardedAction::playbackPage, 1, 11},  {GuardedAction::mapPage, 3, 3},
      {GuardedAction::systemLogPage, 0, 3},  {GuardedAction::exitProgram, 0, 1},
      {GuardedAction::remoteSettings, 1, 3}, {GuardedAction::systemSettings, 0, 0},
  };
  for (const Case &c : cases) {
    RightPair r = rightOf(c.a);
    EXPECT_EQ(r.group, c.group);
    EXPECT_EQ(r.right, c.right);
    // A fresh user for each case, so the messages counted below come from this action alone.
    tuser u;
    std::vector<std::string> shown;
    u.setMessageBox([&](std::string_view t) { shown.emplace_back(t); });
    char rights[cnRightLen];
    std::memset(rights, '0', sizeof rights);
    u.setright(rights, sizeof rights);
    EXPECT_FALSE(checkAction(u, c.a));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kNoRightText);
    // The rights are one flat table of '0' and '1' characters, cnMaxFunc to a group; group 1,
    // right 11 is at cnMaxFunc + 11. Setting just this one character shows that the action depends
    // on no other right.
    rights[c.group * cnMaxFunc + c.right] = '1';
    u.setright(rights, sizeof rights);
    EXPECT_TRUE(checkAction(u, c.a));
    // Still the one message from the refusal: an allowed action shows nothing.
    EXPECT_EQ(shown.size(), 1u);
  }
}

// ---- remote settings ------------------------------------------------------------------------

TEST(RemoteSettings, DeviceAndChannelLeavesGiveTheParameterRequest) {
  Model m;
  tNatNvsDev *a = m.addDevice("A", 1, 4);
  tJqNodebase *dev = nullptr;
  int32_t ch = -1;
  // A channel leaf yields its device and its own index through the two output arguments, and the
  // same index goes into the command's port.
  auto c = remoteSettingsCommand(a->readportbyidx(2), 77, &dev, &ch);
  ASSERT_TRUE(c);
  EXPECT_EQ(bytesOf(c->cmd), expectedCmd(96, 117, 0, 1, devGuid(1), 2, 77));
  EXPECT_EQ(dev, a);
  EXPECT_EQ(ch, 2);
  // A device node stands for its channel 0. As ch still holds 2 from the call before, the 0
  // checked below proves that it is written again.
  c = remoteSettingsCommand(a, 78, &dev, &ch);
  ASSERT_TRUE(c);
  EXPECT_EQ(bytesOf(c->cmd), expectedCmd(96, 117, 0, 1, devGuid(1), 0, 78));
  EXPECT_EQ(ch, 0);
  // The server is a node but not a device with parameters, so like a null node it gives no
  // command.
  EXPECT_FALSE(remoteSettingsCommand(m.server, 1, &dev, &ch));
  EXPECT_FALSE(remoteSettingsCommand(nullptr, 1, &dev, &ch));
}

// The argument is the image now shown and the result is the state after the click. Image 0 stands
// for sound on, in line with what currentWindowView gives when its second argument is true.
TEST(SoundButton, TogglesBetweenTheTwoImages) {
  EXPECT_TRUE(soundButton(1).soundOn);
  EXPECT_EQ(soundButton(1).image, 0);
  EXPECT_FALSE(soundButton(0).soundOn);
  EXPECT_EQ(soundButton(0).image, 1);
}
