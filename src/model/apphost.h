#pragma once
// Wiring of the device model's host to the application object and the connection pool, the
// way the program starts the model (UI thread, during the service start).

#include "core/app.h"
#include "model/host.h"
#include "net/ioclientmem.h"

namespace morvane {

// Own GUID and login result from `app`; window handles read live from app.fMainform,
// fStateform and fPlayform; command links from `pool`; the clock of the system. The message
// box and the tree icons are left to the windowing layer. `app` and `pool` must outlive the
// model; clear host.active in the shutdown before the pool stops.
void initModelHost(ModelHost &host, tApp &app, TIOClientMem &pool);

}  // namespace morvane
