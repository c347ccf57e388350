// The chart and binding files, the picture probe, and loading a map against a device model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "map/mapchart.h"
#include "map/mapload.h"

namespace morvane {
namespace {

// Checks the readers and writers of the chart and binding files, the JPEG size probe, and loadMap,
// which brings the three files of a map together. The first tests hand byte strings straight to
// the parsers, while the MapLoadTest fixture puts files into a temporary folder and loads them
// from there. A malformed chart is refused as a whole, but a bad binding line costs only the
// symbol at its position.
TEST(MapChart, ReadsWhatItWritesAndKeepsOrder) {
  Chart c;
  c.width = 1920;
  c.height = 1200;
  c.symbols = {{SymbolKind::Label, 60, 40, 240, 36, "园区 总图"},
               {SymbolKind::Camera, 120, 200, 48, 48, "大门"},
               {SymbolKind::Input, 700, 640, 40, 40, ""},
               {SymbolKind::Output, 1800, 1000, 40, 40, "继电器1"}};
  const std::string text = writeChart(c);
  // The two header lines are 16 and 18 bytes long with their line feeds, 34 together.
  EXPECT_EQ(text.substr(0, 34), "morvane-chart 1\npicture 1920 1200\n");
  auto back = parseChart(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  // CR LF files read the same
  std::string crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(parseChart(crlf), c);
}

TEST(MapChart, MalformedChartsAreRefusedWhole) {
  std::string err;
  const char *bad[] = {
      "",
      "morvane-chart 2\npicture 10 10\n",
      "morvane-chart 1\npicture 0 10\n",
      "morvane-chart 1\npicture 10 10\ncamera 1 2 3\n",
      "morvane-chart 1\npicture 10 10\ncamera 1 2 3 0 x\n",
      "morvane-chart 1\npicture 10 10\ncamera -1 2 3 4 x\n",
      "morvane-chart 1\npicture 10 10\ndoor 1 2 3 4 x\n",
      "morvane-chart 1\npicture 10 10\ncamera 1 2 3 99999999 x\n",
  };
  for (const char *b : bad) EXPECT_FALSE(parseChart(b, &err)) << b;
  std::string many = "morvane-chart 1\npicture 10 10\n";
  // One symbol more than the limit. The lines have no caption, and the error text checked below
  // shows that the count is what refuses the chart.
  for (int i = 0; i < 10001; ++i) many += "camera 1 1 1 1\n";
  EXPECT_FALSE(parseChart(many, &err));
  EXPECT_EQ(err, "more than 10000 symbols");
  EXPECT_FALSE(parseChart(std::string(cnChartMaxBytes + 1, ' '), &err));
}

TEST(MapDat, LinesAndBadLines) {
  // A line is 32 hex digits of the guid and 6 decimal digits of the number. Upper case gives the
  // same guid. Bad and blank lines keep their place as empty entries, since a line's position
  // decides which symbol it belongs to.
  const auto lines = parseDat(
      "34b3428e46354a4b8d7cda71a71c1702000003\r\n"
      "34B3428E46354A4B8D7CDA71A71C1702000012\n"
      "34b3428e46354a4b8d7cda71a71c170200001\r\n"    // 37 characters
      "34b3428e46354a4b8d7cda71a71c1702x00001\r\n"   // a letter among the digits
      "zzb3428e46354a4b8d7cda71a71c1702000001\r\n"   // no hex
      "\r\n");
  ASSERT_EQ(lines.size(), 6u);
  ASSERT_TRUE(lines[0]);
  EXPECT_EQ(lines[0]->number, 3);
  EXPECT_EQ(bindingKey(*lines[0]), "34b3428e46354a4b8d7cda71a71c1702000003");
  ASSERT_TRUE(lines[1]);
  EXPECT_EQ(lines[1]->number, 12);
  EXPECT_EQ(lines[1]->guid, lines[0]->guid);
  for (size_t i = 2; i < 6; ++i) EXPECT_FALSE(lines[i]) << i;
  // An unbound entry still takes a line of the full 38 characters, so the lines after it keep
  // their positions.
  EXPECT_EQ(writeDat({lines[0], std::nullopt}),
            "34b3428e46354a4b8d7cda71a71c1702000003\r\n" + std::string(38, '0') + "\r\n");
}

TEST(MapPicture, SizeFromTheFrameHeaderAndTheLimit) {
  // SOI, an APP0 of 16 bytes, SOF0 of 1600 x 1000
  std::string j = "\xFF\xD8\xFF\xE0";
  // The explicit length is needed because the bytes contain a zero. The segment length 0x0010
  // counts its own two bytes, which leaves 14 of filler.
  j += std::string("\x00\x10", 2) + std::string(14, 'j');
  // The height comes before the width: 0x03E8 is 1000 and 0x0640 is 1600.
  j += std::string("\xFF\xC0\x00\x11\x08\x03\xE8\x06\x40", 9) + std::string(12, '\0');
  EXPECT_EQ(jpegSize(j), (ImageSize{1600, 1000}));
  EXPECT_FALSE(jpegSize("\xFF\xD8\xFF\xDA"));
  // SOI and APP0 take 20 bytes, so a cut at 24 leaves the frame header's marker and length but not
  // its dimensions.
  EXPECT_FALSE(jpegSize(j.substr(0, 24)));
  EXPECT_FALSE(jpegSize("GIF89a"));
  EXPECT_TRUE(pictureAllowed({8192, 8192}));
  EXPECT_FALSE(pictureAllowed({16384, 8192}));
  EXPECT_FALSE(pictureAllowed({0, 10}));
}

class MapLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("maptest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an earlier run under the same name may have left, so a test for missing files
    // really starts without them.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "ClientToPu");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void put(const std::string &name, const std::string &bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before loadMap reads them.
    std::ofstream(dir / "ClientToPu" / name, std::ios::binary) << bytes;
  }
  std::filesystem::path dir;
};

TEST_F(MapLoadTest, MissingFilesAndShortBindings) {
  MapFolder folder(mapFolderOf(dir.string() + "/"));
  const MapName m{"A", "A"};
  LoadedMap l = loadMap(folder, m, nullptr);
  EXPECT_FALSE(l.hasPicture);
  EXPECT_FALSE(l.hasChart);  // an empty map
  put("A.pf", "morvane-chart 1\npicture 100 100\ncamera 1 1 8 8 a\ncamera 2 2 8 8 b\ncamera 3 3 8 8 c\n");
  l = loadMap(folder, m, nullptr);
  EXPECT_TRUE(l.missingDat);
  EXPECT_TRUE(l.symbols.empty());
  // two lines for three symbols, and an extra line is ignored on another map
  put("A.dat", "34b3428e46354a4b8d7cda71a71c1702000000\r\nbad\r\n");
  l = loadMap(folder, m, nullptr);
  ASSERT_EQ(l.symbols.size(), 3u);
  // Symbols and lines pair by position: the first line binds a, the second is bad and leaves b
  // unbound, and c has no line at all.
  EXPECT_TRUE(l.symbols[0].binding);
  EXPECT_FALSE(l.symbols[1].binding);
  EXPECT_FALSE(l.symbols[2].binding);
  EXPECT_EQ(l.unbound(), 3);  // no model: nothing resolves
  put("A.jpg", "not a picture");
  put("A.pf", "garbage");
  l = loadMap(folder, m, nullptr);
  // The picture counts as present because the file exists; only its size is missing, as the probe
  // finds no JPEG in it.
  EXPECT_TRUE(l.hasPicture);
  EXPECT_FALSE(l.pictureSize);
  EXPECT_FALSE(l.chart);
  EXPECT_EQ(l.faults.size(), 2u);  // picture and chart, each with its status text
}

}  // namespace
}  // namespace morvane
