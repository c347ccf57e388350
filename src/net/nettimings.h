#pragma once
// Timings of the connection engine and pool. Production code uses the defaults; tests shorten
// them so that recycling, silence and retry can be observed in a test's lifetime.

#include <chrono>

namespace morvane {

struct NetTimings {
  // Length of the "second" that the whole-second rules below count in.
  std::chrono::milliseconds second{1000};
  // A released connection is handed out again only when more than this many whole seconds
  // have passed since it was stopped.
  int recycleSeconds = 5;
  // A media link with no bytes for more than this many whole seconds is reconnected.
  int silenceSeconds = 60;
  // Cycle of the pool's check thread.
  std::chrono::milliseconds checkCycle{1000};
  // A started but broken link is retried with backoff: first this long after its last connect
  // attempt, then each failed retry doubles the wait, up to retryAfter. A connect resets it.
  std::chrono::milliseconds retryFirst{1000};
  // The longest wait between two retries of a broken link.
  std::chrono::milliseconds retryAfter{60000};
  // The longest wait after a retry the server's host refused outright (it answered: the
  // service is down or restarting). Such an attempt costs the platform nothing, and the links
  // come back within moments of the service's return instead of a doubled wait later.
  std::chrono::milliseconds refusedRetryCap{2000};
  // Pause between stopping a silent media link and reconnecting it.
  std::chrono::milliseconds reconnectPause{500};
  // Pause after a connection is stopped, so its pending completions drain.
  std::chrono::milliseconds stopPause{100};
  // How long ConnectServer waits for the connection to be established.
  std::chrono::milliseconds connectWait{1000};
};

}  // namespace morvane
