#pragma once
// The operator's rights and the local user table.
//
// The rights string comes from the platform's pre-login reply: position group * cnMaxFunc +
// function holds '1' when the operator may use that function. Every guarded action asks
// checklocalright() first and simply abandons the action on false.
//
// The local user table (fJQUsers / fJQUserGroups) is what the re-login dialog checks against.
// Nothing fills it in this client: it stays empty unless a caller loads the JQUser/JQUserGroup
// rows of the client database into it, so localLogin() fails until then.
//
// Threads: setright() is called once by the pre-login before any check runs; afterwards the
// rights are only read, from the UI thread. The message box callback runs on the caller's thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace morvane {

inline constexpr int cnMaxFunc = 20;    // functions per rights group
inline constexpr int cnRightLen = 256;  // bytes of the rights string

enum TrbGroup : int {
  rbgSys = 0,
  rbgCam = 1,
  rbgAlrambox = 2,
  rgbMag = 3,
  rbtvFun = 4,
  rgbUser = 5,
};

// functions of rbgSys
inline constexpr int rbsysSet = 0, rbsysexit = 1, rbsysRestart = 2, rbsysLog = 3;
// functions of rbgCam
inline constexpr int rbcamEdit = 0, rbcamAdd = 1, rbcamDel = 2, rbcamSet = 3, rbcamAlarmSet = 4,
                     rbcamRecordSet = 5, rbcamRecordCtrl = 6, rbcamAlarmCtrl = 7, rbcamPtzCtrl = 8,
                     rbcamColCtrl = 9, rbcamPreview = 10, rbcamPlay = 11;
// functions of rbgAlrambox
inline constexpr int rbboxEdit = 0, rbboxAdd = 1, rbboxDel = 2, rbboxSet = 3, rbboxCtrl = 4;
// functions of rgbMag
inline constexpr int rbmapEdit = 0, rbmapAdd = 1, rbmapDel = 2, rbmapView = 3;
// functions of rbtvFun
inline constexpr int rbtvEdit = 0, rbtvCTRL = 1;
// functions of rgbUser
inline constexpr int rbuserGroup = 0, rbuserUser = 1;

// The refusal text of a denied action.
inline constexpr const char *kNoRightText = "你没有该操作权限，请退出程序换身份重新登录。";

class tuser {
 public:
  // Shows a Yes/No box with the application title; the answer is ignored by the rights check.
  using MessageBox = std::function<void(std::string_view text)>;

  tuser() = default;

  // Copies up to 256 bytes of the rights string; bytes beyond `len` count as zero.
  void setright(const void *data, size_t len = cnRightLen);
  // True when the right is granted; otherwise shows kNoRightText through the message box
  // (when one is installed) and returns false. Out-of-range positions are denied.
  bool checklocalright(int group, int function) const;
  // Pure test without the message box.
  bool hasright(int group, int function) const;

  // First user whose 20-byte name and password both equal the given (8-bit) texts; sets
  // fcuruser and fcurGroup (-1 when no group has the user's fGroupID). False when none matches.
  bool localLogin(std::string_view name, std::string_view password);

  void setMessageBox(MessageBox box) { m_msgbox = std::move(box); }
  bool hasMessageBox() const { return static_cast<bool>(m_msgbox); }

  std::vector<tJQUserGroup> fJQUserGroups;
  std::vector<tJQUser> fJQUsers;
  uint8_t fmdcount = 6;                             // rights groups of the rights tree
  std::vector<uint8_t> fmdfunc{4, 12, 5, 4, 2, 2};  // rights per group
  int16_t fcuruser = -1;
  int16_t fcurGroup = -1;
  char fright[cnRightLen] = {};

 private:
  MessageBox m_msgbox;
};

// The operator actions guarded by a right, and their (group, right) pairs.
enum class GuardedAction {
  playbackPage,
  mapPage,
  systemLogPage,
  exitProgram,
  remoteSettings,
  systemSettings,
};
struct RightPair {
  int group;
  int right;
};
RightPair rightOf(GuardedAction a);
// The rights check before a guarded action (shows the refusal text through the user's message
// box when the right is missing).
bool checkAction(const tuser &user, GuardedAction a);

}  // namespace morvane
