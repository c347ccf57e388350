#include "shell/pages.h"

#include <string_view>

#include "devstate/devstatepage.h"
#include "map/ui/mappage.h"
#include "playback/tfrmplayback.h"
#include "syslog/logpage.h"
#include "tvwall/tvwallpage.h"

namespace morvane {

std::vector<std::unique_ptr<MainPage>> makeWorkPages() {
  const PageInfo pages[] = {
      {"tabDevState", "实时状态", "imgState", "state", std::nullopt},
      {"tabTVWall", "电视墙", "btTVWall", "tvwall", std::nullopt},
      {"TabMap", "电子地图", "imgMap", "map", GuardedAction::mapPage, false},
      {"TabLog", "系统日志", "imgSysLog", "log", GuardedAction::systemLogPage},
  };
  std::vector<std::unique_ptr<MainPage>> out;
  out.push_back(std::make_unique<TfrmPlayBack>());
  for (const PageInfo &p : pages) {
    const std::string_view key = p.icon;
    if (key == DevStatePage::kInfo.icon)
      out.push_back(std::make_unique<DevStatePage>());
    else if (key == TvWallPage::kInfo.icon)
      out.push_back(std::make_unique<TvWallPage>());
    else if (std::string_view(p.tab) == "TabMap")
      out.push_back(makeMapPage());
    else if (key == LogPage::kInfo.icon)
      out.push_back(std::make_unique<LogPage>());
    else
      out.push_back(std::make_unique<PlaceholderPage>(p));
  }
  return out;
}

}  // namespace morvane
