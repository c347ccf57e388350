// Operations on an open client database: the settings row, next ids, plain statements, the
// stored preview scenes, errors, and use from several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/clientdb.h"
#include "store_test_support.h"

using namespace morvane;
using namespace storetest;

namespace {

class ClientDbOps : public ::testing::Test {
 protected:
  // Each test gets a new file in its own directory. A fatal failure here makes GoogleTest skip the
  // test body, so the tests can assume an open store.
  void SetUp() override {
    auto r = m_db.Create(dbFile(), m_dir.path().string() + "/");
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  std::string dbFile() const { return m_dir.file("ClientDb.dat"); }

  // Declared before the store so that it is destroyed after it: the database object goes first,
  // then its directory.
  TempDir m_dir;
  tClientDb m_db;
};

// Each number differs from the default of a new file, for example 64 against 30, so an update that
// skipped a column would be noticed. The path mixes an apostrophe with Chinese characters to
// exercise value binding, and 65535 is the top of the 16-bit range.
tclientinfo sampleInfo() {
  tclientinfo info;
  info.fguid = newGUID();
  info.fcapdir = "/home/op/抓图/O'Neil's pics/";
  info.fNatBufSize = 64;
  info.fRealNum = 16;
  info.fPlayNum = 9;
  info.fTrunInterval = 15;
  info.fTrunnum = 6;
  info.fserverport = 65535;
  info.frtspenable = 0;
  info.frtspport = 8554;
  info.falarmsound = 0;
  return info;
}

// Compares the GUID too, so callers that expect the identity to differ must first copy it across.
// A field added to the record has to be added here, or the tests will overlook it.
bool sameSettings(const tclientinfo &a, const tclientinfo &b) {
  return a.fguid == b.fguid && a.fcapdir == b.fcapdir && a.fNatBufSize == b.fNatBufSize &&
         a.fRealNum == b.fRealNum && a.fPlayNum == b.fPlayNum &&
         a.fTrunInterval == b.fTrunInterval && a.fTrunnum == b.fTrunnum &&
         a.fserverport == b.fserverport && a.frtspenable == b.frtspenable &&
         a.frtspport == b.frtspport && a.falarmsound == b.falarmsound;
}

}  // namespace

TEST_F(ClientDbOps, GetsystemReadsTheDefaultsOfANewFile) {
  tclientinfo info;
  auto r = m_db.getsystem(info);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r.value());
  // Reads the identity through the second connection, so this checks the stored braced text as
  // well as the parsed GUID.
  EXPECT_EQ(GUIDToBraced(info.fguid), RawDb(dbFile()).scalar("select fguid from SysTb"));
  EXPECT_FALSE(info.fguid.isNull());
  EXPECT_EQ(info.fcapdir, m_dir.path().string() + "/");
  EXPECT_EQ(info.fNatBufSize, 30);
  EXPECT_EQ(info.fRealNum, 4);
  EXPECT_EQ(info.fPlayNum, 4);
  EXPECT_EQ(info.fTrunInterval, 60);
  EXPECT_EQ(info.fTrunnum, 4);
  EXPECT_EQ(info.fserverport, 16687);
  EXPECT_EQ(info.frtspenable, 1);
  EXPECT_EQ(info.frtspport, 554);
  EXPECT_EQ(info.falarmsound, 1);
}

