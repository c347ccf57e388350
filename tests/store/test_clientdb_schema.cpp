// The client database file: tables and first rows of a new file, the upgrade of older files,
// and what an open of a bad file reports.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "store/clientdb.h"
#include "store_test_support.h"
#include "test_support/golden.h"

using namespace morvane;
using namespace storetest;

namespace {

struct ExpectedTable {
  std::string name;
  std::vector<std::string> decls;  // as declared, in column order, upgrades included
};

// A new file, table by table in creation order, as tests/ref/clientdb-schema.sql lists it:
// "-- " comment lines, then per table a line "CREATE TABLE [name] (", one declaration per line
// indented by two spaces (the separating comma after it is not part of it) and a line ");".
std::vector<ExpectedTable> expectedTables() {
  // "CREATE TABLE [SysTb] (" has 22 characters; without the 14 of kOpen and the 3 of kClose, the 5
  // of the name remain.
  static const std::string kOpen = "CREATE TABLE [", kClose = "] (";
  std::vector<ExpectedTable> tables;
  std::istringstream in(morvane::test::readRef("clientdb-schema.sql"));
  std::string line;
  bool inTable = false;
  for (int n = 1; std::getline(in, line); ++n) {
    // Comment lines are accepted only between tables. Inside a table they fall through to the
    // failure branch, as a blank line does anywhere.
    if (!inTable && line.rfind("-- ", 0) == 0) continue;
    // The size test comes first so that the subtraction in compare() cannot wrap around. Being
    // strict, it also refuses an empty name: "CREATE TABLE [] (" has exactly 14 + 3 characters.
    if (!inTable && line.size() > kOpen.size() + kClose.size() && line.rfind(kOpen, 0) == 0 &&
        line.compare(line.size() - kClose.size(), kClose.size(), kClose) == 0) {
      tables.push_back({line.substr(kOpen.size(), line.size() - kOpen.size() - kClose.size()), {}});
      inTable = true;
    } else if (inTable && line == ");") {
      inTable = false;
    } else if (inTable && line.size() > 2 && line.rfind("  ", 0) == 0) {
      std::string decl = line.substr(2);
      // back() is valid here because the branch requires more than the two indenting spaces. Only
      // the separating comma goes; the parentheses of a type such as VARCHAR (15) stay.
      if (decl.back() == ',') decl.pop_back();
      tables.back().decls.push_back(decl);
    } else {
      // ADD_FAILURE does not end the function, so one run reports every line that cannot be read,
      // each with its number counted from 1.
      ADD_FAILURE() << "clientdb-schema.sql line " << n << " is not understood: " << line;
    }
  }
  // Without this check, a reference cut off in the middle of a table would pass for one with a
  // shorter last table.
  if (inTable) ADD_FAILURE() << "clientdb-schema.sql ends inside " << tables.back().name;
  return tables;
}

// "[name] TYPE [PRIMARY KEY|UNIQUE]" -> name|TYPE|pk as pragma table_info shows them.
std::string columnInfo(const std::string &decl) {
  // The declaration must begin with '[' and contain ']'. "[fId] INTEGER PRIMARY KEY" becomes
  // "fId|INTEGER|1", and a column without a type, "[F]", becomes "F||0".
  size_t close = decl.find(']');
  std::string name = decl.substr(1, close - 1);
  std::string type = decl.substr(close + 1);
  while (!type.empty() && type.front() == ' ') type.erase(0, 1);
  bool pk = false;
  // Each tail is tried once, in this order, so a declaration may carry either one. UNIQUE is cut
  // off without a trace because table_info does not report it; the tests look for it in the index
  // list and in the SQL text.
  for (std::string tail : {" PRIMARY KEY", " UNIQUE"}) {
    if (type.size() >= tail.size() &&
        type.compare(type.size() - tail.size(), tail.size(), tail) == 0) {
      pk = pk || tail == " PRIMARY KEY";
      type.erase(type.size() - tail.size());
    }
  }
  return name + "|" + type + "|" + (pk ? "1" : "0");
}

// googletest builds a new fixture for each test, so every test starts with its own folder and no
// database file in it. Tests that need an older file write it with RawDb before the first open.
class ClientDbFile : public ::testing::Test {
 protected:
  std::string dbFile() const { return m_dir.file("ClientDb.dat"); }
  // The trailing slash matters: the tests compare this string character by character with the
  // folder stored in SysTb.
  std::string runDir() const { return m_dir.path().string() + "/"; }

