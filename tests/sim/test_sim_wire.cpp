// The simulated platform's writers and readers against byte layouts written out by hand from
// the record tables: the sim and the client must not be able to agree on a wrong layout.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/clip.h"
#include "sim/recordings.h"
#include "sim/wire.h"

using namespace morvane;
using namespace morvane::sim;

namespace {

// A zero-filled expected image of `size` bytes that test code fills at table offsets.
struct Expect {
  // Every byte a test leaves unset is asserted to be zero, so gaps between fields are checked
  // along with the fields themselves.
  explicit Expect(size_t size) : b(size, 0) {}
  Expect &at(size_t off, std::initializer_list<int> bytes) {
    // The checked at() throws on an offset past the image, so a wrong table offset stops the test
    // and cannot enlarge the expected size.
    for (int v : bytes) b.at(off++) = static_cast<uint8_t>(v);
    return *this;
  }
  Expect &text(size_t off, const char *s) {
    // The terminator is not copied; the zero fill supplies it, and the rest of a fixed-width text
    // field is expected to be zero as well.
    for (; *s; ++s) b.at(off++) = static_cast<uint8_t>(*s);
    return *this;
  }
  // The GUID whose wire bytes are 01 02 .. 10 (or base+0 .. base+15).
  Expect &guid(size_t off, int base = 1) {
    for (int i = 0; i < 16; ++i) b.at(off + static_cast<size_t>(i)) = static_cast<uint8_t>(base + i);
    return *this;
  }
  std::vector<uint8_t> b;
};

// Copies raw bytes into the GUID, so its memory image is base, base+1 and so on whatever the byte
// order of its fields. Expect::guid() with the same base gives the matching expectation.
TGUID seqGuid(int base = 1) {
  uint8_t raw[16];
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(base + i);
  TGUID g;
  std::memcpy(&g, raw, 16);
  return g;
}

SimEncoder sampleEncoder() {
  SimEncoder e;
  e.name = "E1";
  e.user = "u";
  e.pass = "p";
  e.ip = "1.2.3.4";
  e.port = 8000;
  e.devtype = 3;
  e.guid = seqGuid(1);
  e.nsensor = 2;
  e.noutput = 1;
  e.state = 1;
  SimChannel c;
  c.name = "C";
  c.capture = 1;
  c.blind = 1;
  c.sipId = "S";
  e.channels.push_back(c);
  return e;
}

// The three GUID bases 1, 0x21 and 0x41 give byte ranges that do not overlap, so a GUID written in
// the wrong place shows up in the comparison. newFormat changes nothing else in the sample, which
// lets both tree tests share it.
SimServerNode sampleServer(bool newFormat) {
  SimServerNode s;
  s.name = "P";
  s.guid = seqGuid(0x21);
  s.newFormat = newFormat;
  s.encoders.push_back(sampleEncoder());
  SimAlarmHost h;
  h.guid = seqGuid(0x41);
  h.name = "H";
  h.model = 5;
  h.ip = "9.9.9.9";
  h.port = 4001;
  h.rate = 9600;
  SimInput in;
  in.name = "I";
  in.state = 17;
  // Links the input to the sample encoder by its GUID. This is what makes the writer append the
  // 20-byte link at the end of the host block.
  in.capture = SimLink{seqGuid(1), 0};
  h.inputs.push_back(in);
  h.outputs.push_back(SimOutput{"O", 20});
  s.hosts.push_back(h);
  return s;
}

// The host block of sampleServer(): tRDDevSensor, one input entry, one output entry, one link.
void expectHostBlock(Expect &x, size_t o) {
  // Numbers are little-endian: port 4001 is 0x0FA1 and goes out as A1 0F, rate 9600 is 0x2580 and
  // goes out as 80 25.
  x.guid(o, 0x41).text(o + 16, "H").at(o + 68, {5, 0, 0, 0}).text(o + 72, "9.9.9.9");
  x.at(o + 88, {0xA1, 0x0F, 0, 0}).at(o + 92, {0x80, 0x25, 0, 0});
  x.at(o + 96, {1, 0, 0, 0}).at(o + 100, {1, 0, 0, 0});
  // From here o walks the variable part behind the 108-byte record. Each entry is a 32-byte name
  // plus one state byte, so the input starts at 108, the output at 141 and the link at 174, for
  // 194 bytes in total.
  o += 108;
  x.text(o, "I").at(o + 32, {17});
  o += 33;
  x.text(o, "O").at(o + 32, {20});
  o += 33;
  x.guid(o, 1).at(o + 16, {0, 0, 0, 0});
}

}  // namespace

