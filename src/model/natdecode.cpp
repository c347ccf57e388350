/*
 * Keeps a decoder's wall layout and output table behind flock; the getters return copies or an
 * index, not references, because setOutPutNum may reallocate the table.
 */
#include "model/nodes.h"

namespace morvane {

tNatDecode::tNatDecode(tJqNodebase *owner)
    : tJqNodebase(ndNatDecode, owner), fTVWall(initialTVWall()) {}

tTVWall tNatDecode::getTVWall() {
  std::lock_guard lk(flock);
  return fTVWall;
}

std::optional<toutputlinkPort> tNatDecode::getpoutbyid(int i) {
  std::lock_guard lk(flock);
  if (i < 0 || i >= fnOutput || i >= static_cast<int>(foutputlinkPortS.size())) return std::nullopt;
  return foutputlinkPortS[static_cast<size_t>(i)];
}

int tNatDecode::getWinidBynout(int n) {
  std::lock_guard lk(flock);
  for (size_t i = 0; i < foutputlinkPortS.size() && i < fnOutput; ++i)
    if (foutputlinkPortS[i].fnouuput == n) return static_cast<int>(i);
  return -1;
}

void tNatDecode::setOutPutNum(int n) {
  if (n < 0 || n > 0xFFFF) return;
  std::lock_guard lk(flock);
  if (n == fnOutput) return;
  fnOutput = static_cast<uint16_t>(n);
  // Entries below n keep their contents, added ones are default-constructed, and those from n
  // upwards are lost.
  foutputlinkPortS.resize(static_cast<size_t>(n));
}

}  // namespace morvane
