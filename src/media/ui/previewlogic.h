#pragma once
// The rules of the live preview manager that do not need the device model or a widget: which
// grid window a new stream goes to, when a camera is already shown, in which order a dropped
// tree selection opens, which window is heard, and how snapshots are named. The manager
// (tVideoPrivew) owns one PreviewSlots and drives it on the UI thread; nothing here locks.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/guid.h"

namespace morvane {

// What the window choice needs to know of one stream record (`tJqPewInfo`).
struct PreviewSlot {
  bool inuse = false;  // the window (or a dialog borrowing the record) has taken it
  int port = -1;       // decoder port; -1 while the window shows nothing
  TGUID devGuid{};     // device of the shown channel
  int devPort = 0;     // channel number on the device
  int showport = -1;   // grid window index; -1 when idle
};

inline constexpr int cnNoFreeWindow = 255;

class PreviewSlots {
 public:
  explicit PreviewSlots(int count = 64);

  int count() const { return static_cast<int>(m_slots.size()); }
  bool valid(int i) const { return i >= 0 && i < count(); }
  // Record `i`; `i` must be valid.
  PreviewSlot &at(int i) { return m_slots[static_cast<size_t>(i)]; }
  const PreviewSlot &at(int i) const { return m_slots[static_cast<size_t>(i)]; }

  // The selected window when its record is free, else the first free one among the windows of
  // the layout; marked taken. cnNoFreeWindow when none is free.
  int getfreeshowport(int cur, int nVideo);
  // The first record not in use, marked in use; -1 when all are taken (windows of their own).
  int GetfreeJqport();
  // Window already showing channel `channel` of device `guid` (a record with a decoder port),
  // or -1.
  int findShown(const TGUID &guid, int channel) const;

  // Where DVStartPreview puts a stream. `requested` is a window index or -1 for a free one.
  struct Choice {
    int window = -1;         // the window to use (already marked taken); -1: none (bad index)
    bool stopFirst = false;  // it shows something that must be stopped first
    int newCur = -1;         // the selection moves here (a full grid replaces in turn); -1 stays
  };
  Choice chooseWindow(int requested, int cur, int nVideo);

  // Marks the record free and idle (the end of a stop with refresh).
  void release(int i);

 private:
  std::vector<PreviewSlot> m_slots;
};

// DVPlaysound: the PlaySound calls to make, in order, as (window, on). Nothing when the selected
// window shows nothing. Switching on first switches off every window that shows something, so
// only one window is heard. Updates `fsoundport` (-1 = none).
struct SoundCall {
  int window;
  bool on;
  bool operator==(const SoundCall &) const = default;
};
std::vector<SoundCall> planPlaysound(const PreviewSlots &slots, int cur, bool on,
                                      int8_t &fsoundport);

// A node of a tree selection dropped on the grid: its key, its node type and its children.
struct DropItem {
  const void *node = nullptr;
  int nodetype = 0;
  std::vector<const void *> children;
};
// The nodes to open, in order, without duplicates: the children of every selected node that has
// any, else the node itself. nullopt when a selected node's type is above 7 (node groups, wall
// mirror, the device manager): such a drop opens nothing.
std::optional<std::vector<const void *>> collectDropNodes(const std::vector<DropItem> &selected);

// One step of a drop: open `node` in `window` (-1 = a free window).
struct DropStep {
  const void *node;
  int window;
  bool operator==(const DropStep &) const = default;
};
// The first node into the window it was dropped on, the others into free windows, at most as many
// as the layout has windows.
std::vector<DropStep> planDrop(const std::vector<const void *> &nodes, int targetWindow,
                                int nVideo);
// Pause between two opens of one drop.
inline constexpr int cnDropStepMs = 500;

// Snapshot file: dir "/" guid-text (32 digits) channel ("%.6d") "-" local time
// ("yyyymmddhhMMss") ".bmp".
std::string snapshotFileName(const std::string &dir, const TGUID &guid, int channel,
                             const std::tm &localTime);
// The operator texts of a snapshot.
std::string snapshotFailedText(const std::string &dir);
std::string snapshotSavedText(const std::string &dir);
// Creates the snapshot directory when missing; false when it cannot be made.
bool ensureSnapshotDir(const std::string &dir);

}  // namespace morvane
