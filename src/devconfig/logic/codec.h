#pragma once
// Wire forms of remote configuration: the parameter read answer (96), an alarm input's read
// answer (59/3), the link change list, and the commands the writes become. Every count read
// from outside bytes is checked against the bytes received; a short or lying payload gives
// nullopt and a reason, never an over-read. Pure functions; any thread.

#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/remotectrl.h"
#include "devconfig/logic/paramrecords.h"

namespace morvane {

using Bytes = std::vector<uint8_t>;
using LinkList = std::vector<trayinfo>;

// One command to send: the record fields a write sets, and its payload.
struct ParamWrite {
  uint8_t ftype = DVM_RemoteParamDevSet;
  uint8_t fsubtype = 0;
  uint8_t fdevtype = 0;
  uint8_t fdata = 0;
  int32_t fport = 0;
  Bytes data;
};

// The parameter read answer: the record, then six lists (u32 count + count x trayinfo).
struct ParamAnswer {
  tonvifparam rec{};
  std::array<LinkList, cnLinkLists> links;
};
std::optional<ParamAnswer> parseParamAnswer(const uint8_t *p, size_t n, std::string *why);
Bytes encodeParamAnswer(const ParamAnswer &a);

// An alarm input's read answer: the 672-byte schedule, then `c` capture and `o` output links
// (c and o travel in the record's fdevtype and fdata).
struct InputAnswer {
  tTimePoint sch[cnWeekSlots]{};
  LinkList capture, output;
};
std::optional<InputAnswer> parseInputAnswer(uint8_t c, uint8_t o, const uint8_t *p, size_t n,
                                            std::string *why);
Bytes encodeInputAnswer(const InputAnswer &a);

// Two links are the same when GUID and number match.
bool sameLink(const trayinfo &a, const trayinfo &b);
bool sameLinks(const LinkList &a, const LinkList &b);  // same length and bytes

// The change lists that turn `read` into `edited`: removed links in read's order, added ones in
// edited's order, at most 255 of each per list (more go in further lists). Empty when the lists
// are equal (or differ only in order).
std::vector<Bytes> changeLists(const LinkList &edited, const LinkList &read);
struct LinkChange {
  LinkList removed, added;
};
std::optional<LinkChange> parseChangeList(const uint8_t *p, size_t n, std::string *why);
// `list` with a change applied (removed ones dropped, added ones appended if absent).
void applyChange(LinkList &list, const LinkChange &c);
inline constexpr size_t cnMaxChanges = 255;

// The read request of a channel: 96 with the group mask 117.
inline constexpr uint8_t cnParamReadMask = DVM_RemoteParamDevATTR | DVM_RemoteParamDevNET |
                                           DVM_RemoteParamDevALARM | DVM_RemoteParamDevCHANNEL |
                                           DVM_RemoteParamDevRECORD;
static_assert(cnParamReadMask == 117);

template <class T>
Bytes bytesOf(const T &v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

}  // namespace morvane