  DbResult<void> open(tClientDb &db) { return db.Create(dbFile(), runDir()); }
  // The database object lives only inside this helper, so a RawDb opened afterwards sees the
  // finished file. The ASSERT leaves just the helper, not the calling test, and needs the void
  // return type.
  void openAndClose() {
    tClientDb db;
    auto r = open(db);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }

  TempDir m_dir;
};

}  // namespace

TEST_F(ClientDbFile, NewFileHoldsExactlyTheDeclaredTablesInOrder) {
  const std::vector<ExpectedTable> expected = expectedTables();
  openAndClose();
  RawDb raw(dbFile());
  // Ordering by rowid gives the order in which the tables were entered in the schema, which is
  // what the reference file lists.
  Rows tables = raw.query("select name, sql from sqlite_master where type='table' order by rowid");
  // This has to be fatal because the loop below indexes both lists with the same i.
  ASSERT_EQ(tables.size(), expected.size());
  EXPECT_EQ(raw.scalar("select count(*) from sqlite_master where type in ('view','trigger')"), "0");
  for (size_t i = 0; i < expected.size(); ++i) {
    const ExpectedTable &want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(tables[i][0], want.name);

    // The pk value is the column's position within the primary key, so a key of one column shows
    // as 1, the same digit that columnInfo() writes.
    Rows cols = raw.query("select name, type, pk from pragma_table_info('" + want.name + "')");
    std::vector<std::string> got, exp;
    for (auto &c : cols) got.push_back(c[0] + "|" + c[1] + "|" + c[2]);
    for (auto &d : want.decls) exp.push_back(columnInfo(d));
    EXPECT_EQ(got, exp);

    // Every declaration appears in the stored definition as written, in column order.
    const std::string &sql = tables[i][1];
    // The search resumes behind the previous match, so a declaration that exists but stands too
    // early is not found. After a miss the position stays put, and the remaining declarations are
    // still checked.
    size_t at = 0;
    for (const std::string &d : want.decls) {
      size_t p = sql.find(d, at);
      EXPECT_NE(p, std::string::npos) << d << " in " << sql;
      if (p != std::string::npos) at = p + d.size();
    }
  }
  // The display order of cells is unique.
  EXPECT_EQ(raw.scalar("select count(*) from pragma_index_list('JQCell') where \"unique\"=1"), "1");
}

TEST_F(ClientDbFile, NewFileGetsItsFirstRows) {
  openAndClose();
  RawDb raw(dbFile());
  Rows sys = raw.query("select * from SysTb");
  ASSERT_EQ(sys.size(), 1u);
  // regex_match has to cover the whole value: braces, upper-case hex digits and hyphens, with
  // nothing before or after.
  EXPECT_TRUE(std::regex_match(
      sys[0][0], std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
      << sys[0][0];
  EXPECT_EQ(sys[0][1], runDir());
  // The first two columns, the identity and the folder, were checked above; the nine numeric
  // settings follow from index 2.
  std::vector<std::string> numbers(sys[0].begin() + 2, sys[0].end());
  EXPECT_EQ(numbers,
            (std::vector<std::string>{"30", "4", "4", "60", "4", "16687", "1", "554", "1"}));
  // RawDb returns every value as text, so the comparison above cannot tell 30 from '30'. typeof
  // shows that a number was stored.
  EXPECT_EQ(raw.scalar("select typeof(fNatBufSize) from SysTb"), "integer");

  EXPECT_EQ(raw.query("select frow, frol from TVWall"), (Rows{{"<null>", "0"}}));

  Rows screens = raw.query("select fId, fout from TVWallScreen order by fId");
  ASSERT_EQ(screens.size(), 128u);
  // Ids count from 1 while i counts from 0, so the rows run from {1, -1} to {128, -1}.
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(screens[i], (std::vector<std::string>{std::to_string(i + 1), "-1"}));
  }
  Rows links = raw.query("select fId, fout, fsur from TVWallOutputLinkSur order by fId");
  ASSERT_EQ(links.size(), 128u);
  // Here fout is the zero-based partner of fId: row 1 holds 0 and row 128 holds 127.
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(links[i],
              (std::vector<std::string>{std::to_string(i + 1), std::to_string(i), "<null>"}));
  }
  for (const auto &t : expectedTables()) {
    // The prefix test passes over all tables whose names begin with TVWall, so TVWallOutputLinkdev
    // gets its own count after the loop.
    if (t.name == "SysTb" || t.name.rfind("TVWall", 0) == 0) continue;
    if (t.name == "TVWallOutputLinkdev") continue;
    EXPECT_EQ(raw.scalar("select count(*) from [" + t.name + "]"), "0") << t.name;
  }
  EXPECT_EQ(raw.scalar("select count(*) from TVWallOutputLinkdev"), "0");
}

