#pragma once
// The main window's view of one of its pages (live view, playback, live state, system log,
// map, TV wall). The frame keeps one table of pages: it makes a tab for each in its page stack
// and a button on its tool strip, checks the page's right before showing it, hands it the
// status bar and offers it every window message the frame does not handle itself. A page
// module implements this and the frame knows nothing else of it. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/rights.h"

class QWidget;

namespace morvane {

class StatusPanels;
class DevTree;
class tDeviceMan;

// What the frame hands the pages once its final loading step has run.
struct PageContext {
  tDeviceMan *man = nullptr;      // the device model (lives until the frame goes)
  const DevTree *tree = nullptr;  // the main device tree, complete (the live page's)
  QWidget *window = nullptr;      // the main window
  std::function<void(bool on)> alarmSound;       // plays (true) or stops the alarm sound
  std::function<void(const char *key)> showPage;  // brings the page with that key to the front
};

struct PageInfo {
  const char *tab;     // object name of the page's tab in the page stack ("TabPreview")
  const char *title;   // caption of the strip button and of the placeholder ("实时监控")
  const char *button;  // object name of the strip button ("imgNatPreviw")
  const char *icon;    // icon of the strip button
  std::optional<GuardedAction> right;  // checked before the page is shown; none: free to all
  bool buttonVisible = true;
};

class MainPage {
 public:
  virtual ~MainPage() = default;
  virtual const PageInfo &info() const = 0;
  // The page's window inside `tab`; made on the first call (a page is created on first use),
  // the same window afterwards. The frame docks it into the tab's layout.
  virtual QWidget *widget(QWidget *tab) = 0;
  // The frame's status bar; the page may write into its panels. Before the first widget().
  virtual void setStatusBar(StatusPanels *bar) { (void)bar; }
  // A window message that the frame did not handle; true when the page took it (the frame then
  // offers it to no other page).
  virtual bool handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    (void)msg, (void)wParam, (void)lParam;
    return false;
  }
  // The frame's final loading step has run (once): the tree is complete.
  virtual void treeLoaded(const PageContext &ctx) { (void)ctx; }
};

// Stands in for a page whose window is not built yet: its title, centred.
class PlaceholderPage : public MainPage {
 public:
  explicit PlaceholderPage(PageInfo info) : m_info(info) {}
  const PageInfo &info() const override { return m_info; }
  QWidget *widget(QWidget *tab) override;

 private:
  PageInfo m_info;
  QWidget *m_widget = nullptr;
};

}  // namespace morvane
