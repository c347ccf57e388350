#pragma once
// The registry of decoder back-ends, one per device type as the devices ask for them: Dahua
// devices share one play-engine back-end, ONVIF devices share one H.264 back-end, and any other
// type gets an H.264 back-end of its own per request. Owned by the application object; frees
// every back-end at the end (after all windows are stopped).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/decodesdk.h"

namespace morvane {

class tDecodeMem {
 public:
  // `sdir`: the program directory, handed to every back-end.
  explicit tDecodeMem(std::string sdir);
  ~tDecodeMem();
  tDecodeMem(const tDecodeMem &) = delete;
  tDecodeMem &operator=(const tDecodeMem &) = delete;

  // The back-end for a device of type `DecodeType` (owned by the registry). Any thread.
  tDecodeSdk *getDecode(int DecodeType);

  size_t count() const;

 private:
  std::string fdir;
  mutable std::mutex flock;
  std::vector<std::unique_ptr<tDecodeSdk>> fDecodeLs;
};

}  // namespace morvane
