/*
 * Checks reading, parsing and rewriting of INI files through IniFile, including how a file is
 * found when its name differs in case. Each test runs in its own temporary folder, where put and
 * get handle raw bytes so that line ends and encoding can be compared exactly. Writes are checked
 * twice, in the bytes on disk and through a newly opened IniFile. The lookup tests need a
 * case-sensitive file system, since they tell two spellings of one name apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ini.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/morvane-ini-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }
  void put(const std::string &name, const std::string &text) {
    std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
  }
  std::string get(const std::string &name) {
    std::ifstream in(m_dir + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string m_dir;
};

}  // namespace

TEST_F(IniTest, MissingFileGivesDefaults) {
  IniFile ini(m_dir, "Client.ini");
  EXPECT_FALSE(ini.loaded());
  EXPECT_EQ(ini.readInteger("Client", "nCpuThread", 16), 16);
  EXPECT_EQ(ini.readString("Client", "RecordPath", "x"), "x");
  EXPECT_FALSE(ini.hasKey("Client", "nCpuThread"));
}

// The input begins with a UTF-8 byte order mark and mixes CR LF with bare LF; neither may end up
// in a name or value. Blanks around a bare value are dropped, but quotes protect the blanks inside
// them, and the quotes themselves are removed.
TEST_F(IniTest, NamesAreCaseBlindAndValuesTrimmed) {
  put("Client.ini",
      "\xEF\xBB\xBF; comment\r\n[client]\r\nNCPUTHREAD = 8 \r\nRecordPath=\" /data/rec/ \"\r\n"
      "name=\xE5\xBC\xA0\xE4\xB8\x89\r\n[DLPInfo]\nX=-3\n");
  IniFile ini(m_dir, "client.ini");  // other spelling of the file name too
  ASSERT_TRUE(ini.loaded());
  EXPECT_EQ(ini.readInteger("CLIENT", "nCpuThread", 16), 8);
  EXPECT_EQ(ini.readString("Client", "recordpath", ""), " /data/rec/ ");
  EXPECT_EQ(ini.readString("Client", "name", ""), "\xE5\xBC\xA0\xE4\xB8\x89");  // UTF-8 as is
  EXPECT_EQ(ini.readInteger("dlpinfo", "x", 0), -3);
  // a key of another section is not found
  EXPECT_EQ(ini.readInteger("Client", "X", 7), 7);
}

// The whole value must be one decimal number with at most one sign, otherwise the caller's default
// of 99 comes back. Thus 12a does not become 12, and 99999999999 does not wrap around because it
// exceeds an int. The smallest int is written as a subtraction because 2147483648 does not fit an
// int literal.
TEST_F(IniTest, MalformedIntegersGiveTheDefault) {
  struct Case {
    const char *text;
    int expected;
  } cases[] = {{"12", 12},
               {" +5 ", 5},
               {"-0", 0},
               {"12a", 99},
               {"", 99},
               {"a1", 99},
               {"1 2", 99},
               {"0x10", 99},
               {"--1", 99},
               {"+", 99},
               {"+-1", 99},
               {"99999999999", 99},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483647 - 1}};
  for (const Case &c : cases) {
    IniFile ini;
    ini.loadFromText(std::string("[S]\nk=") + c.text + "\n");
    EXPECT_EQ(ini.readInteger("S", "k", 99), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(IniTest, WriteKeepsOtherLinesAndTheFoundFileName) {
  put("CLIENT.INI",
      "; keep me\r\n[Client]\r\nnCpuThread=4\r\nRecordPath=/old/\r\n\r\n[Other]\r\na=1\r\n");
  IniFile ini(m_dir, "Client.ini");
  ASSERT_TRUE(ini.loaded());
  ASSERT_TRUE(ini.writeString("client", "recordpath", "/new/"));
  ASSERT_TRUE(ini.writeString("Client", "ndiv", "9"));
  ASSERT_TRUE(ini.writeString("ClientLogin", "serverip", "10.0.0.2"));
  // one file per name: the existing file is updated, no second spelling appears
  EXPECT_FALSE(fs::exists(m_dir + "/Client.ini"));
  // A changed key keeps its place and its existing spelling. A new key goes after the last key of
  // its section, before the blank line that separates it from [Other], and a new section goes at
  // the end of the file.
  EXPECT_EQ(get("CLIENT.INI"),
            "; keep me\r\n[Client]\r\nnCpuThread=4\r\nRecordPath=/new/\r\nndiv=9\r\n\r\n[Other]\r\n"
            "a=1\r\n[ClientLogin]\r\nserverip=10.0.0.2\r\n");
  IniFile again(m_dir, "client.ini");
  EXPECT_EQ(again.readString("Client", "RecordPath", ""), "/new/");
  EXPECT_EQ(again.readInteger("Client", "ndiv", 0), 9);
  EXPECT_EQ(again.readInteger("Other", "a", 0), 1);
}

TEST_F(IniTest, WriteCreatesTheFileUnderTheGivenName) {
  IniFile ini(m_dir, "Client.ini");
  ASSERT_TRUE(ini.writeInteger("ClientLogin", "serverport", 16688));
  EXPECT_EQ(get("Client.ini"), "[ClientLogin]\r\nserverport=16688\r\n");
  // No temporary file may remain beside the finished one.
  EXPECT_FALSE(fs::exists(m_dir + "/Client.ini.tmp"));
}

TEST_F(IniTest, UnwritableFolderReportsFailureAndKeepsTheValue) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::create_directory(m_dir + "/ro");
  chmod((m_dir + "/ro").c_str(), 0500);
  IniFile ini(m_dir + "/ro", "Client.ini");
  EXPECT_FALSE(ini.writeString("Client", "RecordPath", "/x/"));
  // The new value stays readable from this object even though the write returned false, so only
  // the return value tells the caller that nothing was saved.
  EXPECT_EQ(ini.readString("Client", "RecordPath", ""), "/x/");
  // Write permission is given back before TearDown removes the tree.
  chmod((m_dir + "/ro").c_str(), 0700);
}

TEST_F(IniTest, CaseBlindLookupPrefersTheExactName) {
  put("client.ini", "[a]\nk=lower\n");
  put("Client.ini", "[a]\nk=exact\n");
  EXPECT_EQ(IniFile(m_dir, "Client.ini").readString("a", "k", ""), "exact");
  // With no match in any case, the result is the folder plus the name as given.
  EXPECT_EQ(resolveCaseBlind(m_dir + "/", "nothere.ini"), m_dir + "/nothere.ini");
}
