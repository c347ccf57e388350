/*
 * Holds the catalogue of tables that make up the client database and turns an entry into the
 * statement that creates it. The column lists are string views over literals, so entries can be
 * handed out by reference without copying or freeing text. Tables of equal shape copy a shared
 * list, which must therefore be defined above kTables in this file. The vectors are filled during
 * static initialisation, so initialisers of globals elsewhere must not rely on them. Nothing here
 * touches SQLite.
 */
#include "store/clientdbschema.h"

#include <algorithm>

namespace morvane {

namespace {

// The scene tables share their shapes with the TV-scene tables.
const std::vector<std::string_view> kSceneColumns{
    "[fId] INTEGER PRIMARY KEY", "[fname] VARCHAR (50)", "[fdiv] INTEGER", "[fport] INTEGER"};
// fScenceid holds the fId of the owning scene row. No foreign key is declared, so whoever deletes
// a scene must delete its detail rows too. The 38 characters of fguid fit a braced GUID: 32 hex
// digits, 4 dashes and 2 braces.
const std::vector<std::string_view> kSceneDetailColumns{"[fId] INTEGER PRIMARY KEY",
                                                        "[fScenceid] INTEGER", "[fdivId] INTEGER",
                                                        "[fguid] VARCHAR (38)", "[fport] INTEGER"};
// Used by both SIP id tables, so a change here alters the two together. The key is Id, not fId, so
// these tables don't meet getMaxID's precondition.
const std::vector<std::string_view> kSipIdColumns{"[Id] INTEGER PRIMARY KEY",
                                                  "[name] VARCHAR (200)", "[JQID] VARCHAR (50)",
                                                  "[SIPID] VARCHAR (50)"};

// The order is the order of the schema check. The array size is fixed by cnClientDbTables: an
// extra entry fails to compile, but a missing one leaves an empty name at the end without any
// error, so change the count together with the list. An entry shapes only newly created tables, as
// the text is used for CREATE. SQLite accepts a column without a type, such as [F], and does not
// enforce VARCHAR lengths.
const std::array<ClientDbTableDecl, cnClientDbTables> kTables{{
    {"SysTb",
     {"[fguid] VARCHAR (38)", "[fcapdir] VARCHAR (50)", "[fNatBufSize] INTEGER",
      "[fRealNum] INTEGER", "[fPlayNum] INTEGER", "[fTrunInterval] INTEGER", "[fTrunnum] INTEGER",
      "[fserverport] INTEGER", "[frtspenable] INTEGER", "[frtspport] INTEGER",
      "[falarmSound] INTEGER"}},
    {"JQDev",
     {"[Id] INTEGER PRIMARY KEY", "[ip] VARCHAR (15)", "[port] INTEGER", "[guid] VARCHAR (38)",
      "[user] VARCHAR (20)", "[pass] VARCHAR (20)", "[devtype] INTEGER", "[name] VARCHAR (50)",
      "[RDls] INTEGER", "[jqWallID] INTEGER", "[jqwndID] INTEGER", "[jqsubwndID] INTEGER", "[F]"}},
    {"JQIDTOSIPID", kSipIdColumns},
    {"CHECKJQIDTOSIPID", kSipIdColumns},
    {"TVWallOutputLinkdev",
     {"[Id] INTEGER PRIMARY KEY", "[outID]INTEGER", "[IP] VARCHAR (50)", "[port] INTEGER",
      "[jqWallID] INTEGER", "[wndID] INTEGER", "[subwndID] INTEGER"}},
    {"JQSysRecord", {"[Id] INTEGER PRIMARY KEY", "[ftime] datetime", "[fdata] TEXT"}},
    {"JQUserGroup",
     {"[Id] INTEGER PRIMARY KEY", "[fname] VARCHAR (50)", "[fNote] VARCHAR (256)",
      "[fright] VARCHAR (256)"}},
    {"JQUser",
     {"[Id] INTEGER PRIMARY KEY", "[fname] VARCHAR (20)", "[fpass] VARCHAR (20)",
      "[fNote] VARCHAR (256)", "[fGroupID] INTEGER"}},
    {"JQMaps", {"[Id] INTEGER PRIMARY KEY", "[fname] VARCHAR (50)"}},
    {"JQCell",
     {"[fId] INTEGER PRIMARY KEY", "[fCellID] char (38)", "[fparentid] INTEGER",
      "[fIndex] INTEGER UNIQUE"}},
    {"JQCellCam",
     {"[fId] INTEGER PRIMARY KEY", "[fCellID] INTEGER", "[fguid] VARCHAR (38)", "[fport] INTEGER"}},
    {"JQDevPort",
     {"[Id] INTEGER PRIMARY KEY", "[port] INTEGER", "[guid] VARCHAR (38)", "[fname] VARCHAR (50)"}},
    {"JQNatDevInfo",
     {"[Id] INTEGER PRIMARY KEY", "[DevName] VARCHAR (50)", "[suser] VARCHAR (50)",
      "[spass] VARCHAR (50)", "[sip] VARCHAR (50)", "[guid] VARCHAR (38)", "[port] INTEGER",
      "[devtype] INTEGER", "[Rdls] INTEGER", "[nsensor] INTEGER", "[noutput] INTEGER",
      "[fidx] INTEGER", "[fstate] INTEGER", "[cammers] INTEGER", "[Nvsguid] VARCHAR (38)"}},
    {"JQNvsInfo",
     {"[Id] INTEGER PRIMARY KEY",
      "[fname] VARCHAR (50)",
      "[fguid] VARCHAR (38)",
      "[fnodetype] INTEGER",
      "[fServerport] INTEGER",
      "[frecordpath] VARCHAR (20)",
      "[falarmrecord] INTEGER",
      "[falarmout] INTEGER",
      "[falarmlive] INTEGER",
      "[ncam] INTEGER",
      "[ninput] INTEGER",
      "[noutput] INTEGER",
      "[fjusttimeonlogin] INTEGER",
      "[fjusttimeonhour] INTEGER",
      "[fwebenable] INTEGER",
      "[fhascell] INTEGER",
      "[fhasNatDecode] INTEGER",
      "[fnMaxCapcam] INTEGER",
      "[fnMaxRealcam] INTEGER",
      "[fwebport] INTEGER",
      "[fonvifEventIP] VARCHAR (15)",
      "[frtspenable] INTEGER",
      "[frtspport] INTEGER"}},
    {"JQRDNatDevPort",
     {"[Id] INTEGER PRIMARY KEY", "[DevName] VARCHAR (50)", "[fcapture] INTEGER",
      "[fmotion] INTEGER", "[fBlind] INTEGER", "[flost] INTEGER", "[fport] INTEGER",
      "[fSipID] VARCHAR (38)", "[fparentguid] VARCHAR (38)"}},
    {"JQRDDevSensor",
     {"[Id] INTEGER PRIMARY KEY", "[DevName] VARCHAR (50)", "[ftypeid] INTEGER", "[fport] INTEGER",
      "[frate] INTEGER", "[finput] INTEGER", "[foutput] INTEGER", "[fisudp] INTEGER",
      "[fcomthread] INTEGER", "[fip] VARCHAR (38)", "[Nvsguid] VARCHAR (38)"}},
    {"JQSipUp",
     {"[Id] INTEGER PRIMARY KEY", "[ip] VARCHAR (15)", "[port] INTEGER", "[localport] INTEGER",
      "[UpSipID] VARCHAR (38)", "[user] VARCHAR (20)", "[pass] VARCHAR (20)",
      "[name] VARCHAR (50)"}},
    {"TVWall", {"[frow] INTEGER", "[frol] INTEGER"}},
    {"TVWallScreen", {"[fId] INTEGER PRIMARY KEY", "[fout] INTEGER"}},
    {"TVWallOutputLinkSur", {"[fId] INTEGER PRIMARY KEY", "[fout] INTEGER", "[fsur] VARCHAR (38)"}},
    {"JQScencs", kSceneColumns},
    {"JQScencsDetil", kSceneDetailColumns},
    {"JQTVScencs", kSceneColumns},
    {"JQTVWallScencs", {"[fId] INTEGER PRIMARY KEY", "[fname] VARCHAR (50)"}},
    {"JQTVScencsDetil", kSceneDetailColumns},
    {"JQSipID", {"[fId] INTEGER PRIMARY KEY", "[fGuid] VARCHAR (38)", "[fSipID] VARCHAR (20)"}},
}};

}  // namespace

// Hands out the one static array, which is constant, so readers need no lock.
const std::array<ClientDbTableDecl, cnClientDbTables> &clientDbTables() {
  return kTables;
}

bool isClientDbTable(std::string_view name) {
  // The comparison is case-sensitive although SQLite's own name lookup is not: "jqcell" is refused
  // here while "JQCell" passes.
  return std::any_of(kTables.begin(), kTables.end(),
                     [&](const ClientDbTableDecl &t) { return t.name == name; });
}

// JQMaps, for example, gives "Create  TABLE MAIN.[JQMaps]([Id] INTEGER PRIMARY KEY,[fname] VARCHAR
// (50))". There is no IF NOT EXISTS, so running the statement for a table that is already there
// fails.
std::string clientDbCreateSql(const ClientDbTableDecl &table) {
  std::string sql = "Create  TABLE MAIN.[";
  sql += table.name;
  sql += "](";
  bool first = true;
  for (std::string_view c : table.columns) {
    // The comma goes before every column but the first, because SQLite rejects a trailing one.
    if (!first) sql += ',';
    sql += c;
    first = false;
  }
  sql += ')';
  return sql;
}

}  // namespace morvane
