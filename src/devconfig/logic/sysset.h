#pragma once
// The client settings dialog without its widgets: the dialog's own copy of the settings row,
// the texts its fields show, the reading of what the operator typed, and "应用", which writes
// the row to the client database, then the application's copy, then the "启动时恢复上次画面"
// switch of "Client.ini". One thread at a time (the UI thread in the dialog).
//
// The numeric fields are whole numbers shown with thousands separators ("1,024"). Every field
// is read before anything is written, so a field that is not a whole number (or lies outside
// its bounds) makes "应用" fail and changes nothing.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/ini.h"
#include "core/records.h"
#include "store/clientdb.h"

namespace morvane {

// The numeric fields of the settings page, in page order.
enum class SysSetNumber { NatBufSize = 0, RealNum, PlayNum, TurnInterval, TurnNum };
inline constexpr int kSysSetNumbers = 5;

struct SysSetNumberInfo {
  const char *control;  // the edit's object name
  const char *caption;  // the label before it
  const char *unit;     // the label after it, may be empty
  int min;
  int max;
};

// Bounds: a buffer from 1 MB to 1 GB; live windows and tour windows up to the grid's 64,
// playback windows up to the playback grid's 16; a tour interval from 1 s to an hour. Zero is
// never allowed: every reader of these values needs at least one.
const SysSetNumberInfo &sysSetNumberInfo(SysSetNumber n);

// `value` with thousands separators ("16,688").
std::string formatThousands(long long value);
// A whole number as the fields take it: surrounding blanks, an optional sign, digits with or
// without thousands separators (every group after the first of exactly three digits). nullopt
// for anything else or a value beyond ±2^31.
std::optional<long long> parseWholeNumber(std::string_view text);

// What the settings page shows and what the operator typed into it (UTF-8).
struct SysSetForm {
  std::string capdir;                                // edCapDir
  std::array<std::string, kSysSetNumbers> numbers;   // edNatBufSize … edturnNum
  bool alarmSound = false;                           // cbbSoundAlarm
  bool restoreView = true;                           // cbRestoreView
  std::string &number(SysSetNumber n) { return numbers[static_cast<size_t>(n)]; }
  const std::string &number(SysSetNumber n) const { return numbers[static_cast<size_t>(n)]; }
};

// Why "应用" refused: the field and the text shown to the operator.
struct SysSetError {
  std::string control;  // object name of the offending control, empty for a store failure
  std::string text;
};

// Where "应用" writes. Any of them may be null (then that step is skipped).
struct SysSetTargets {
  tClientDb *db = nullptr;            // UPdatesystem
  tclientinfo *appSettings = nullptr; // the application's fclientinfo
  IniFile *clientIni = nullptr;       // "Client.ini" (the restore switch)
};

class SysSetLogic {
 public:
  // Show: a copy of the application's settings and the stored restore switch.
  SysSetLogic(const tclientinfo &current, bool restoreView);

  const tclientinfo &record() const { return m_info; }
  bool restoreView() const { return m_restore; }
  // The texts of the fields for the dialog's record.
  SysSetForm form() const;

  // Reads every field into a new record (fguid, fserverport, frtspenable and frtspport kept).
  // Nothing changes here: the result is only the record that "应用" would store.
  std::optional<tclientinfo> read(const SysSetForm &form, SysSetError *error) const;

  // "应用": read(), then UPdatesystem, then the application's copy, then the restore switch.
  // When the store refuses, the application's copy and the dialog's record stay as they were
  // and the error carries the store's text. On success the dialog's record is the new one.
  bool apply(const SysSetForm &form, const SysSetTargets &targets, SysSetError *error);

 private:
  tclientinfo m_info;
  bool m_restore;
};

// The restore switch as the live page reads it.
bool readRestoreView(const IniFile &clientIni);

}  // namespace morvane
