/*
 * Builds the starting wall record, zeroing every byte before writing the -1 markers.
 */
#include "core/wallrecords.h"

#include <cstring>

namespace morvane {

tTVWall initialTVWall() {
  tTVWall w;
  std::memset(&w, 0, sizeof w);
  for (int &e : w.flinks[0]) e = -1;
  for (int &e : w.fScreenlinkOut) e = -1;
  return w;
}

}  // namespace morvane
