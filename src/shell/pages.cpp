/*
 * Builds the work pages in table order, choosing for each row between a finished page class and a
 * placeholder.
 */
#include "shell/pages.h"

#include <string_view>

#include "devstate/devstatepage.h"
#include "syslog/logpage.h"

namespace morvane {

std::vector<std::unique_ptr<MainPage>> makeWorkPages() {
  const PageInfo pages[] = {
      {"tabPlay", "历史回放", "imgNatPlay", "playback", GuardedAction::playbackPage},
      {"tabDevState", "实时状态", "imgState", "state", std::nullopt},
      {"tabTVWall", "电视墙", "btTVWall", "tvwall", std::nullopt},
      {"TabMap", "电子地图", "imgMap", "map", GuardedAction::mapPage, false},
      {"TabLog", "系统日志", "imgSysLog", "log", GuardedAction::systemLogPage},
  };
  std::vector<std::unique_ptr<MainPage>> out;
  for (const PageInfo &p : pages) {
    // The icon text ties a row to its class, and string_view compares characters, not pointers. A
    // matched row lends only its position, since DevStatePage and LogPage are made without p.
    const std::string_view key = p.icon;
    if (key == DevStatePage::kInfo.icon)
      out.push_back(std::make_unique<DevStatePage>());
    else if (key == LogPage::kInfo.icon)
      out.push_back(std::make_unique<LogPage>());
    else
      out.push_back(std::make_unique<PlaceholderPage>(p));
  }
  return out;
}

}  // namespace morvane