TEST_F(ClientDbOps, UpdatesystemRoundTripsEverySettingButTheIdentity) {
  tclientinfo original;
  ASSERT_TRUE(m_db.getsystem(original).value());
  tclientinfo changed = sampleInfo();  // carries another GUID, which must not be written
  auto u = m_db.UPdatesystem(changed);
  ASSERT_TRUE(u.ok()) << u.error().text();

  // Read back through a fresh open, so nothing is served from memory.
  m_db.Destroy();
  tClientDb again;
  // The different directory must have no effect on a file that already has its settings row; the
  // comparison below would show it in fcapdir.
  ASSERT_TRUE(again.Create(dbFile(), "/elsewhere/").ok());
  tclientinfo back;
  ASSERT_TRUE(again.getsystem(back).value());
  tclientinfo want = changed;
  // The expected record is the changed one with the identity from before the update, since the
  // update must leave the stored GUID as it was.
  want.fguid = original.fguid;
  EXPECT_TRUE(sameSettings(back, want)) << back.fcapdir;
  EXPECT_EQ(RawDb(dbFile()).scalar("select fcapdir from SysTb"), changed.fcapdir);
}

TEST_F(ClientDbOps, GetsystemWithoutARowLeavesTheRecordAlone) {
  RawDb(dbFile()).exec("delete from SysTb");
  tclientinfo info = sampleInfo();
  tclientinfo copy = info;
  auto r = m_db.getsystem(info);
  ASSERT_TRUE(r.ok());
  // No row is a successful call with the value false, separate from a database error, and the
  // caller's record keeps its contents.
  EXPECT_FALSE(r.value());
  EXPECT_TRUE(sameSettings(info, copy));
}

TEST_F(ClientDbOps, GetsystemKeepsTheLow16BitsAndReadsNullAsZero) {
  RawDb(dbFile()).exec(
      "update SysTb set fRealNum=65537, fserverport=-1, fPlayNum=NULL,"
      " fcapdir=NULL, fguid='garbage'");
  // Starting from non-zero sample values proves that the zeros and empty texts below come from the
  // read. 65537 is 0x10001 and keeps 1, -1 keeps 0xFFFF, and a GUID text that does not parse
  // becomes the null GUID.
  tclientinfo info = sampleInfo();
  ASSERT_TRUE(m_db.getsystem(info).value());
  EXPECT_EQ(info.fRealNum, 1);
  EXPECT_EQ(info.fserverport, 65535);
  EXPECT_EQ(info.fPlayNum, 0);
  EXPECT_EQ(info.fcapdir, "");
  EXPECT_TRUE(info.fguid.isNull());
}

TEST_F(ClientDbOps, GetsystemNamesAMissingColumn) {
  {
    // The inner scope closes this connection before the store reads the rebuilt table, which has
    // ten columns and lacks falarmsound.
    RawDb raw(dbFile());
    raw.exec("drop table SysTb");
    raw.exec(
        "create table SysTb (fguid, fcapdir, fNatBufSize, fRealNum, fPlayNum, fTrunInterval,"
        " fTrunnum, fserverport, frtspenable, frtspport)");
    raw.exec("insert into SysTb values ('x', 'd', 1, 2, 3, 4, 5, 6, 7, 8)");
  }
  tclientinfo info = sampleInfo();
  tclientinfo copy = info;
  auto r = m_db.getsystem(info);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("falarmsound"), std::string::npos) << r.error().text();
  // Ten of the columns could be read, yet none of them may reach the caller's record when one is
  // missing.
  EXPECT_TRUE(sameSettings(info, copy));
}

TEST_F(ClientDbOps, GetMaxIdIsTheLargestIdPlusOne) {
  auto empty = m_db.getMaxID("JQScencs");
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(empty.value(), 1);

  for (int i = 1; i <= 7; ++i) {
    // fId is left out, so SQLite numbers the rows 1 to 7.
    ASSERT_TRUE(m_db.exclsql("insert into JQScencs (fname, fdiv, fport) values (?, ?, ?)",
                             {std::string("s") + std::to_string(i), int64_t{4}, int64_t{0}})
                    .ok());
  }
  ASSERT_TRUE(m_db.exclsql("delete from JQScencs where fId < ?", {int64_t{7}}).ok());
  // One row is left, with id 7. The answer 8 shows that the result follows the largest id and not
  // the row count, which would give 2.
  EXPECT_EQ(m_db.getMaxID("JQScencs").value(), 8);
  EXPECT_EQ(m_db.getMaxID("JQScencsDetil").value(), 1);
  // A new file already holds screen rows up to id 128.
  EXPECT_EQ(m_db.getMaxID("TVWallScreen").value(), 129);
}

