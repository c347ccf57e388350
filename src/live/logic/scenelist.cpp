/*
 * Connects the scene page's actions to the scene store and the shared scene functions. A null
 * scene makes checking, deleting and recalling do nothing.
 */
#include "live/logic/scenelist.h"

#include "live/logic/cameratour.h"

namespace morvane {

namespace {
// The name dialog allows 50 characters; a longer text is cut at a character boundary.
std::string_view firstChars(std::string_view utf8, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted. With a
    // limit of 1, a two-byte character followed by "a" is cut at offset 2.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (n == chars) return utf8.substr(0, i);
      ++n;
    }
  }
  return utf8;
}
}  // namespace

void LiveSceneList::setChecked(tRDScense *scene, bool checked) {
  // Changes the scene object in memory; no database call is made here.
  if (scene) scene->fenable = checked;
}

DbResult<bool> LiveSceneList::save(std::string_view nameUtf8,
                                   const std::vector<LiveWindowInfo> &windows) {
  return m_scenes.insertsencse(
      buildScene(firstChars(nameUtf8, static_cast<size_t>(kSceneNameMaxChars)), windows));
}

DbResult<void> LiveSceneList::remove(tRDScense *scene) {
  if (!scene) return {};
  return m_scenes.Delsencse(scene->fid);
}

std::vector<tNatDevPort *> LiveSceneList::recall(tRDScense *scene, const tDeviceMan &man) {
  if (!scene) return {};
  return recallScene(*scene, man);
}

SceneTourView LiveSceneList::toggleTour(CameraTour *cameraTour) {
  // The two tours never run together.
  if (cameraTour && cameraTour->fturn()) cameraTour->stop();
  m_scenes.ctrlturnjq(!m_scenes.fturn());
  SceneTourView v;
  // The state is read back after the toggle, so the button follows what the store reports.
  v.on = m_scenes.fturn();
  v.saveEnabled = !v.on;
  v.image = v.on ? kTurnImageOn : kTurnImageOff;
  return v;
}

}  // namespace morvane
