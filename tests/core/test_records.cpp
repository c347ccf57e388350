/*
 * Pins the memory layout of the binary records by building their bytes by hand and copying them
 * over the record types. The helpers at and text fill a zeroed buffer at fixed offsets, fromBytes
 * turns it into a record whose fields are then checked, and toBytes goes the other way so that
 * whole records, gaps included, can be compared. The older, shorter forms are read in the same
 * way, widened, and compared with the bytes of the new form. The last tests cover the code-to-text
 * lookups, some constants, and the bounds check made when a record is read out of received data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/codes.h"
#include "core/gbk.h"
#include "core/guid.h"
#include "core/records.h"
#include "core/remotectrl.h"

using namespace morvane;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes hand-listed bytes at a documented offset; the buffer must already be long enough.
void at(Bytes &buf, size_t off, std::initializer_list<uint8_t> bytes) {
  // ASSERT needs a void function and leaves only this helper, so after a failure the test goes on
  // with the bytes unwritten.
  ASSERT_LE(off + bytes.size(), buf.size());
  size_t i = off;
  for (uint8_t b : bytes) buf[i++] = b;
}

// Writes no terminator. A shorter text is ended by the zeros already in the buffer, and one that
// fills its field has none.
void text(Bytes &buf, size_t off, const std::string &s) {
  ASSERT_LE(off + s.size(), buf.size());
  std::memcpy(buf.data() + off, s.data(), s.size());
}

// GUID 01234567-89ab-cdef-0011-223344556677 in its wire layout.
const std::initializer_list<uint8_t> kGuidWire = {0x67, 0x45, 0x23, 0x01, 0xab, 0x89, 0xef, 0xcd,
                                                  0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
// The first three groups are stored low byte first, so 01234567 is 67 45 23 01 on the wire, while
// the last eight bytes keep their order. The text form has no dashes.
const char *kGuidText = "0123456789abcdef0011223344556677";

// GUID 10203040-5060-7080-90a0-b0c0d0e0f000.
const std::initializer_list<uint8_t> kGuid2Wire = {0x40, 0x30, 0x20, 0x10, 0x60, 0x50, 0x80, 0x70,
                                                   0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0, 0x00};
const char *kGuid2Text = "102030405060708090a0b0c0d0e0f000";

// The size check ties sizeof(T) to the hand-counted length, so a field added or repacked shows up
// here first. It is an EXPECT because gtest's ASSERT cannot be used in a function that returns a
// value. memcpy avoids reading the buffer through a misaligned pointer.
template <class T>
T fromBytes(const Bytes &b) {
  EXPECT_EQ(b.size(), sizeof(T));
  T v{};
  std::memcpy(&v, b.data(), sizeof(T));
  return v;
}

// Copies padding as well as fields, so a comparison of the result also covers the gaps between
// them.
template <class T>
Bytes toBytes(const T &v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

// A 50-character name that fills its field completely (no terminator).
const std::string kName50 = "N123456789012345678901234567890123456789012345678Z";

}  // namespace

// Records are compared as raw bytes below, so {} has to leave the padding zero too, not just the
// fields.
TEST(Records, ValueInitialisedRecordsAreAllZero) {
  auto allZero = [](const Bytes &b) {
    for (uint8_t c : b)
      if (c != 0) return false;
    return true;
  };
  EXPECT_TRUE(allZero(toBytes(tNvsInfo{})));
  EXPECT_TRUE(allZero(toBytes(tNatDevInfo{})));
  EXPECT_TRUE(allZero(toBytes(tRDDevSensor{})));
  EXPECT_TRUE(allZero(toBytes(tJQPlayFileinfo{})));
  EXPECT_TRUE(allZero(toBytes(tRemoteCtrl{})));
  EXPECT_TRUE(allZero(toBytes(tNatLogin{})));
}

TEST(Records, NvsInfoFromHandWrittenBytes) {
  // The name must fill its field exactly; one character less would leave a zero at the end and the
  // unterminated case would go untested.
  ASSERT_EQ(kName50.size(), 50u);
  Bytes b(148, 0);
  at(b, 0, kGuidWire);
  at(b, 16, {8});                       // fnodetype: ndNatNvsnode
  // Numbers are stored low byte first: 0x30 + 0x41 * 256 = 48 + 16640 = 16688.
  at(b, 20, {0x30, 0x41, 0x00, 0x00});  // fServerport 16688
  text(b, 24, "D:\\record\\");
  at(b, 44, {0x01, 0x00});              // falarmrecord
  at(b, 46, {0x02, 0x00});              // falarmout
  at(b, 48, {0x03, 0x00});              // falarmlive
  at(b, 50, {0x40, 0x00});              // ncam 64
  at(b, 52, {0x10, 0x00});              // ninput 16
  at(b, 56, {0x08, 0x01, 0x00, 0x00});  // noutput 264
  // Five one-byte fields at 60 to 64. Byte 65 stays zero, so the two-byte field after it starts at
  // 66.
  at(b, 60, {1, 2, 3, 8, 1});           // time flags, web, fhascell 8, fhasNatDecode
  at(b, 66, {0x20, 0x00});              // fnMaxCapcam 32
  at(b, 68, {0x21, 0x00});              // fnMaxRealcam 33
  at(b, 72, {0x50, 0x00, 0x00, 0x00});  // fwebport 80
  text(b, 76, "192.168.100.200");       // 15 characters, no terminator
  // The address before it ends at 76 + 15 = 91, so the name follows directly, and a reader that
  // ran past the field would pick up its first characters. The name ends at 141, which leaves one
  // zero byte before 142.
  text(b, 91, kName50);
  at(b, 142, {0x01, 0x00});             // frtspenable
  at(b, 144, {0x2a, 0x02});             // frtspport 554

  tNvsInfo n = fromBytes<tNvsInfo>(b);
  EXPECT_EQ(GUIDToString(n.fguid), kGuidText);
  EXPECT_EQ(n.fnodetype, ndNatNvsnode);
  EXPECT_EQ(n.fServerport, 16688);
  EXPECT_EQ(fixedText(n.frecordpath), "D:\\record\\");
  EXPECT_EQ(n.falarmrecord, 1);
  EXPECT_EQ(n.falarmout, 2);
  EXPECT_EQ(n.falarmlive, 3);
  EXPECT_EQ(n.ncam, 64);
  EXPECT_EQ(n.ninput, 16);
  EXPECT_EQ(n.noutput, 264);
  EXPECT_EQ(n.fjusttimeonlogin, 1);
  EXPECT_EQ(n.fjusttimeonhour, 2);
  EXPECT_EQ(n.fwebenable, 3);
  EXPECT_EQ(n.fhascell, 8);
  EXPECT_EQ(n.fhasNatDecode, 1);
  EXPECT_EQ(n.fnMaxCapcam, 32);
  EXPECT_EQ(n.fnMaxRealcam, 33);
  EXPECT_EQ(n.fwebport, 80);
  EXPECT_EQ(fixedText(n.fonvifEventIP), "192.168.100.200");
  EXPECT_EQ(fixedText(n.fname), kName50);  // a full field still reads 50 characters
  EXPECT_EQ(n.frtspenable, 1);
  EXPECT_EQ(n.frtspport, 554);

  // Writing the same fields into a zero record gives the same bytes, padding zero.
  tNvsInfo w{};
  // Filled through the setters this time, so the write side is held to the same offsets as the
  // read side.
  selfStringToGUID(kGuidText, w.fguid);
  w.fnodetype = ndNatNvsnode;
  w.fServerport = 16688;
  setFixedText(w.frecordpath, "D:\\record\\");
  w.falarmrecord = 1;
  w.falarmout = 2;
  w.falarmlive = 3;
  w.ncam = 64;
  w.ninput = 16;
  w.noutput = 264;
  w.fjusttimeonlogin = 1;
  w.fjusttimeonhour = 2;
  w.fwebenable = 3;
  w.fhascell = 8;
  w.fhasNatDecode = 1;
  w.fnMaxCapcam = 32;
  w.fnMaxRealcam = 33;
  w.fwebport = 80;
  setFixedText(w.fonvifEventIP, "192.168.100.200");
  setFixedText(w.fname, kName50);
  w.frtspenable = 1;
  w.frtspport = 554;
  EXPECT_EQ(toBytes(w), b);
}

namespace {
// Also used by the widening test, which replaces the name and expects the other bytes unchanged.
Bytes natDevInfoBytes() {
  Bytes b(148, 0);
  text(b, 0, kName50);
  text(b, 50, "admin");
  text(b, 70, "12345678901234567890");  // full 20-byte password
  text(b, 90, "10.0.0.7");
  // 0x8025 is 32805. Taken as a signed 16-bit number it would be -32731, so this value shows that
  // the port is read at full width.
  at(b, 108, {0x25, 0x80, 0x00, 0x00});  // port 32805
  at(b, 112, {0x03, 0x00, 0x00, 0x00});  // devtype dtOnvif
  at(b, 116, kGuidWire);
  at(b, 132, {0xef, 0xbe, 0xad, 0xde});  // Rdls
  at(b, 136, {0x04, 0x00});              // nsensor
  at(b, 138, {0x02, 0x00});              // noutput
  at(b, 140, {0x07, 0x00});              // fidx
  at(b, 142, {0x01, 0x00});              // fstate
  at(b, 144, {0x10, 0x00, 0x00, 0x00});  // cammers 16
  return b;
}
}  // namespace

TEST(Records, NatDevInfoFromHandWrittenBytes) {
  tNatDevInfo d = fromBytes<tNatDevInfo>(natDevInfoBytes());
  EXPECT_EQ(fixedText(d.DevName), kName50);
  EXPECT_EQ(fixedText(d.suser), "admin");
  EXPECT_EQ(fixedText(d.spass), "12345678901234567890");
  EXPECT_EQ(fixedText(d.sip), "10.0.0.7");
  EXPECT_EQ(d.port, 32805);
  EXPECT_EQ(d.devtype, dtOnvif);
  EXPECT_EQ(GUIDToString(d.guid), kGuidText);
  EXPECT_EQ(d.Rdls, 0xdeadbeefu);
  EXPECT_EQ(d.nsensor, 4);
  EXPECT_EQ(d.noutput, 2);
  EXPECT_EQ(d.fidx, 7);
  EXPECT_EQ(d.fstate, 1);
  EXPECT_EQ(d.cammers, 16u);
}

// The old name has 32 bytes and the new one 50. The texts after it move by 18 (32 to 50, 52 to 70,
// 72 to 90), but the numbers move by 20 (88 to 108, 124 to 144) to stay aligned. One block copy
// with a fixed shift would therefore misplace fields.
TEST(Records, NatDevInfoOldWidensFieldByField) {
  const std::string name32 = "OLD-456789012345678901234567890Z";  // fills all 32 bytes
  ASSERT_EQ(name32.size(), 32u);
  Bytes o(128, 0);
  text(o, 0, name32);
  text(o, 32, "admin");
  text(o, 52, "12345678901234567890");
  text(o, 72, "10.0.0.7");
  at(o, 88, {0x25, 0x80, 0x00, 0x00});
  at(o, 92, {0x03, 0x00, 0x00, 0x00});
  at(o, 96, kGuidWire);
  at(o, 112, {0xef, 0xbe, 0xad, 0xde});
  at(o, 116, {0x04, 0x00});
  at(o, 118, {0x02, 0x00});
  at(o, 120, {0x07, 0x00});
  at(o, 122, {0x01, 0x00});
  at(o, 124, {0x10, 0x00, 0x00, 0x00});

  tNatDevInfo wide = widenNatDevInfo(fromBytes<tNatDevInfoOld>(o));
  // Same as the new form carrying the 32-character name, zero-padded to 50.
  Bytes expect = natDevInfoBytes();
  // The longer name from the helper has to go first, or its characters 33 to 50 would remain
  // behind the shorter one.
  std::memset(expect.data(), 0, 50);
  text(expect, 0, name32);
  EXPECT_EQ(toBytes(wide), expect);
  // The old name has no terminator and "admin" comes right after it, so the copy must stop at 32
  // bytes.
  EXPECT_EQ(fixedText(wide.DevName), name32);
}

namespace {
Bytes rdNatDevPortBytes() {
  Bytes b(92, 0);
  text(b, 0, kName50);
  // Four one-byte fields at 50 to 53; 54 and 55 stay zero so that the port starts at 56.
  at(b, 50, {DevRDNormal | DevRDAlarm, 1, 0, 1});     // fcapture, fmotion, fBlind, flost
  at(b, 56, {0x0b, 0x00, 0x00, 0x00});                // fport 11
  // Four minimums, four maximums, then four current values, each group in the order brightness,
  // saturation, contrast, hue. All twelve differ, so swapped fields show.
  at(b, 60, {0, 1, 2, 3, 100, 101, 102, 103, 50, 51, 52, 53});
  // 72 + 20 = 92, the end of the record, so only the field's length stops the reader.
  text(b, 72, "34020000001320000011");                // full 20-byte SIP id
  return b;
}

// Shared by the new and the widened form; the name is left to the callers because it differs
// between them.
void expectPortFields(const tRDNatDevPort &p) {
  EXPECT_EQ(p.fcapture, DevRDNormal | DevRDAlarm);
  EXPECT_EQ(p.fmotion, 1);
  EXPECT_EQ(p.fBlind, 0);
  EXPECT_EQ(p.flost, 1);
  EXPECT_EQ(p.fport, 11);
  const tJqimageParam &ip = p.fJqimageParam;
  EXPECT_EQ(ip.fBrightnessMin, 0);
  EXPECT_EQ(ip.fSaturationMin, 1);
  EXPECT_EQ(ip.fContrastMin, 2);
  EXPECT_EQ(ip.fhueMin, 3);
  EXPECT_EQ(ip.fBrightnessMax, 100);
  EXPECT_EQ(ip.fSaturationMax, 101);
  EXPECT_EQ(ip.fContrastMax, 102);
  EXPECT_EQ(ip.fhueMax, 103);
  EXPECT_EQ(ip.fBrightness, 50);
  EXPECT_EQ(ip.fSaturation, 51);
  EXPECT_EQ(ip.fContrast, 52);
  EXPECT_EQ(ip.fhue, 53);
  EXPECT_EQ(fixedText(p.fSipID), "34020000001320000011");
}
}  // namespace

TEST(Records, RDNatDevPortFromHandWrittenBytes) {
  tRDNatDevPort p = fromBytes<tRDNatDevPort>(rdNatDevPortBytes());
  EXPECT_EQ(fixedText(p.fDevName), kName50);
  expectPortFields(p);
}

// The fields after the name move by 18 (32 to 50) or, where alignment adds two bytes, by 20 (36 to
// 56, 52 to 72). The GBK literal is split before 01 because a hex escape takes in all hex digits
// that follow it, so the two digits would become part of the last escape.
TEST(Records, RDNatDevPortOldWidensFieldByField) {
  // A short GBK name ("通道01"): its bytes, then zeros.
  const std::string gbkName = "\xcd\xa8\xb5\xc0" "01";
  Bytes o(72, 0);
  text(o, 0, gbkName);
  at(o, 32, {DevRDNormal | DevRDAlarm, 1, 0, 1});
  at(o, 36, {0x0b, 0x00, 0x00, 0x00});
  at(o, 40, {0, 1, 2, 3, 100, 101, 102, 103, 50, 51, 52, 53});
  text(o, 52, "34020000001320000011");

  tRDNatDevPort p = widenRDNatDevPort(fromBytes<tRDNatDevPortOld>(o));
  // The record keeps the GBK bytes as they are; conversion to UTF-8 happens only when the name is
  // read.
  EXPECT_EQ(fixedToUtf8(p.fDevName), "通道01");
  expectPortFields(p);
  Bytes expect = rdNatDevPortBytes();
  std::memset(expect.data(), 0, 50);
  text(expect, 0, gbkName);
  EXPECT_EQ(toBytes(p), expect);
}

TEST(Records, RDDevSensorFromHandWrittenBytes) {
  Bytes b(108, 0);
  at(b, 0, kGuid2Wire);
  // Six characters take 12 bytes in GBK, against 18 in UTF-8, so the text has to be converted
  // before it is placed in the field.
  text(b, 16, utf8ToGbk("一号报警主机"));
  at(b, 68, {0x0d, 0x00, 0x00, 0x00});  // ftypeid 13
  text(b, 72, "172.16.1.250");
  // 0x0fa0 is 4000, and 0x2580 on the next line is 9600.
  at(b, 88, {0xa0, 0x0f, 0x00, 0x00});  // fport 4000
  at(b, 92, {0x80, 0x25, 0x00, 0x00});  // frate 9600
  at(b, 96, {0x08, 0x00, 0x00, 0x00});  // finput 8
  at(b, 100, {0x04, 0x00, 0x00, 0x00}); // foutput 4
  at(b, 104, {1, 2});                   // fisudp, fcomthread

  tRDDevSensor s = fromBytes<tRDDevSensor>(b);
  EXPECT_EQ(GUIDToString(s.guid), kGuid2Text);
  EXPECT_EQ(fixedToUtf8(s.fname), "一号报警主机");
  EXPECT_EQ(s.ftypeid, 13);
  EXPECT_STREQ(alarmboxName(s.ftypeid), "DS-7400");
  EXPECT_EQ(fixedText(s.fip), "172.16.1.250");
  EXPECT_EQ(s.fport, 4000);
  EXPECT_EQ(s.frate, 9600);
  EXPECT_EQ(s.finput, 8u);
  EXPECT_EQ(s.foutput, 4u);
  EXPECT_EQ(s.fisudp, 1);
  EXPECT_EQ(s.fcomthread, 2);
}

TEST(Records, JQPlayFileinfoFromHandWrittenBytes) {
  Bytes b(1280, 0);
  at(b, 0, {0xe8, 0x03, 0x00, 0x00});                          // fFrameNum 1000
  // Only the fifth byte is set, so a position cut to 32 bits would read 0. The field starts at 8,
  // not 4, because it is eight bytes wide.
  at(b, 8, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});  // fFramePos 2^32
  // The end time is stored before the begin time. As day numbers, 46374.625 is 2026-12-18 15:00
  // and 46375.0 is the midnight after it.
  at(b, 16, {0x00, 0x00, 0x00, 0x00, 0xe0, 0xa4, 0xe6, 0x40}); // fendtime 46375.0
  at(b, 24, {0x00, 0x00, 0x00, 0x00, 0xd4, 0xa4, 0xe6, 0x40}); // fbegintime 46374.625
  at(b, 32, {0x01, 0x00, 0x00, 0x00});                          // fRcdPoint[0]
  // Last of 60 four-byte entries: 32 + 59 * 4 = 268.
  at(b, 268, {0x3c, 0x00, 0x00, 0x00});                         // fRcdPoint[59]
  at(b, 272, {0x05, 0x00});                                     // fport
  at(b, 276, kGuidWire);
  at(b, 296, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}); // fsize 1 MiB
  text(b, 304, "JQFLAG");                                       // all 6 bytes
  at(b, 312, {'E', 0x09});                                      // fdisk, fother
  at(b, 316, {0x2a, 0x00, 0x00, 0x00});                         // ffileindx 42
  at(b, 320, {0x00, 0x00, 0x00, 0x00, 0xd4, 0xa4, 0xe6, 0x40}); // fRcdPointtime[0]
  // Last of 120 doubles: 320 + 119 * 8 = 1272, and eight more bytes give the record's 1280.
  at(b, 1272, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f}); // fRcdPointtime[119] 1.5

  tJQPlayFileinfo f = fromBytes<tJQPlayFileinfo>(b);
  const tJQFileFlag &ff = f.fJQFileFlag;
  EXPECT_EQ(ff.fFrameNum, 1000);
  EXPECT_EQ(ff.fFramePos, int64_t{1} << 32);
  // Exact comparison is fine for these doubles, as eighths of a day have an exact binary form.
  EXPECT_EQ(ff.fendtime, 46375.0);
  EXPECT_EQ(ff.fbegintime, 46374.625);
  EXPECT_EQ(ff.fRcdPoint[0], 1);
  EXPECT_EQ(ff.fRcdPoint[cnRCDPoint - 1], 60);
  EXPECT_EQ(ff.fport, 5);
  EXPECT_EQ(GUIDToString(ff.fguid), kGuidText);
  EXPECT_EQ(ff.fsize, 1048576);
  EXPECT_EQ(fixedText(ff.fJQflag), "JQFLAG");
  EXPECT_EQ(f.fdisk, 'E');
  EXPECT_EQ(f.fother, 9);
  EXPECT_EQ(f.ffileindx, 42u);
  EXPECT_EQ(f.fRcdPointtime[0], 46374.625);
  EXPECT_EQ(f.fRcdPointtime[119], 1.5);
}

TEST(Records, RemoteCtrlFromHandWrittenBytes) {
  Bytes b(68, 0);
  at(b, 0, {DVM_RemoteCtrl, DVM_RemotesensorOutEnable, ndSensorOut, 0x01, 0x01, 0x02});
  at(b, 6, {0x34, 0x12});  // fcmdid 0x1234
  at(b, 8, kGuidWire);     // fcmdguid
  // The middle GUID differs from its neighbours, so a shift by one GUID shows.
  at(b, 24, kGuid2Wire);   // fDevguid
  at(b, 40, kGuidWire);    // fguid
  at(b, 56, {0xfe, 0xff, 0xff, 0xff});  // fport -2
  // With only the top bit set, a signed field would read as negative; the check below expects
  // 0x80000000 unsigned.
  at(b, 60, {0x00, 0x00, 0x00, 0x80});  // fiobase
  at(b, 64, {0x10, 0x27, 0x00, 0x00});  // fHwnd 10000

  tRemoteCtrl r = fromBytes<tRemoteCtrl>(b);
  // Compared with plain numbers although the bytes were written with the named constants, so a
  // changed constant fails here.
  EXPECT_EQ(r.ftype, 82);
  EXPECT_EQ(r.fsubtype, 19);
  EXPECT_EQ(r.fdevtype, 2);
  EXPECT_EQ(r.fdata, 1);
  EXPECT_EQ(r.fneedback, 1);
  EXPECT_EQ(r.frel, 2);
  EXPECT_EQ(r.fcmdid, 0x1234);
  EXPECT_EQ(GUIDToString(r.fcmdguid), kGuidText);
  EXPECT_EQ(GUIDToString(r.fDevguid), kGuid2Text);
  EXPECT_EQ(GUIDToString(r.fguid), kGuidText);
  EXPECT_EQ(r.fport, -2);
  EXPECT_EQ(r.fiobase, 0x80000000u);
  EXPECT_EQ(r.fHwnd, 10000);
  EXPECT_EQ(toBytes(r), b);
}

TEST(Records, SmallerRecordsFromHandWrittenBytes) {
  {
    Bytes b(24, 0);
    at(b, 0, {0x00, 0x04, 0x00, 0x00});                          // fdatalen 1024
    at(b, 4, {ftIFrame, 0x00});
    // 36526.5 is noon on 2000-01-01: the whole part counts days and the half is twelve hours.
    at(b, 8, {0x00, 0x00, 0x00, 0x00, 0xd0, 0xd5, 0xe1, 0x40});  // 36526.5
    at(b, 16, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); // fframepos 256
    tFrameHeader h = fromBytes<tFrameHeader>(b);
    EXPECT_EQ(h.fdatalen, 1024u);
    EXPECT_EQ(h.fdatatype, ftIFrame);
    EXPECT_EQ(h.fdatatime, 36526.5);
    EXPECT_EQ(h.fframepos, 256);
  }
  {
    Bytes b(48, 0);
    at(b, 0, {0x07, 0x00, 0x00, 0x00});
    at(b, 4, kGuid2Wire);
    at(b, 24, {0x00, 0x00, 0x00, 0x00, 0xd0, 0xd5, 0xe1, 0x40});
    // Five values in steps of two bytes, low byte first.
    at(b, 32, {lgdvCam, 0, 0x03, 0x00, DVM_RemoteLostAlarm, 0, lgtyAlarm, 0, DevRDAlarm, 0});
    tJQDevRecord r = fromBytes<tJQDevRecord>(b);
    EXPECT_EQ(r.fID, 7);
    EXPECT_EQ(GUIDToString(r.fguid), kGuid2Text);
    EXPECT_EQ(r.ftime, 36526.5);
    EXPECT_EQ(r.fdevtype, lgdvCam);
    EXPECT_EQ(r.fport, 3);
    EXPECT_EQ(r.fctrltype, DVM_RemoteLostAlarm);
    EXPECT_EQ(r.flogtype, lgtyAlarm);
    // Masked because only the low byte of fdata is meant to carry the alarm flag in this
    // comparison.
    EXPECT_EQ(r.fdata & 0xff, DevRDAlarm);
  }
  {
    Bytes b(48, 0);
    at(b, 0, {0x00, 0x00, 0x00, 0x00, 0xd4, 0xa4, 0xe6, 0x40});
    at(b, 8, {0x00, 0x00, 0x00, 0x00, 0xe0, 0xa4, 0xe6, 0x40});
    at(b, 16, {0x02, 0x00, 0x01, 0x00});
    at(b, 20, kGuidWire);
    // All bits set is -1 in a signed field.
    at(b, 36, {0xff, 0xff, 0xff, 0xff});
    at(b, 40, {0xe8, 0x03, 0x00, 0x00});
    tsearchlog q = fromBytes<tsearchlog>(b);
    EXPECT_EQ(q.fbt, 46374.625);
    EXPECT_EQ(q.fet, 46375.0);
    EXPECT_EQ(q.fdevtype, 2);
    EXPECT_EQ(q.flogtype, 1);
    EXPECT_EQ(GUIDToString(q.fguid), kGuidText);
    EXPECT_EQ(q.fport, -1);
    EXPECT_EQ(q.flogcount, 1000);
  }
  {
    Bytes b(312, 0);
    at(b, 4, kGuidWire);
    text(b, 20, "ch01_20261218.dav");
    // The times start at 280, a multiple of 8 well behind the short file name; everything between
    // stays zero.
    at(b, 280, {0x00, 0x00, 0x00, 0x00, 0xd4, 0xa4, 0xe6, 0x40});
    at(b, 288, {0x00, 0x00, 0x00, 0x00, 0xe0, 0xa4, 0xe6, 0x40});
    at(b, 296, {0x00, 0x00, 0x00, 0x01});  // dwFileSize 16 MiB
    at(b, 300, {0x03, 0x00, 0x00, 0x00});
    at(b, 304, {0x02, 0x00});
    tJQPlayFileinfox x = fromBytes<tJQPlayFileinfox>(b);
    EXPECT_EQ(GUIDToString(x.fguid), kGuidText);
    EXPECT_EQ(fixedText(x.sFileName), "ch01_20261218.dav");
    EXPECT_EQ(x.struStartTime, 46374.625);
    EXPECT_EQ(x.struStopTime, 46375.0);
    EXPECT_EQ(x.dwFileSize, 16777216u);
    EXPECT_EQ(x.dwFileIndex, 3u);
    EXPECT_EQ(x.fport, 2);
  }
  {
    Bytes b(712, 0);
    at(b, 0, {1, 1, 2});
    // One slot is 16 bytes: Id, begin and end take four bytes each, channel and enable two each.
    // 0x0e10 is 3600 and 0x1c20 is 7200.
    at(b, 4, {0x01, 0, 0, 0, 0x10, 0x0e, 0, 0, 0x20, 0x1c, 0, 0, 0x03, 0x00, 0x01, 0x00});
    // Slot 41 starts at 4 + 41 * 16 = 660 and ends at 676, exactly where the name begins. This
    // ties cnWeekSlots to 42.
    at(b, 4 + 41 * 16, {0x2a, 0, 0, 0});  // last slot of the week: Id 42
    text(b, 676, utf8ToGbk("前门"));
    at(b, 708, {0x05, 0, 0, 0});
    tRDSensorIN in = fromBytes<tRDSensorIN>(b);
    EXPECT_EQ(in.enable, 1);
    EXPECT_EQ(in.rayenable, 1);
    EXPECT_EQ(in.Level, 2);
    EXPECT_EQ(in.fweekSchTime[0].Id, 1u);
    EXPECT_EQ(in.fweekSchTime[0].fbegin, 3600u);
    EXPECT_EQ(in.fweekSchTime[0].fend, 7200u);
    EXPECT_EQ(in.fweekSchTime[0].fchannel, 3);
    EXPECT_EQ(in.fweekSchTime[0].fenable, 1);
    EXPECT_EQ(in.fweekSchTime[cnWeekSlots - 1].Id, 42u);
    EXPECT_EQ(fixedToUtf8(in.fname), "前门");
    EXPECT_EQ(in.fport, 5);
  }
  {
    Bytes b(308, 0);
    at(b, 0, {0x01, 0, 0, 0, 0x02, 0, 0, 0});
    text(b, 8, "888888");
    text(b, 28, "pass");
    at(b, 304, {0x09, 0, 0, 0});
    tJQUser u = fromBytes<tJQUser>(b);
    EXPECT_EQ(u.fid, 1);
    EXPECT_EQ(u.fstate, 2);
    EXPECT_EQ(fixedText(u.fname), "888888");
    EXPECT_EQ(fixedText(u.fpass), "pass");
    EXPECT_EQ(u.fGroupID, 9);
  }
  {
    // Three blocks of 676 bytes (4 + 42 * 16) start at 0, 676 and 1352, then a 32 by 32 byte grid
    // starts at 2028: 2028 + 1024 = 3052.
    Bytes b(3052, 0);
    at(b, 676, {1, 3});
    // Skips the four leading bytes of the third block to reach the Id of its first slot.
    at(b, 1352 + 4, {0x07, 0, 0, 0});
    // Row 31, column 31 is 31 * 32 + 31 = 1023, the last byte of the record at 3051.
    at(b, 2028 + 31 * 32 + 31, {1});
    tAlarmRayx a = fromBytes<tAlarmRayx>(b);
    EXPECT_EQ(a.LostRay.enable, 1);
    EXPECT_EQ(a.LostRay.Level, 3);
    EXPECT_EQ(a.blindRay.fweekSchTime[0].Id, 7u);
    EXPECT_EQ(a.fbyDetected[31][31], 1);
  }
}

TEST(Records, CodeTextsAndLimits) {
  EXPECT_STREQ(syslgcodeText(lgStart), "程序启动");
  EXPECT_STREQ(syslgcodeText(lgNodeOfflineRetry), "断线重连");
  EXPECT_STREQ(syslgcodeText(lgPLAYSTOP), "视频回放停止");
  // Codes without a text of their own, negative ones included, get the general hint instead of a
  // null pointer.
  for (int code : {19, 20, 100, 255, -1}) EXPECT_STREQ(syslgcodeText(code), "提示") << code;
  EXPECT_STREQ(syslogDevText(lgdvServer), "服务器");
  EXPECT_STREQ(syslogDevText(lgdvCam), "摄像机");
  EXPECT_STREQ(syslogDevText(lgdvsensor), "外部输入");
  // Device code 3 gets the same text as the server, while log type 3 below gets the general hint,
  // so the two lookups do not share a fallback.
  EXPECT_STREQ(syslogDevText(3), "服务器");
  EXPECT_STREQ(syslogTypeText(lgtyCtrl), "操作");
  EXPECT_STREQ(syslogTypeText(3), "提示");
  EXPECT_STREQ(alarmboxName(0), "W110");
  // Out of range on either side gives an empty string, so the result can be used as text without a
  // null check.
  EXPECT_STREQ(alarmboxName(14), "");
  EXPECT_STREQ(alarmboxName(-1), "");
  EXPECT_EQ(WM_PLayMainX, 9224u);
  EXPECT_EQ(cnMaxSendBufNum, 3 * 1048576);
  EXPECT_EQ(cnSubMaxNetBufNum, 2 * 1048576);
}

TEST(Records, ReadRecordChecksTheBytesReceived) {
  // Ten leading bytes and a 68-byte record make 78, so 10 is the last offset at which a whole
  // record still fits.
  Bytes b(10 + 68, 0);
  at(b, 10, {DVM_login, 0, 0, 0x31});
  tRemoteCtrl r{};
  ASSERT_TRUE(readRecord(b.data(), b.size(), 10, r));
  EXPECT_EQ(r.ftype, DVM_login);
  EXPECT_EQ(r.fdata, DVM_FailedLogin);

  tRemoteCtrl untouched{};
  // A marker value: a refused read must leave the caller's record as it was.
  untouched.ftype = 7;
  // 11 leaves 67 bytes, one too few; 78 leaves none and 79 is past the end. SIZE_MAX + 68 wraps
  // round to 67, so a check that simply adds offset and size would let it through.
  for (size_t off : {size_t{11}, size_t{78}, size_t{79}, SIZE_MAX}) {
    EXPECT_FALSE(readRecord(b.data(), b.size(), off, untouched)) << off;
    EXPECT_EQ(untouched.ftype, 7);
  }
  // With no data at all the read has to fail before it touches the null pointer.
  EXPECT_FALSE(readRecord(nullptr, 0, 0, untouched));

  Bytes out;
  // Appending to an empty buffer gives back the 68 bytes that were read, without the ten in front
  // of them.
  appendRecord(out, r);
  EXPECT_EQ(out, Bytes(b.begin() + 10, b.end()));
}
