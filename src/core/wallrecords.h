#pragma once
// Records of the TV wall that cross the link: the wall state the platform sends whole, the
// output link record that follows it, and the scene records of the scene commands. Shared by
// the client and the simulated platform; both read and write them only by copying bytes.
// Multi-byte numbers are little-endian (the machines we run on are).

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/guid.h"

namespace morvane {

inline constexpr int cnWallLinkRows = 61;      // link rows 0..60
inline constexpr int cnWallLinkEntries = 64;   // screen indexes per link row
inline constexpr int cnWallScreens = 128;      // entries of fScreenlinkOut
inline constexpr int cnWallRects = 61;         // controller rectangles, screens 0..60
inline constexpr int cnWallSceneIds = 256;     // TV scene ids a window can list
inline constexpr int cnWallNameBytes = 50;     // scene names, GBK, NUL-padded

#pragma pack(push, 1)
struct tWallRect {
  int32_t Left, Top, Right, Bottom;
};

struct tTVWall {
  int32_t frow;      // rows of screens
  int32_t frol;      // columns of screens
  int32_t flinkId;   // kept by the platform; carried, never shown
  int32_t frowlink;  // rows of the current screen link
  int32_t frollink;  // columns of the current screen link
  // Row r lists the screens joined into the link whose first screen is r; -1 empty.
  int32_t flinks[cnWallLinkRows][cnWallLinkEntries];
  int32_t fScreenlinkOut[cnWallScreens];  // output number (fnouuput) per screen, -1 none
  tWallRect fVideoRectS[cnWallRects];     // controller pixels
};

struct toutputlinkPortx {
  int32_t fnwinId;
  int32_t fsrid;
  int32_t fnouuput;  // output number
  TGUID fguid;       // device of the camera shown
  int32_t fnport;    // channel number on that device; -1 no camera
};
#pragma pack(pop)

inline constexpr size_t szTVWall = 17124;
inline constexpr size_t szoutputlinkPortx = 32;
static_assert(sizeof(tWallRect) == 16);
static_assert(sizeof(tTVWall) == szTVWall);
static_assert(offsetof(tTVWall, frow) == 0);
static_assert(offsetof(tTVWall, frol) == 4);
static_assert(offsetof(tTVWall, flinkId) == 8);
static_assert(offsetof(tTVWall, frowlink) == 12);
static_assert(offsetof(tTVWall, frollink) == 16);
static_assert(offsetof(tTVWall, flinks) == 20);
static_assert(offsetof(tTVWall, fScreenlinkOut) == 15636);
static_assert(offsetof(tTVWall, fVideoRectS) == 16148);
static_assert(sizeof(toutputlinkPortx) == szoutputlinkPortx);
static_assert(offsetof(toutputlinkPortx, fnwinId) == 0);
static_assert(offsetof(toutputlinkPortx, fsrid) == 4);
static_assert(offsetof(toutputlinkPortx, fnouuput) == 8);
static_assert(offsetof(toutputlinkPortx, fguid) == 12);
static_assert(offsetof(toutputlinkPortx, fnport) == 28);

// The scene records of the wall's scene commands. They share their names with the preview
// scenes of the client database, which are in-memory records, hence a namespace of their own.
namespace wallrec {
#pragma pack(push, 1)
struct tRDScense {
  int32_t fid;
  char fname[cnWallNameBytes];  // GBK, NUL-padded
  uint8_t pad0[2];
  int32_t fdiv;
  int32_t fport;     // number of detail records
  uint32_t fdetail;  // carries nothing on the wire
  uint8_t fenable;
  uint8_t pad1[3];
};

struct tRDScenseDetil {
  int32_t fid;
  int32_t fScenceid;
  int32_t fdivid;  // screen index
  TGUID fguid;     // device GUID
  int32_t fport;   // channel number
  uint32_t fnode;  // carries nothing on the wire
};

struct tTVWALLScense {
  int32_t fid;  // slot number
  char fname[cnWallNameBytes];
  uint8_t pad0[2];
};
#pragma pack(pop)
inline constexpr size_t szRDScense = 72;
inline constexpr size_t szRDScenseDetil = 36;
inline constexpr size_t szTVWALLScense = 56;
static_assert(sizeof(tRDScense) == szRDScense);
static_assert(offsetof(tRDScense, fid) == 0);
static_assert(offsetof(tRDScense, fname) == 4);
static_assert(offsetof(tRDScense, fdiv) == 56);
static_assert(offsetof(tRDScense, fport) == 60);
static_assert(offsetof(tRDScense, fdetail) == 64);
static_assert(offsetof(tRDScense, fenable) == 68);
static_assert(sizeof(tRDScenseDetil) == szRDScenseDetil);
static_assert(offsetof(tRDScenseDetil, fid) == 0);
static_assert(offsetof(tRDScenseDetil, fScenceid) == 4);
static_assert(offsetof(tRDScenseDetil, fdivid) == 8);
static_assert(offsetof(tRDScenseDetil, fguid) == 12);
static_assert(offsetof(tRDScenseDetil, fport) == 28);
static_assert(offsetof(tRDScenseDetil, fnode) == 32);
static_assert(sizeof(tTVWALLScense) == szTVWALLScense);
static_assert(offsetof(tTVWALLScense, fid) == 0);
static_assert(offsetof(tTVWALLScense, fname) == 4);
}  // namespace wallrec

// The text of one screen carried by WM_UpdateLinktext / WM_UpdateboutLinktext (sent
// synchronously: it lives only for the call). Text in UTF-8.
struct TLinkportText {
  int32_t winId = 0;  // screen
  std::string sText;
};

// A wall record as a new decoder node holds it: link row 0 and every screen's output -1,
// everything else zero.
tTVWall initialTVWall();

}  // namespace morvane