TEST(SimWire, TreeDataNewFormatMatchesTheRecordTables) {
  const auto got = treeData(sampleServer(true));
  // The sum follows the order on the wire: head word, device record, channel record, host count,
  // then the host block. A record of the wrong length therefore fails on size even where its
  // contents agree.
  Expect x(2 + 148 + 92 + 2 + 108 + 33 + 33 + 20);
  x.at(0, {0x01, 0x80});  // bit 15: new format, one device
  size_t o = 2;           // tNatDevInfo
  x.text(o + 0, "E1").text(o + 50, "u").text(o + 70, "p").text(o + 90, "1.2.3.4");
  // Port 8000 is 0x1F40, hence 40 1F. The GUID ends at offset 132, and the four bytes up to 136
  // are expected to be zero.
  x.at(o + 108, {0x40, 0x1F, 0, 0}).at(o + 112, {3, 0, 0, 0}).guid(o + 116, 1);
  x.at(o + 136, {2, 0}).at(o + 138, {1, 0}).at(o + 142, {1, 0}).at(o + 144, {1, 0, 0, 0});
  o += 148;  // tRDNatDevPort
  x.text(o, "C").at(o + 50, {1, 0, 1, 0}).at(o + 56, {0, 0, 0, 0});
  // sampleEncoder() does not set these twelve bytes, so the 0, 255 and 128 groups pin down the
  // defaults that reach the wire.
  x.at(o + 60, {0, 0, 0, 0, 255, 255, 255, 255, 128, 128, 128, 128}).text(o + 72, "S");
  o += 92;
  x.at(o, {1, 0});  // one alarm host
  expectHostBlock(x, o + 2);
  EXPECT_EQ(got, x.b);
}

// The old records are each 20 bytes shorter. The name field shrinks from 50 to 32 bytes, which
// saves 18, and two padding bytes vanish: the device port moves from 108 to 88, and in the channel
// record the value at 56 moves to 36.
TEST(SimWire, TreeDataOldFormatUsesTheShortRecords) {
  const auto got = treeData(sampleServer(false));
  Expect x(2 + 128 + 72 + 2 + 108 + 33 + 33 + 20);
  x.at(0, {0x01, 0x00});
  size_t o = 2;  // tNatDevInfoOld
  x.text(o, "E1").text(o + 32, "u").text(o + 52, "p").text(o + 72, "1.2.3.4");
  x.at(o + 88, {0x40, 0x1F, 0, 0}).at(o + 92, {3, 0, 0, 0}).guid(o + 96, 1);
  x.at(o + 116, {2, 0}).at(o + 118, {1, 0}).at(o + 122, {1, 0}).at(o + 124, {1, 0, 0, 0});
  o += 128;  // tRDNatDevPortOld
  x.text(o, "C").at(o + 32, {1, 0, 1, 0}).at(o + 36, {0, 0, 0, 0});
  x.at(o + 40, {0, 0, 0, 0, 255, 255, 255, 255, 128, 128, 128, 128}).text(o + 52, "S");
  o += 72;
  x.at(o, {1, 0});
  // The alarm host block has the same layout in both formats, so one helper serves both tests;
  // just its starting offset differs.
  expectHostBlock(x, o + 2);
  EXPECT_EQ(got, x.b);
}