TEST_F(ClientDbOps, GetMaxIdRefusesNamesThatAreNotOurTables) {
  for (const char *bad :
       {"JQScencs] ; drop table [SysTb", "jqscencs", "sqlite_master", "", "NoSuchTable"}) {
    // SQLite itself ignores case in table names and would accept "jqscencs", and sqlite_master
    // does exist. Their refusal therefore shows that the name is checked before any SQL is built
    // from it.
    auto r = m_db.getMaxID(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  // A table of ours without fId is SQLite's error, carrying its statement.
  auto r = m_db.getMaxID("SysTb");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, SQLITE_ERROR);
  EXPECT_NE(r.error().message.find("fId"), std::string::npos);
  EXPECT_NE(r.error().statement.find("SysTb"), std::string::npos);
  EXPECT_EQ(RawDb(dbFile()).scalar("select count(*) from SysTb"), "1");
}

TEST_F(ClientDbOps, ExclsqlBindsValuesAsTheyAre) {
  // The quotes, semicolon and comment marks would change the statement if the text were pasted
  // into it; bound as a value it has to come back byte for byte. DbValue{} stands for SQL NULL.
  const std::string name = "Bob's 'scene'; drop table SysTb; -- 场景";
  ASSERT_TRUE(m_db.exclsql("insert into JQScencs (fId, fname, fdiv, fport) values (?, ?, ?, ?)",
                           {int64_t{5}, name, int64_t{9}, DbValue{}})
                  .ok());
  RawDb raw(dbFile());
  EXPECT_EQ(raw.query("select fId, fname, fdiv, fport from JQScencs"),
            (Rows{{"5", name, "9", "<null>"}}));
  EXPECT_EQ(raw.scalar("select count(*) from SysTb"), "1");
}

// One failing call and the SQLite result code it must report; name becomes the suffix of the test
// name.
struct BadStatement {
  const char *name;
  const char *sql;
  DbValues values;
  int code;
};

// GoogleTest finds this through the namespace of BadStatement, so the two must stay in the same
// one. Failure output then shows the short case name.
void PrintTo(const BadStatement &b, std::ostream *os) {
  *os << b.name;
}

class ExclsqlErrors : public ClientDbOps, public ::testing::WithParamInterface<BadStatement> {};

TEST_P(ExclsqlErrors, ReportCodeMessageAndStatementAndRunNothing) {
  std::string before = RawDb(dbFile()).dump();
  // Installed after SetUp has opened the store, so the single line expected below belongs to the
  // failing statement and not to the opening.
  RecordingSink sink;
  auto r = m_db.exclsql(GetParam().sql, GetParam().values);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, GetParam().code) << r.error().text();
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_EQ(r.error().statement, GetParam().sql);
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_NE(sink.lines()[0].find(GetParam().sql), std::string::npos);
  // Compares the whole schema and content, which catches a statement that took partial effect
  // before it failed.
  EXPECT_EQ(RawDb(dbFile()).dump(), before);
  // The store is still usable after an error.
  EXPECT_TRUE(m_db.getMaxID("JQScencs").ok());
}

