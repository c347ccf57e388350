#pragma once
// The file link of the map fetch: a pooled connection to the first platform node, never its
// command link. Unlike a command link it must learn of a drop at once (the pool would reconnect
// it a minute later and the server would send the file again into the same file), so it reports
// every stop; its owner then releases it and opens another.
//
// Threads: the factory and the link may be used from any thread. Callbacks: `connected` on the
// thread that starts the link, `data` and `stopped` on a worker. The pool outlives the links.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/ioclientmem.h"

namespace morvane {

class MapLink {
 public:
  virtual ~MapLink() = default;
  virtual bool isActive() const = 0;
  // Starts and connects synchronously; `connected` runs inside on success.
  virtual bool start() = 0;
  virtual bool send(const void *payload, size_t len) = 0;
  // Stops the link for good and gives it back to the pool; no callback runs after it returns.
  virtual void release() = 0;
};

struct MapLinkCallbacks {
  std::function<void()> connected;
  std::function<void(const uint8_t *payload, size_t len)> data;
  std::function<void()> stopped;
};

using MapLinkFactory = std::function<std::shared_ptr<MapLink>(const std::string &ip, int port,
                                                             MapLinkCallbacks callbacks)>;

// Links reserved from `pool` (command-link kind).
MapLinkFactory poolMapLinkFactory(TIOClientMem &pool);

}  // namespace morvane
