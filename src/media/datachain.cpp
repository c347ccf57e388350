/*
 * Holds frames oldest first, taking a private copy on add and giving ownership away on take, with
 * the byte total changed under the same lock as the list so the two agree.
 */
#include "media/datachain.h"

namespace morvane {

void TDataChain::AddData(uint16_t type, double time, const uint8_t *data, uint32_t len) {
  auto f = std::make_unique<OwnedPlayFrame>();
  if (data && len) f->payload.assign(data, data + len);
  // The length is that of the copy: null data with len 100 queues an empty frame and adds 0 to the
  // total.
  f->header.fdatalen = static_cast<uint32_t>(f->payload.size());
  f->header.fdatatype = type;
  f->header.fdatatime = time;
  f->header.fdata = f->payload.data();
  f->header.fbfree = true;
  std::lock_guard lock(fDatalock);
  ftotal += f->header.fdatalen;
  m_frames.push_back(std::move(f));
}

std::unique_ptr<OwnedPlayFrame> TDataChain::GetData() {
  std::lock_guard lock(fDatalock);
  if (m_frames.empty()) return nullptr;
  auto f = std::move(m_frames.front());
  m_frames.pop_front();
  ftotal -= f->header.fdatalen;
  return f;
}

void TDataChain::CleanData() {
  std::lock_guard lock(fDatalock);
  m_frames.clear();
  ftotal = 0;
}

uint32_t TDataChain::total() const {
  std::lock_guard lock(fDatalock);
  return ftotal;
}

size_t TDataChain::count() const {
  std::lock_guard lock(fDatalock);
  return m_frames.size();
}

}  // namespace morvane
