#pragma once
// What the simulated platform writes on the wire: the command data of its replies and notices
// built from the site, and the checked readers of what a client sends. Every reader takes the
// payload and its length and refuses (false / nullopt) rather than read past it.
// Pure functions of their arguments; any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/records.h"
#include "core/remotectrl.h"
#include "sim/site.h"

namespace morvane::sim {

using Bytes = std::vector<uint8_t>;

// readRecord comes from core/records.h. Records are appended with putRecord (resize and
// memcpy: the insert-based form trips a false stringop-overflow warning of g++ 12 at -O3).
void appendBytes(Bytes &out, const void *p, size_t n);
template <class T>
void putRecord(Bytes &out, const T &rec) {
  static_assert(std::is_trivially_copyable_v<T>);
  appendBytes(out, &rec, sizeof rec);
}
void appendU16(Bytes &out, uint16_t v);
void appendU32(Bytes &out, uint32_t v);

// The command record of a reply: the request with every field echoed (GUIDs, fcmdid,
// fHwnd, fport, fdata, fdevtype) and fiobase cleared, so the client routes it like its own
// request.
tRemoteCtrl replyTo(const tRemoteCtrl &req);
// A notice about `deviceGuid` routed through `serverGuid`.
tRemoteCtrl noticeRecord(uint8_t ftype, uint8_t fsubtype, const TGUID &serverGuid,
                         const TGUID &deviceGuid, int32_t port);

// Record followed by `data`.
Bytes commandPayload(const tRemoteCtrl &rec, const Bytes &data = {});

// ---- replies built from the site ------------------------------------------------------------

tNvsInfo makeNvsInfo(const Site &site, const SimServerNode &server, int32_t listenPort);

// DVM_DVLoadNvs data of a server with devices: u16 (bit 15 new format | device count),
// device blocks, u16 host count, host blocks.
Bytes treeData(const SimServerNode &server);
// DVM_DVLoadNvs data of a server with child servers: u16 count, then one tNvsInfo per child.
Bytes childrenData(const Site &site, const SimServerNode &server, int32_t listenPort);

// One cell block (recursively with its children).
void appendCellBlock(Bytes &out, const SimCell &cell);
// DVM_DVLoadNvsCell data: per top cell, its block; in mode 2 (`withDeviceGuid`) each block is
// preceded by the 16-byte GUID of the encoder it belongs to.
Bytes cellsData(const SimServerNode &server, bool withDeviceGuid);

tNatDevInfo makeDevInfo(const SimEncoder &e, uint16_t fstate);
tRDNatDevPort makeChannel(const SimChannel &c, int32_t port);
tNatDevInfoOld makeDevInfoOld(const SimEncoder &e, uint16_t fstate);
tRDNatDevPortOld makeChannelOld(const SimChannel &c, int32_t port);

// State-request reply data (new format; fstate 1 = offline, 0 = online).
Bytes stateReplyData(const SimEncoder &e);
// Device-state notice data; fstate 0 = offline, 1 = online. `newFormat` selects the record
// forms (the notice's fHwnd then carries 0x8000).
Bytes stateNoticeData(const SimEncoder &e, bool newFormat);
inline constexpr int32_t cnNewFormatHwnd = 0x8000;

// Presets reply data: u32 count, then tPreset records.
Bytes presetsData(const std::vector<SimPreset> &presets);

// ---- what a client sends ---------------------------------------------------------------------

struct PreLoginRequest {
  std::string user, password;  // raw 8-bit bytes up to the first NUL
};
// Needs the record and both 20-byte fields (108 bytes).
std::optional<PreLoginRequest> readLoginFields(const uint8_t *p, size_t n);

struct PlayRequest {
  tRemoteCtrl rec{};
  tJQPlayFileinfo file{};
  double start = 0;
  double end = 0;  // 0 when the request had no end (1356-byte download form)
  bool hasEnd = false;
};
// 1356 or more bytes: record, 1280-byte entry, start; 1364 or more: also the end.
std::optional<PlayRequest> readPlayRequest(const uint8_t *p, size_t n);

// Media-connection control message: code and, for seek, the position; for fast/slow the scale.
struct ControlMessage {
  uint8_t code = 0;
  double position = 0;  // DVM_PlayChangePos
  uint8_t scale = 0;    // DVM_PlayFast / DVM_PlaySlow
  bool complete = true; // false when a seek or scale argument was missing
};
std::optional<ControlMessage> readControl(const uint8_t *p, size_t n);

}  // namespace morvane::sim