TEST_F(ClientDbFile, TwoInstallationsGetDifferentIdentities) {
  openAndClose();
  TempDir other;
  {
    tClientDb db;
    ASSERT_TRUE(db.Create(other.file("ClientDb.dat"), other.path().string()).ok());
  }
  // The identity is made when the file is created, so two files filled by the same code must still
  // differ in fguid.
  EXPECT_NE(RawDb(dbFile()).scalar("select fguid from SysTb"),
            RawDb(other.file("ClientDb.dat")).scalar("select fguid from SysTb"));
}

TEST_F(ClientDbFile, SecondOpenChangesNothing) {
  openAndClose();
  std::string before = RawDb(dbFile()).dump();
  // The dump compares contents, the bytes compare the file itself. Together they show that an open
  // of a current file writes nothing, not even the same values again.
  std::string bytes = fileBytes(dbFile());
  openAndClose();
  EXPECT_EQ(RawDb(dbFile()).dump(), before);
  EXPECT_EQ(fileBytes(dbFile()), bytes);
}

TEST_F(ClientDbFile, ExistingTablesKeepTheirRows) {
  {
    RawDb raw(dbFile());
    raw.exec(
        "create table SysTb (fguid, fcapdir, fNatBufSize, fRealNum, fPlayNum, fTrunInterval,"
        " fTrunnum, fserverport, frtspenable, frtspport, falarmSound)");
    // The 9 for fRealNum is not among the numbers of a new file's row, so finding it later means
    // that this row survived.
    raw.exec(
        "insert into SysTb values ('{00000000-0000-0000-0000-000000000001}', 'd', "
        "1,9,1,1,1,1,1,1,0)");
    // SQLite ignores case in table names, so the check for existing tables must do so too;
    // creating TVWallScreen beside this table would fail.
    raw.exec("create table tvwallscreen (fId INTEGER PRIMARY KEY, fout INTEGER)");  // other case
    raw.exec("insert into tvwallscreen values (1, 5), (2, 6)");
    // This table exists but has no rows, which separates "table is missing" from "table is empty".
    raw.exec("create table TVWall (frow INTEGER, frol INTEGER)");
  }
  openAndClose();
  RawDb raw(dbFile());
  EXPECT_EQ(raw.query("select fguid, fRealNum from SysTb"),
            (Rows{{"{00000000-0000-0000-0000-000000000001}", "9"}}));
  EXPECT_EQ(raw.query("select fId, fout from TVWallScreen"), (Rows{{"1", "5"}, {"2", "6"}}));
  // First rows go only into tables that this open created. The empty TVWall therefore stays empty,
  // while the missing TVWallOutputLinkSur is created with its 128 rows.
  EXPECT_EQ(raw.scalar("select count(*) from TVWall"), "0");
  EXPECT_EQ(raw.scalar("select count(*) from TVWallOutputLinkSur"), "128");
  // Three tables were there before and 23 were added, which gives the same total as for an empty
  // file.
  EXPECT_EQ(raw.scalar("select count(*) from sqlite_master where type='table'"), "26");
}

