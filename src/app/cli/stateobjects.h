#pragma once
// What the state and log subcommands (`watch`, `ctrl`, `log`) share: the objects their
// arguments name and the exit code of a missing answer.
//
//   platform / host: the 32-digit GUID; camera: device GUID + channel "%.6d" (the camera ID);
//   input / output: alarm-host GUID + the input's or output's number "%.6d".

#include <string>

#include "model/nodes.h"

namespace morvane::cli {

inline constexpr int kExitNoAnswer = 5;  // no answer or confirmation in time

struct NamedObject {
  tNatNvsNodebase *platform = nullptr;  // a platform or node group
  tNatDevPort *channel = nullptr;       // a camera (channel 0 of a single-channel device)
  tdevsensor *host = nullptr;           // an alarm host (32 digits) or the host of `number`
  int number = -1;                      // the input or output number after a host GUID
  bool empty() const { return !platform && !channel && !host; }
};

// The object `id` names; empty when none. UI thread (reads the tree).
NamedObject findObject(tDeviceMan &man, const std::string &id);
tSensorIN *inputOf(const NamedObject &o);
tSensorOut *outputOf(const NamedObject &o);

}  // namespace morvane::cli