// For two statements in one string the error must come before the first one runs, otherwise the
// dump would show its delete. The generated names have to be unique and use characters valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExclsqlErrors,
    ::testing::Values(
        BadStatement{"Syntax", "insert into nowhere values (?)", {int64_t{1}}, SQLITE_ERROR},
        BadStatement{
            "TwoStatements", "delete from TVWallScreen; delete from SysTb", {}, SQLITE_MISUSE},
        BadStatement{"TooFewValues", "insert into JQMaps (fname) values (?)", {}, SQLITE_RANGE},
        BadStatement{"TooManyValues",
                     "delete from JQMaps where Id=?",
                     {int64_t{1}, int64_t{2}},
                     SQLITE_RANGE},
        BadStatement{"Constraint",
                     "insert into TVWallScreen (fId, fout) values (?, ?)",
                     {int64_t{1}, int64_t{0}},
                     SQLITE_CONSTRAINT}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ClientDbOps, EveryOperationFailsCleanlyWhenClosed) {
  // After Destroy each call has to return an error result instead of using the closed handle.
  m_db.Destroy();
  EXPECT_FALSE(m_db.isOpen());
  tclientinfo info;
  std::vector<SceneRow> scenes;
  EXPECT_FALSE(m_db.getsystem(info).ok());
  EXPECT_FALSE(m_db.UPdatesystem(info).ok());
  EXPECT_FALSE(m_db.getMaxID("JQScencs").ok());
  EXPECT_FALSE(m_db.exclsql("delete from JQMaps", {}).ok());
  EXPECT_FALSE(m_db.initSences(scenes).ok());
}

TEST_F(ClientDbOps, InitSencesWithoutScenesLeavesTheListAlone) {
  std::vector<SceneRow> list(2);
  list[0].fname = "keep";
  auto r = m_db.initSences(list);
  ASSERT_TRUE(r.ok());
  // As with the settings row, finding nothing is success with the value false, and the two
  // prepared entries stay in place.
  EXPECT_FALSE(r.value());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].fname, "keep");
}

TEST_F(ClientDbOps, InitSencesLoadsScenesInIdOrderWithAtMostTheirCountOfDetails) {
  TGUID g1 = newGUID(), g2 = newGUID();
  {
    RawDb raw(dbFile());
    // Stored out of id order on purpose.
    raw.exec("insert into JQScencs values (9, '夜班', 4, 1)");
    raw.exec("insert into JQScencs values (2, 'Ann''s', 9, 3)");
    raw.exec("insert into JQScencs values (4, NULL, 1, 0)");
    // Scene 2: two rows for three windows, given out of order. Scene 9: three rows, one used.
    raw.exec("insert into JQScencsDetil values (20, 2, 5, '" + GUIDToBraced(g2) + "', 7)");
    // The columns are id, scene id, window, GUID and port. This row was inserted after id 20 but
    // has to come first in the loaded list.
    raw.exec("insert into JQScencsDetil values (11, 2, 0, '" + GUIDToBraced(g1) + "', 1)");
    raw.exec("insert into JQScencsDetil values (12, 9, 0, '" + GUIDToBraced(g2) + "', 2)");
    raw.exec("insert into JQScencsDetil values (13, 9, 1, '" + GUIDToBraced(g1) + "', 3)");
    raw.exec("insert into JQScencsDetil values (14, 9, 2, NULL, 4)");
    raw.exec("insert into JQScencsDetil values (15, 4, 0, NULL, 4)");
  }
  std::vector<SceneRow> list;
  auto r = m_db.initSences(list);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r.value());
  ASSERT_EQ(list.size(), 3u);

  EXPECT_EQ(list[0].fid, 2);
  EXPECT_EQ(list[0].fname, "Ann's");
  EXPECT_EQ(list[0].fdiv, 9);
  EXPECT_EQ(list[0].fport, 3);
  // The list length comes from the scene's fport of 3, not from its fdiv of 9 nor from the two
  // stored rows.
  ASSERT_EQ(list[0].details.size(), 3u);
  EXPECT_EQ(list[0].details[0].fid, 11);
  EXPECT_EQ(list[0].details[0].fScenceid, 2);
  EXPECT_EQ(list[0].details[0].fdivid, 0);
  EXPECT_EQ(list[0].details[0].fguid, g1);
  EXPECT_EQ(list[0].details[0].fport, 1);
  EXPECT_EQ(list[0].details[1].fid, 20);
  EXPECT_EQ(list[0].details[1].fdivid, 5);
  EXPECT_EQ(list[0].details[1].fguid, g2);
  EXPECT_EQ(list[0].details[1].fport, 7);
  EXPECT_EQ(list[0].details[2].fid, 0);  // no row for the third window
  EXPECT_TRUE(list[0].details[2].fguid.isNull());

  EXPECT_EQ(list[1].fid, 4);
  EXPECT_EQ(list[1].fname, "");
  // Scene 4 has a count of 0, so its one stored detail row is ignored; its NULL name reads as an
  // empty text.
  EXPECT_TRUE(list[1].details.empty());

  EXPECT_EQ(list[2].fid, 9);
  EXPECT_EQ(list[2].fname, "夜班");
  // Three rows are stored for this scene but its count is 1, so just the first, id 12, is loaded.
  ASSERT_EQ(list[2].details.size(), 1u);
  EXPECT_EQ(list[2].details[0].fid, 12);
  EXPECT_EQ(list[2].details[0].fguid, g2);
}