TEST(SimWire, NvsInfoOfTheLoginReply) {
  Site site;
  site.root = sampleServer(true);
  site.root.nodetype = 8;
  site.root.cellMode = 2;
  site.root.hasDecode = true;
  site.root.recordPath = "D:\\R";
  site.root.eventIp = "10.0.0.1";
  site.root.maxCapcam = 0x0102;
  site.root.maxRealcam = 0x0304;
  const tNvsInfo n = makeNvsInfo(site, site.root, 16688);
  std::vector<uint8_t> got(sizeof n);
  std::memcpy(got.data(), &n, sizeof n);
  Expect x(148);
  // The third argument of makeNvsInfo() appears at offset 20: 16688 is 0x4130, stored as 30 41.
  x.guid(0, 0x21).at(16, {8}).at(20, {0x30, 0x41, 0, 0}).text(24, "D:\\R");
  x.at(44, {1, 0, 1, 0, 1, 0}).at(50, {1, 0}).at(52, {1, 0}).at(56, {1, 0, 0, 0});
  // The two limits use different high and low bytes, so a swapped byte order or swapped fields
  // would be noticed. The 80 at offset 72 is not set by this test and comes from a default.
  x.at(63, {2, 1}).at(66, {0x02, 0x01, 0x04, 0x03}).at(72, {80, 0, 0, 0});
  x.text(76, "10.0.0.1").text(91, "P").at(142, {0, 0, 0x2A, 0x02});
  EXPECT_EQ(got, x.b);
}

TEST(SimWire, CellBlockNestsChildrenAfterThePoints) {
  SimCell child;
  child.name = "B";
  child.id = 8;
  SimCell c;
  c.name = "A";
  c.id = 7;
  c.cams.push_back({seqGuid(1), 3});
  c.outputs.push_back({seqGuid(0x41), 2});
  c.children.push_back(child);
  Bytes got;
  appendCellBlock(got, c);
  // A block is a 46-byte header, then 24 bytes per camera point, 24 per output point, and then the
  // child blocks. The child therefore starts at 46 + 24 + 24 = 94, and being empty it is a bare
  // header.
  Expect x(46 + 24 + 24 + 46);
  x.text(0, "A").at(32, {1, 0, 0, 0, 1, 0}).at(38, {1, 0, 0, 0}).at(42, {7, 0, 0, 0});
  x.guid(46, 1).at(62, {3, 0, 0, 0, 0, 0, 0, 0});
  x.guid(70, 0x41).at(86, {2, 0, 0, 0, 0, 0, 0, 0});
  x.text(94, "B").at(94 + 42, {8, 0, 0, 0});
  EXPECT_EQ(got, x.b);

  // mode 2: each top block follows the 16-byte GUID of its encoder
  SimServerNode s;
  c.device = seqGuid(0x61);
  s.cells.push_back(c);
  // The device GUID was set after the first block was written, so it must show up solely in the
  // prefix. The expected size adds 16 bytes once, which also shows that the nested child gets no
  // GUID of its own.
  const Bytes withGuid = cellsData(s, true);
  // The size must be asserted first, because std::equal below reads x.b.size() bytes from offset
  // 16 without a bound of its own.
  ASSERT_EQ(withGuid.size(), 16 + x.b.size());
  EXPECT_EQ(withGuid[0], 0x61);
  EXPECT_EQ(withGuid[15], 0x70);
  EXPECT_TRUE(std::equal(x.b.begin(), x.b.end(), withGuid.begin() + 16));
}

TEST(SimWire, StateRecordsUseOppositeOfflineCodes) {
  SimEncoder e = sampleEncoder();
  // state-request reply: fstate 1 means offline; device-state notice: 0 means offline
  for (uint16_t online : {0, 1}) {
    e.state = online;
    const Bytes reply = stateReplyData(e);
    ASSERT_EQ(reply.size(), 148u + 92u);
    // The reply uses the long device record and the notice the short one, so the same state field
    // sits at 142 here and at 122 below, the 20-byte difference between the two record formats.
    EXPECT_EQ(reply[142], online ? 0 : 1);
    const Bytes notice = stateNoticeData(e, false);
    ASSERT_EQ(notice.size(), 128u + 72u);
    EXPECT_EQ(notice[122], online ? 1 : 0);
  }
}

