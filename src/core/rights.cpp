/*
 * Decides what an operator may do from a flat table of rights, and matches a name and password
 * against the in-memory user list. checkAction() turns an action into a (group, right) pair, and
 * checklocalright() tests it and reports a refusal. localLogin() sets only the current user and
 * group indexes; it does not touch the rights table.
 */
#include "core/rights.h"

#include <algorithm>
#include <cstring>

namespace morvane {

namespace {
// Compares a fixed 20-byte field with a text the way a zero-padded array compares: the text
// is padded (or cut) to the field width.
bool fieldEquals(const char (&field)[20], std::string_view text) {
  char padded[20] = {};
  std::memcpy(padded, text.data(), std::min(text.size(), sizeof padded));
  return std::memcmp(field, padded, sizeof padded) == 0;
}
}  // namespace

void tuser::setright(const void *data, size_t len) {
  // Clearing first keeps a shorter string from leaving earlier rights behind; null data denies
  // everything.
  std::memset(fright, 0, sizeof fright);
  if (data) std::memcpy(fright, data, std::min<size_t>(len, sizeof fright));
}

bool tuser::hasright(int group, int function) const {
  // Without the upper bound on function, group 0 function 20 would land on position 20, which is
  // group 1 function 0.
  if (group < 0 || function < 0 || function >= cnMaxFunc) return false;
  const int pos = group * cnMaxFunc + function;
  return pos < cnRightLen && fright[pos] == '1';
}

bool tuser::checklocalright(int group, int function) const {
  if (hasright(group, function)) return true;
  if (m_msgbox) m_msgbox(kNoRightText);
  return false;
}

bool tuser::localLogin(std::string_view name, std::string_view password) {
  for (size_t i = 0; i < fJQUsers.size(); ++i) {
    const tJQUser &u = fJQUsers[i];
    if (!fieldEquals(u.fname, name) || !fieldEquals(u.fpass, password)) continue;
    fcuruser = static_cast<int16_t>(i);
    // Reset first, so a user whose group is absent does not inherit the previous login's group.
    fcurGroup = -1;
    for (size_t g = 0; g < fJQUserGroups.size(); ++g) {
      if (fJQUserGroups[g].fid == u.fGroupID) {
        fcurGroup = static_cast<int16_t>(g);
        break;
      }
    }
    return true;
  }
  return false;
}

RightPair rightOf(GuardedAction a) {
  switch (a) {
    case GuardedAction::playbackPage:
      return {rbgCam, rbcamPlay};
    case GuardedAction::mapPage:
      return {rgbMag, rbmapView};
    case GuardedAction::systemLogPage:
      return {rbgSys, rbsysLog};
    case GuardedAction::exitProgram:
      return {rbgSys, rbsysexit};
    case GuardedAction::remoteSettings:
      return {rbgCam, rbcamSet};
    case GuardedAction::systemSettings:
      return {rbgSys, rbsysSet};
  }
  // A value outside the enumerators gets group -1, which hasright() denies.
  return {-1, -1};
}

bool checkAction(const tuser &user, GuardedAction a) {
  RightPair r = rightOf(a);
  return user.checklocalright(r.group, r.right);
}

}  // namespace morvane