TEST_F(ClientDbFile, OldDeviceTablesGetTheirLaterColumnsAppended) {
  {
    RawDb raw(dbFile());
    raw.exec(
        "Create  TABLE MAIN.[JQDev]([Id] INTEGER PRIMARY KEY,[ip] VARCHAR (15),[port] INTEGER,"
        "[guid] VARCHAR (38),[user] VARCHAR (20),[pass] VARCHAR (20),[devtype] INTEGER,"
        "[name] VARCHAR (50),[RDls] INTEGER,[F])");
    // A row has to exist before the upgrade to show what the appended columns hold for old data.
    raw.exec("insert into JQDev (ip, port, name) values ('10.0.0.1', 37777, 'gate')");
    raw.exec(
        "Create  TABLE MAIN.[JQIDTOSIPID]([Id] INTEGER PRIMARY KEY,[name] VARCHAR (200),"
        "[JQID] VARCHAR (50),[SIPID] VARCHAR (50))");
    raw.exec("insert into JQIDTOSIPID (name) values ('p1')");
    raw.exec(
        "Create  TABLE MAIN.[JQRDNatDevPort]([Id] INTEGER PRIMARY KEY,[DevName] VARCHAR (50),"
        "[fcapture] INTEGER,[fmotion] INTEGER,[fBlind] INTEGER,[flost] INTEGER,[fport] INTEGER,"
        "[fSipID] VARCHAR (38),[fparentguid] VARCHAR (38))");
  }
  openAndClose();
  RawDb raw(dbFile());
  auto names = [&](const std::string &t) {
    std::vector<std::string> out;
    // Name and type are joined by a space, so the untyped column F comes out as "F " with the
    // space at its end.
    for (auto &r : raw.query("select name || ' ' || type from pragma_table_info('" + t + "')"))
      out.push_back(r[0]);
    return out;
  };
  EXPECT_EQ(names("JQDev"), (std::vector<std::string>{
                                "Id INTEGER", "ip VARCHAR (15)", "port INTEGER",
                                "guid VARCHAR (38)", "user VARCHAR (20)", "pass VARCHAR (20)",
                                "devtype INTEGER", "name VARCHAR (50)", "RDls INTEGER", "F ",
                                "jqWallID INTEGER", "jqwndID INTEGER", "jqsubwndID INTEGER"}));
  // Old values are untouched, and the appended columns read as NULL in rows written before the
  // upgrade.
  EXPECT_EQ(raw.query("select ip, port, name, jqWallID, jqwndID, jqsubwndID from JQDev"),
            (Rows{{"10.0.0.1", "37777", "gate", "<null>", "<null>", "<null>"}}));
  std::vector<std::string> sip = names("JQIDTOSIPID");
  // The first four columns are the old ones; only what follows them was added by the upgrade.
  EXPECT_EQ(std::vector<std::string>(sip.begin() + 4, sip.end()),
            (std::vector<std::string>{"Stake VARCHAR (20)", "pointx VARCHAR (20)",
                                      "pointy VARCHAR (20)"}));
  EXPECT_EQ(raw.query("select name, Stake from JQIDTOSIPID"), (Rows{{"p1", "<null>"}}));
  EXPECT_EQ(names("JQRDNatDevPort").back(), "fNvsguid VARCHAR (38)");

  // The upgraded file is now current: another start leaves it alone.
  std::string before = raw.dump();
  openAndClose();
  EXPECT_EQ(raw.dump(), before);
}

TEST_F(ClientDbFile, ColumnTestIsASubstringTestOnTheStoredDefinition) {
  {
    RawDb raw(dbFile());
    // "jqWallID" occurs inside another column's name and "JQWNDID" differs only in case: both
    // count as present. Only jqsubwndID is really missing.
    raw.exec(
        "Create  TABLE MAIN.[JQDev]([Id] INTEGER PRIMARY KEY,[oldjqWallIDx] INTEGER,"
        "[JQWNDID] INTEGER)");
  }
  openAndClose();
  RawDb raw(dbFile());
  Rows cols = raw.query("select name from pragma_table_info('JQDev')");
  // Only one column is appended. Treating JQWNDID as missing would not work either, since SQLite
  // ignores case in column names and would refuse jqwndID as a duplicate.
  EXPECT_EQ(cols, (Rows{{"Id"}, {"oldjqWallIDx"}, {"JQWNDID"}, {"jqsubwndID"}}));
}

