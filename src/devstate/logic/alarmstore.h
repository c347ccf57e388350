#pragma once
// Where the state window keeps its alarm entries across runs: "AlarmHistory.dat", an SQLite file
// of its own beside the client database (whose schema stays as it is). Every entry is kept with
// its acknowledgement; the unacknowledged ones come back at the next start.
//
// Threads: UI thread (small synchronous writes).

#include <string>
#include <vector>

#include "devstate/logic/monitor.h"
#include "store/sqlitedb.h"

namespace morvane {

class AlarmHistoryStore {
 public:
  // Opens (creating when missing) the file; false when it cannot be opened (logged).
  bool open(const std::string &file);
  bool isOpen() const { return m_db != nullptr; }
  // Keeps a new entry; its row id goes into `e.id`'s mapping.
  bool add(const AlarmEntry &e);
  // Keeps several in one transaction (a storm of alarms costs one write).
  bool add(const std::vector<AlarmEntry> &entries);
  // Marks entries acknowledged.
  bool acknowledge(const std::vector<AlarmEntry> &entries);
  // The highest entry id kept (0 when none).
  uint64_t maxId();
  // The unacknowledged entries, oldest first, at most `limit`.
  std::vector<AlarmEntry> unacknowledged(size_t limit = kMaxAlarmEntries);

 private:
  SqliteHandle m_db;
};

// The camera IDs of the camera-ID dialog, kept in the client database's table JQRDNatDevPort
// (fparentguid = the device GUID in braces, fport = the channel, fSipID = the ID).
struct CamIdRow {
  TGUID device{};
  int32_t port = 0;
  std::string id;  // at most 20 characters
};
inline constexpr size_t kMaxCamIdLength = 20;
// The stored IDs by camera ID (device GUID 32 digits + "%.6d"); empty when the file has none.
std::vector<CamIdRow> loadCamIds(const std::string &dbFile, std::string *error = nullptr);
// Replaces the stored ID of every camera given (one transaction). False with `error` set.
bool saveCamIds(const std::string &dbFile, const std::vector<CamIdRow> &rows,
                std::string *error = nullptr);
// "CAMERA-ID,ID" lines of an import file: the pairs, and the lines that are not of that form.
struct CamIdImport {
  std::vector<std::pair<std::string, std::string>> pairs;  // lower-case camera ID, ID
  std::vector<std::string> badLines;
};
CamIdImport parseCamIdFile(const std::string &text);

}  // namespace morvane
