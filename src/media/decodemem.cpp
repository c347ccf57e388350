#include "media/decodemem.h"

#include "media/decodedh.h"
#include "media/decodeffmpeg.h"

namespace morvane {

tDecodeMem::tDecodeMem(std::string sdir) : fdir(std::move(sdir)) {}

tDecodeMem::~tDecodeMem() {
  std::lock_guard lock(flock);
  fDecodeLs.clear();
}

tDecodeSdk *tDecodeMem::getDecode(int DecodeType) {
  // the device type travels in an i32; its low byte picks the back-end
  DecodeType &= 0xff;
  {
    std::lock_guard lock(flock);
    for (auto &d : fDecodeLs) {
      if (d->fDecodeType == DecodeType) return d.get();
    }
  }
  // each back-end records the type it serves (dtDH or dtOnvif), so only those two are shared
  std::unique_ptr<tDecodeSdk> made;
  if (DecodeType == dtDH) {
    made = std::make_unique<tDecodeSdkDH>(fdir);
  } else {
    made = std::make_unique<tDecodeFFMpeg>(fdir);
  }
  tDecodeSdk *result = made.get();
  std::lock_guard lock(flock);
  fDecodeLs.push_back(std::move(made));
  return result;
}

size_t tDecodeMem::count() const {
  std::lock_guard lock(flock);
  return fDecodeLs.size();
}

}  // namespace morvane