TEST_F(ClientDbFile, OldCellTableIsRebuiltKeepingEveryCell) {
  {
    RawDb raw(dbFile());
    raw.exec(
        "Create  TABLE MAIN.[JQCell]([fId] INTEGER PRIMARY KEY,[fCellID] char (38),"
        "[fparentid] INTEGER)");
    // The rows cover what a copy could damage: text outside ASCII, a quote, a NULL, and ids with
    // gaps.
    raw.exec("insert into JQCell values (3, '东门', 0), (7, 'north''s gate', 3), (10, NULL, 7)");
  }
  openAndClose();
  RawDb raw(dbFile());
  // The new fIndex takes its value from fId, here 3, 7 and 10 and not 1, 2 and 3. As ids are
  // unique, the copied rows satisfy the UNIQUE rule at once.
  EXPECT_EQ(
      raw.query("select fId, fCellID, fparentid, fIndex from JQCell order by fId"),
      (Rows{
          {"3", "东门", "0", "3"}, {"7", "north's gate", "3", "7"}, {"10", "<null>", "7", "10"}}));
  EXPECT_EQ(raw.query("select name from pragma_table_info('JQCell')"),
            (Rows{{"fId"}, {"fCellID"}, {"fparentid"}, {"fIndex"}}));
  // In LIKE the underscore stands for any one character, so this covers every name with "Temp" and
  // at least one more character.
  EXPECT_EQ(raw.scalar("select count(*) from sqlite_master where name like 'Temp_%'"), "0");
  // An INTEGER PRIMARY KEY is the rowid itself and has no index of its own, so the one unique
  // index belongs to the constraint on the display order.
  EXPECT_EQ(raw.scalar("select count(*) from pragma_index_list('JQCell') where \"unique\"=1"), "1");

  std::string before = raw.dump();
  openAndClose();
  EXPECT_EQ(raw.dump(), before);
}

// A failure anywhere inside the cell rebuild leaves the old table exactly as it was.
struct RebuildFault {
  // It becomes the last part of the test name, so it must be unique within the suite and made of
  // characters that googletest allows there.
  const char *name;
  const char *setup;        // run on the old file before the open
  const char *failingStep;  // start of the statement that must fail
};

// googletest finds this overload through the argument's namespace, so it has to stay in the same
// one as RebuildFault. Without it, a failing case would be printed as raw bytes.
void PrintTo(const RebuildFault &f, std::ostream *os) {
  *os << f.name;
}

class CellRebuildFailure : public ClientDbFile,
                           public ::testing::WithParamInterface<RebuildFault> {};