TEST(SimWire, PresetsReplyIsCountThenRecords) {
  // The name is given as Unicode text in the source, while the record carries it in GBK, so this
  // also covers the conversion. The preset number comes first in the 132-byte record and the name
  // follows four bytes later.
  const Bytes got = presetsData({{5, "门"}});
  Expect x(4 + 132);
  // "门" is C3 C5 in GBK
  x.at(0, {1, 0, 0, 0}).at(4, {5, 0, 0, 0}).at(8, {0xC3, 0xC5});
  EXPECT_EQ(got, x.b);
}

TEST(SimWire, RecordingEntriesMatchTheRecordTables) {
  const SimEncoder e = sampleEncoder();
  RecordingFile f;
  f.begin = 46000.0;   // 00 00 00 00 00 76 E6 40
  f.end = 46000.5;     // 00 00 00 00 10 76 E6 40
  f.fileIndex = 0x0A0B0C0D;
  f.needsPoints = true;
  f.stretches = {{46000.0, 46000.25}};  // end 00 00 00 00 08 76 E6 40
  const tJQPlayFileinfo listed = platformEntry(e, 2, f, false);
  std::vector<uint8_t> b(sizeof listed);
  std::memcpy(b.data(), &listed, sizeof listed);
  ASSERT_EQ(b.size(), 1280u);
  // Slices without a bounds check; the record sizes are asserted before the first slice so that
  // the offsets stay inside the buffer.
  auto bytesAt = [&](const std::vector<uint8_t> &v, size_t off, size_t n) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(off), v.begin() + static_cast<long>(off + n));
  };
  using V = std::vector<uint8_t>;
  EXPECT_EQ(bytesAt(b, 0, 4), (V{1, 0, 0, 0}));  // fFrameNum 1: index points needed
  EXPECT_EQ(bytesAt(b, 16, 8), (V{0, 0, 0, 0, 0x10, 0x76, 0xE6, 0x40}));  // fendtime
  EXPECT_EQ(bytesAt(b, 24, 8), (V{0, 0, 0, 0, 0x00, 0x76, 0xE6, 0x40}));  // fbegintime
  EXPECT_EQ(bytesAt(b, 272, 2), (V{2, 0}));                               // fport
  EXPECT_EQ(bytesAt(b, 276, 16), bytesAt(Expect(16).guid(0).b, 0, 16));   // fguid
  EXPECT_EQ(b[312], 'D');                                                 // fdisk
  EXPECT_EQ(bytesAt(b, 316, 4), (V{0x0D, 0x0C, 0x0B, 0x0A}));            // ffileindx
  EXPECT_EQ(bytesAt(b, 320, 16), V(16, 0));  // no index points until asked

  // Answering replaces the flag 1 by a real frame count. The count spans the whole file from begin
  // to end: the six-hour stretch alone would give 540 000 frames instead. 1 080 000 is 0x107AC0,
  // stored as C0 7A 10 00.
  const tJQPlayFileinfo answered = platformEntry(e, 2, f, true);
  std::memcpy(b.data(), &answered, sizeof answered);
  // 12 h at 25 fps = 1 080 000 frames
  EXPECT_EQ(bytesAt(b, 0, 4), (V{0xC0, 0x7A, 0x10, 0x00}));
  // Index points are pairs of begin and end times, so the single stretch fills 320 to 335.
  EXPECT_EQ(bytesAt(b, 320, 8), (V{0, 0, 0, 0, 0x00, 0x76, 0xE6, 0x40}));
  EXPECT_EQ(bytesAt(b, 328, 8), (V{0, 0, 0, 0, 0x08, 0x76, 0xE6, 0x40}));
  EXPECT_EQ(bytesAt(b, 336, 8), V(8, 0));  // the list ends with two zero times

  const tJQPlayFileinfox dev = deviceEntry(e, 2, f);
  std::vector<uint8_t> d(sizeof dev);
  std::memcpy(d.data(), &dev, sizeof dev);
  ASSERT_EQ(d.size(), 312u);
  // needsPoints is set in the source recording, yet the device form has no flag for it and these
  // bytes stay zero.
  EXPECT_EQ(bytesAt(d, 0, 4), V(4, 0));  // reads as fFrameNum 0
  EXPECT_EQ(bytesAt(d, 4, 16), bytesAt(Expect(16).guid(0).b, 0, 16));
  EXPECT_EQ(d[20], '/');
  // Begin comes before end here, the reverse of the platform record, which has the end at 16 and
  // the begin at 24. Code that handles both must not share one time order.
  EXPECT_EQ(bytesAt(d, 280, 8), (V{0, 0, 0, 0, 0x00, 0x76, 0xE6, 0x40}));
  EXPECT_EQ(bytesAt(d, 288, 8), (V{0, 0, 0, 0, 0x10, 0x76, 0xE6, 0x40}));
  EXPECT_EQ(bytesAt(d, 300, 4), (V{0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(bytesAt(d, 304, 2), (V{2, 0}));
}

TEST(SimWire, ReadersRefuseShortPayloads) {
  // User at 68 and password at 88 take 20 bytes each, so 108 is the smallest complete length and
  // 107 cuts the last password byte.
  std::vector<uint8_t> login(108, 0);
  login[68] = '8';
  login[88] = '9';
  ASSERT_TRUE(readLoginFields(login.data(), login.size()));
  EXPECT_EQ(readLoginFields(login.data(), login.size())->user, "8");
  EXPECT_EQ(readLoginFields(login.data(), login.size())->password, "9");
  EXPECT_FALSE(readLoginFields(login.data(), 107));

  // a 20-byte name without terminator stays within its field
  std::fill(login.begin() + 68, login.begin() + 88, 'a');
  // The byte right after the field is the '9' of the password, so a reader that ran on to the next
  // zero would return 21 characters.
  EXPECT_EQ(readLoginFields(login.data(), login.size())->user, std::string(20, 'a'));

  // Start occupies 1348 to 1355 and end 1356 to 1363. Hence 1355 bytes are refused, 1356 give a
  // request without an end, and 1364 give both times.
  std::vector<uint8_t> play(1364, 0);
  const double start = 46000.0, end = 46000.5;
  std::memcpy(play.data() + 1348, &start, 8);
  std::memcpy(play.data() + 1356, &end, 8);
  EXPECT_FALSE(readPlayRequest(play.data(), 1355));
  auto dl = readPlayRequest(play.data(), 1356);
  ASSERT_TRUE(dl);
  EXPECT_FALSE(dl->hasEnd);
  EXPECT_EQ(dl->start, start);
  auto pb = readPlayRequest(play.data(), 1364);
  ASSERT_TRUE(pb);
  EXPECT_TRUE(pb->hasEnd);
  EXPECT_EQ(pb->end, end);
}

TEST(SimWire, ControlMessages) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint8_t code;
    bool complete;
    uint8_t scale;
  };
  const Case cases[] = {
      {{63}, 63, true, 0},
      {{73}, 73, true, 0},
      {{67, 16}, 67, true, 16},
      {{68}, 68, false, 0},  // the scale is missing
      {{56, 0, 0, 0, 0, 0, 0x76, 0xE6, 0x40}, 56, true, 0},
      {{56, 0, 0, 0, 0}, 56, false, 0},  // a seek cut short
  };
  // A message cut short is still returned with its code, marked incomplete; no result at all is
  // reserved for empty input.
  for (const auto &c : cases) {
    auto m = readControl(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->code, c.code);
    EXPECT_EQ(m->complete, c.complete);
    EXPECT_EQ(m->scale, c.scale);
    // The position is meaningful just for a complete seek: one code byte plus an eight-byte
    // double, nine bytes in total.
    if (c.code == 56 && c.complete) {
      EXPECT_EQ(m->position, 46000.0);
    }
  }
  EXPECT_FALSE(readControl(nullptr, 0));
}

