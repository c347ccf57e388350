#pragma once
// The scene page of the live controls ("监控场景"): the list of preview scenes with their
// check boxes (which scenes the scene tour shows), saving the current grid as a scene,
// deleting, recalling and the scene-tour button. The window keeps the list widget in step with
// items() after every call.
//
// Threads: UI thread only. The store (tSences) belongs to the application object.

#include <string>
#include <string_view>
#include <vector>

#include "store/sences.h"
#include "live/logic/livectrl.h"

namespace morvane {

class CameraTour;
class tDeviceMan;

// The scene-tour button after a toggle.
struct SceneTourView {
  bool on = false;
  bool saveEnabled = true;  // "保存场景" is disabled while the tour runs
  int image = 9;            // 9 off, 11 on
};

class LiveSceneList {
 public:
  explicit LiveSceneList(tSences &scenes) : m_scenes(scenes) {}

  // One item per scene in store order; `checked` is the scene's fenable.
  std::vector<SceneListItem> items() const { return m_scenes.show(); }

  // The operator changed an item's check box.
  void setChecked(tRDScense *scene, bool checked);

  // "保存场景" with the name entered (UTF-8, at most 50 characters are taken) over the grid's
  // windows. Returns the database result; true when a scene was stored.
  DbResult<bool> save(std::string_view nameUtf8, const std::vector<LiveWindowInfo> &windows);

  // "删除" on the selected item (null does nothing).
  DbResult<void> remove(tRDScense *scene);

  // Double-click: the channels to start, in order, after stopping every preview.
  std::vector<tNatDevPort *> recall(tRDScense *scene, const tDeviceMan &man);

  // "场景轮视": stops a running camera tour first (when given), then toggles the scene tour.
  SceneTourView toggleTour(CameraTour *cameraTour);

 private:
  tSences &m_scenes;
};

}  // namespace morvane