TEST_P(CellRebuildFailure, RollsBackAndReportsTheStatement) {
  std::string oldSql;
  {
    RawDb raw(dbFile());
    raw.exec(
        "Create  TABLE MAIN.[JQCell]([fId] INTEGER PRIMARY KEY,[fCellID] char (38),"
        "[fparentid] INTEGER)");
    raw.exec("insert into JQCell values (1, 'a', 0), (2, 'b', 1)");
    raw.exec(GetParam().setup);
    // Read after the setup has run, so the later comparison covers only what the open itself does
    // to the definition.
    oldSql = raw.scalar("select sql from sqlite_master where name='JQCell'");
  }
  // The sink has to exist before the open so that it receives the line logged for the failure.
  RecordingSink sink;
  tClientDb db;
  auto r = open(db);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(db.isOpen());
  // rfind with position 0 tests for a prefix: the error must carry the failing statement itself,
  // not a later one such as the rollback.
  EXPECT_EQ(r.error().statement.rfind(GetParam().failingStep, 0), 0u) << r.error().statement;
  EXPECT_FALSE(r.error().message.empty());
  ASSERT_FALSE(sink.lines().empty());
  EXPECT_NE(sink.lines().back().find(GetParam().failingStep), std::string::npos);

  RawDb raw(dbFile());
  EXPECT_EQ(raw.scalar("select sql from sqlite_master where name='JQCell'"), oldSql);
  EXPECT_EQ(raw.query("select * from JQCell order by fId"),
            (Rows{{"1", "a", "0"}, {"2", "b", "1"}}));
  // The tables checked before the cell table were made and stay.
  EXPECT_EQ(raw.scalar("select count(*) from SysTb"), "1");
  // The open works table by table and stops at the first failure: JQMaps comes before the cell
  // table and exists, JQCellCam comes after it and was not reached. Only the rebuild is undone,
  // not the whole open.
  EXPECT_EQ(raw.scalar("select count(*) from sqlite_master where name='JQMaps'"), "1");
  EXPECT_EQ(raw.scalar("select count(*) from sqlite_master where name='JQCellCam'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Faults, CellRebuildFailure,
                         ::testing::Values(
                             // the first statement fails: the work table name is taken
                             RebuildFault{"NameTaken", "create table Temp_181489449 (x)",
                                          "Create  TABLE MAIN.[Temp_181489449]"},
                             // the last statement fails after the old table was dropped: a view
                             // that no longer resolves stops the rename
                             RebuildFault{"RenameRefused",
                                          "create view cellview as select nosuch from JQCell",
                                          "Alter Table MAIN.[Temp_181489449] Rename To [JQCell]"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ClientDbFile, FileThatIsNoDatabaseIsReportedWithItsName) {
  {
    std::ofstream out(dbFile(), std::ios::binary);
    // 64 lines of 46 bytes make 2944 bytes, well beyond the 100-byte header by which SQLite
    // recognises its files. A file of zero length would count as a new database.
    for (int i = 0; i < 64; ++i) out << "this is a text file and not a database at all\n";
  }
  std::string bytes = fileBytes(dbFile());
  RecordingSink sink;
  tClientDb db;
  auto r = open(db);
  ASSERT_FALSE(r.ok());
  // SQLite reads the file only when it is first used, so this code can come from the first
  // statement and not from opening the connection.
  EXPECT_EQ(r.error().code, SQLITE_NOTADB);
  EXPECT_NE(r.error().message.find(dbFile()), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("file is not a database"), std::string::npos);
  EXPECT_FALSE(db.isOpen());
  ASSERT_FALSE(sink.lines().empty());
  EXPECT_NE(sink.lines().back().find(dbFile()), std::string::npos);
  // A file that is refused must be left byte for byte as it was, since it may be something else
  // the user needs.
  EXPECT_EQ(fileBytes(dbFile()), bytes);
}

TEST_F(ClientDbFile, MissingFileIsCreatedButMissingFolderIsAnError) {
  ASSERT_FALSE(std::filesystem::exists(dbFile()));
  openAndClose();
  EXPECT_TRUE(std::filesystem::exists(dbFile()));

  tClientDb db;
  // SQLite creates a missing file but no folders, so this path cannot be opened.
  std::string nowhere = m_dir.file("no/such/folder/ClientDb.dat");
  auto r = db.Create(nowhere, runDir());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, SQLITE_CANTOPEN);
  EXPECT_NE(r.error().message.find(nowhere), std::string::npos);
}

TEST_F(ClientDbFile, EmptyFileIsANewDatabase) {
  { std::ofstream out(dbFile(), std::ios::binary); }
  openAndClose();
  // SQLite treats a file of zero length as an empty database, so it gets the full set of tables,
  // just as a missing file does.
  EXPECT_EQ(RawDb(dbFile()).scalar("select count(*) from sqlite_master where type='table'"), "26");
}

TEST_F(ClientDbFile, WithoutARunDirectoryTheFilesFolderIsUsed) {
  {
    tClientDb db;
    ASSERT_TRUE(db.Create(dbFile()).ok());
  }
  // The folder is derived from the file's path and must end in a slash, the same form a caller
  // would pass.
  EXPECT_EQ(RawDb(dbFile()).scalar("select fcapdir from SysTb"), runDir());
}

TEST_F(ClientDbFile, RunDirectoryWithApostropheIsStoredUnchanged) {
  TempDir base;
  // Pasted into a quoted SQL literal, this name would end the literal at its first apostrophe. The
  // folder must be stored as plain data, whatever characters it holds.
  std::filesystem::path odd = base.path() / "O'Brien's \"cams\"; drop table SysTb; --";
  std::filesystem::create_directories(odd);
  std::string dir = odd.string() + "/";
  {
    tClientDb db;
    auto r = db.Create((odd / "ClientDb.dat").string(), dir);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  EXPECT_EQ(RawDb((odd / "ClientDb.dat").string()).scalar("select fcapdir from SysTb"), dir);
}
