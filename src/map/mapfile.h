#pragma once
// What crosses the file link of the map window: the 120-byte file request `tcmdFile`, the rule
// a map name must pass before it names a file, and the answers (list, pieces, "no such data").
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guid.h"
#include "core/remotectrl.h"

namespace morvane {

// Sub-codes of DVM_Getfile beyond the picture (0) and the chart (1).
inline constexpr uint8_t DVM_Getfilemapdev = 2;  // the symbols' bindings (".dat")
inline constexpr uint8_t DVM_Getfilelist = 3;    // the map list
inline constexpr uint8_t DVM_Getfilenone = 255;  // answer: the server has no such data

inline constexpr size_t cnMapNameBytes = 50;

#pragma pack(push, 1)
struct tcmdFile {
  tRemoteCtrl fcmd;
  char fname[cnMapNameBytes];  // GBK, NUL-padded; empty for the list request
  uint8_t fpad[2];
};
#pragma pack(pop)
static_assert(sizeof(tcmdFile) == 120);
static_assert(offsetof(tcmdFile, fcmd) == 0);
static_assert(offsetof(tcmdFile, fname) == 68);
static_assert(offsetof(tcmdFile, fpad) == 118);

// The request for `subtype` (0 picture, 1 chart, 2 bindings, 3 list) of map `nameGbk` (cut to
// 50 bytes at a character boundary; ignored for the list), sent by client `clientGuid` through
// platform `platformGuid`; `hwnd` is echoed by the server. fcmdid is left 0 (the file link
// numbers nothing).
tcmdFile buildFileRequest(uint8_t subtype, std::string_view nameGbk, const TGUID &clientGuid,
                          const TGUID &platformGuid, int32_t hwnd);

// A map name in its two forms: the GBK bytes the platform speaks and the UTF-8 text that
// names the files.
struct MapName {
  std::string gbk;
  std::string utf8;
  bool operator==(const MapName &) const = default;
};

// Why a name was refused; nullopt when it is a safe single path component.
// Judged on the decoded text (a GBK trail byte may be 0x5C, "\" in ASCII): refused when empty,
// "." or "..", containing "/", "\", NUL or a control character, over 50 bytes, or not valid GBK.
std::optional<std::string> mapNameFault(std::string_view gbk);
// The name when it passes, else nullopt with `why` set.
std::optional<MapName> checkMapName(std::string_view gbk, std::string *why = nullptr);
// The same for a UTF-8 name (command line): converted to GBK first.
std::optional<MapName> checkMapNameUtf8(std::string_view utf8, std::string *why = nullptr);
// `text` for a log line or message: printable, quotes escaped, at most 80 bytes shown.
std::string printableName(std::string_view raw);

// One answer on the file link.
struct FileAnswer {
  enum class Kind { NoData, List, Piece, Bad };
  Kind kind = Kind::Bad;
  tRemoteCtrl rec{};
  std::vector<std::string> names;  // List: the raw 50-byte fields up to their NUL (GBK)
  const uint8_t *data = nullptr;   // Piece: the piece's bytes (inside the frame)
  size_t size = 0;
  bool last = false;               // Piece: fdata == 1
  std::string error;               // Bad: why
};
// Reads one frame payload (record + data). A list whose fport is negative or claims more names
// than its bytes hold, a payload shorter than the record, or an unknown sub-code is Bad.
FileAnswer parseFileAnswer(const uint8_t *payload, size_t len);

}  // namespace morvane
