/*
 * Checks both text forms of a 16-byte GUID, plain hex and braced, in each direction. A fixed byte
 * pattern pins the exact digits and their order, and freshly made GUIDs then go through both forms
 * and back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/guid.h"

using namespace morvane;

namespace {
// D1=0x01234567, D2=0x89ab, D3=0xcdef, D4=00 11 22 33 44 55 66 77 in wire (little-endian) bytes.
const uint8_t kWire[16] = {0x67, 0x45, 0x23, 0x01, 0xab, 0x89, 0xef, 0xcd,
                           0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// The copy relies on TGUID having the wire layout without padding. On a little-endian host the
// bytes 67 45 23 01 read back as D1 = 0x01234567.
TGUID fromWire() {
  TGUID g;
  std::memcpy(&g, kWire, 16);
  return g;
}
}  // namespace

TEST(Guid, TextFormsOfKnownBytes) {
  TGUID g = fromWire();
  EXPECT_EQ(GUIDToString(g), "0123456789abcdef0011223344556677");
  EXPECT_EQ(GUIDToBraced(g), "{01234567-89AB-CDEF-0011-223344556677}");
}

TEST(Guid, RoundTripsThroughBothForms) {
  for (int i = 0; i < 100; ++i) {
    TGUID g = newGUID();
    TGUID a{}, b{};
    ASSERT_TRUE(selfStringToGUID(GUIDToString(g), a));
    ASSERT_TRUE(bracedToGUID(GUIDToBraced(g), b));
    EXPECT_EQ(a, g);
    EXPECT_EQ(b, g);
    std::string s = GUIDToString(g);
    EXPECT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(Guid, SelfStringToGuidRules) {
  TGUID g = fromWire();
  TGUID before = g;
  EXPECT_FALSE(selfStringToGUID(std::string(31, 'a'), g));
  EXPECT_FALSE(selfStringToGUID(std::string(33, 'a'), g));
  // A refused text must leave the target as it was, so callers keep their old value.
  EXPECT_EQ(g, before);
  // upper case reads like lower case; 'z' is a zero nibble
  ASSERT_TRUE(selfStringToGUID("0123456789ABCDEF00112233445566z7", g));
  EXPECT_EQ(g.D1, 0x01234567u);
  EXPECT_EQ(g.D3, 0xcdef);
  EXPECT_EQ(g.D4[7], 0x07);
}

TEST(Guid, BracedRejectsWrongDigitCount) {
  TGUID g = fromWire(), before = g;
  EXPECT_FALSE(bracedToGUID("{01234567-89AB-CDEF-0011-2233445566}", g));
  // This text has the full length but only 31 hex digits. The braced parser refuses the G, while
  // the plain parser reads a stray letter as zero.
  EXPECT_FALSE(bracedToGUID("{01234567-89AB-CDEF-0011-22334455667G}", g));
  EXPECT_EQ(g, before);
}