TEST(SimWire, ReplyEchoesTheRequestForRouting) {
  // Value initialisation zeroes the fields the test does not set, which keeps the expected header
  // bytes predictable.
  tRemoteCtrl req{};
  req.ftype = DVM_PlayQry;
  req.fdevtype = 1;
  req.fdata = 3;
  req.fneedback = 1;
  req.fcmdid = 0x1234;
  req.fcmdguid = seqGuid(1);
  req.fDevguid = seqGuid(0x21);
  req.fguid = seqGuid(0x41);
  req.fport = 5;
  req.fiobase = 9;
  req.fHwnd = 0x77;
  // The header takes 68 bytes and the payload follows directly, so 0xAB lands at offset 68. The
  // request's fiobase of 9 appears nowhere in the expected image: the reply does not echo it.
  const Bytes p = commandPayload(replyTo(req), {0xAB});
  Expect x(69);
  x.at(0, {55, 0, 1, 3, 0, 0, 0x34, 0x12}).guid(8, 1).guid(24, 0x21).guid(40, 0x41);
  x.at(56, {5, 0, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0, 0xAB});
  EXPECT_EQ(p, x.b);
}

TEST(SimMedia, AlawMatchesG711) {
  struct Case {
    int16_t pcm;
    uint8_t alaw;
  };
  // values worked out from the G.711 segment table (even bits inverted)
  const Case cases[] = {{0, 0xD5}, {1000, 0xFA}, {-1000, 0x7A}, {32767, 0xAA}, {-32768, 0x2A}};
  // Worked through for 1000: segment 2 with step 32, and (1000 >> 5) & 15 = 15, give 0x2F; XOR
  // 0x55 gives 0x7A, and the sign bit for positive input makes 0xFA. The two extremes both reach
  // the top code, so -32768 must not overflow when its magnitude is taken.
  for (const auto &c : cases) EXPECT_EQ(linearToAlaw(c.pcm), c.alaw) << c.pcm;
  // decoding gives back a value within the segment's step
  for (int v = -32000; v <= 32000; v += 997) {
    const int back = alawToLinear(linearToAlaw(static_cast<int16_t>(v)));
    // The step doubles with each segment, so the allowance is relative: 2000 for an input of
    // 32000, where the step is 1024. The floor of 16 covers inputs near zero, where v / 16 would
    // allow almost nothing.
    EXPECT_LE(std::abs(back - v), std::max(16, std::abs(v) / 16)) << v;
  }
}

TEST(SimMedia, DigitsAreDrawnFromTheBitmapFont) {
  std::vector<uint8_t> plane(8 * 9, 0);
  // The glyph is five columns by seven rows drawn at (1,1), so bit 2 of a row lands in column 3 of
  // the plane.
  drawText(plane.data(), 8, 8, 9, 1, 1, 1, "1", 9);
  // '1': rows 04 0C 04 04 04 04 0E, bit 4 = leftmost column
  const char *rows[9] = {"........", "...#....", "..##....", "...#....", "...#....",
                         "...#....", "...#....", "..###...", "........"};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(plane[static_cast<size_t>(y * 8 + x)], rows[y][x] == '#' ? 9 : 0) << x << "," << y;
  // clipped at the plane's edge, no write outside
  std::vector<uint8_t> small(4 * 4 + 4, 0x55);
  // At scale 3 the digit is far larger than the 4 by 4 plane. The four extra bytes behind the
  // plane act as a guard and must keep their 0x55.
  drawText(small.data(), 4, 4, 4, 2, 2, 3, "8", 1);
  for (size_t i = 16; i < small.size(); ++i) EXPECT_EQ(small[i], 0x55);
}