TEST_F(ClientDbOps, InitSencesDoesNotTrustAHugeStoredCount) {
  RawDb(dbFile()).exec("insert into JQScencs values (1, 'big', 4, 2000000000)");
  std::vector<SceneRow> list;
  ASSERT_TRUE(m_db.initSences(list).value());
  ASSERT_EQ(list.size(), 1u);
  // The stored number is reported unchanged, while the list built from it stops at
  // cnMaxSceneDetails. Sizing the list by the raw value would ask for two thousand million
  // entries.
  EXPECT_EQ(list[0].fport, 2000000000);
  EXPECT_EQ(list[0].details.size(), static_cast<size_t>(cnMaxSceneDetails));
}

TEST_F(ClientDbOps, SeveralThreadsShareTheStoreSafely) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  // One slot per thread. The thread that raises the failure counter from 0 writes its own slot,
  // and the slots are read after the joins, so no lock is needed.
  std::vector<std::string> firstError(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto fail = [&](const DbError &e) {
          if (failures.fetch_add(1) == 0) firstError[t] = e.text();
        };
        // Each insert carries a text such as "3-17", unique across threads and rounds, so the
        // counts at the end can expose lost or doubled rows.
        if (auto r = m_db.exclsql("insert into JQSysRecord (ftime, fdata) values (?, ?)",
                                  {double(t), "t" + std::to_string(t) + "-" + std::to_string(i)});
            !r)
          fail(r.error());
        if (auto r = m_db.getMaxID("JQScencs"); !r) fail(r.error());
        tclientinfo info;
        if (auto r = m_db.getsystem(info); !r || !r.value()) {
          if (!r)
            fail(r.error());
          else
            failures.fetch_add(1);
        }
        // The threads overwrite each other's value, and which one wins is left open; what matters
        // is that the calls succeed and a single settings row remains.
        info.fRealNum = static_cast<uint16_t>(t);
        if (auto r = m_db.UPdatesystem(info); !r) fail(r.error());
        std::vector<SceneRow> scenes;
        if (auto r = m_db.initSences(scenes); !r) fail(r.error());
      }
    });
  }
  for (auto &th : threads) th.join();
  std::string errors;
  for (auto &e : firstError) errors += e;
  EXPECT_EQ(failures.load(), 0) << errors;
  RawDb raw(dbFile());
  // 8 threads times 60 rounds must leave 480 rows. The distinct count below then rules out a lost
  // row being hidden by a repeated one.
  EXPECT_EQ(raw.scalar("select count(*) from JQSysRecord"), std::to_string(kThreads * kRounds));
  EXPECT_EQ(raw.scalar("select count(distinct fdata) from JQSysRecord"),
            std::to_string(kThreads * kRounds));
  EXPECT_EQ(raw.scalar("select count(*) from SysTb"), "1");
}
