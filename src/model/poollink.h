#pragma once
// Command links taken from the connection pool: the CmdLink of every server node in the
// program (the model's link factory).
//
// Threads: the factory and the links may be used from any thread. The pool must outlive the
// links it hands out; release every link (tDeviceMan::releaseLinks) before the pool stops.

#include "model/host.h"
#include "net/ioclientmem.h"

namespace morvane {

// A factory that reserves an iotclient connection of `pool` for each server node.
CmdLinkFactory poolLinkFactory(TIOClientMem &pool);

}  // namespace morvane
