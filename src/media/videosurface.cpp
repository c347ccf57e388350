/*
 * Passes decoded pictures from producer to painter through a pool of four buffers, without copying
 * pixels between them. A buffer goes from free to writing in acquire(), to published in publish(),
 * and back to free once it is neither the newest picture nor pinned by a Reader. One mutex guards
 * these states, the reader counts and the newest-picture pointer, while pixels are written outside
 * it. OffscreenSurface uses the same path and records what arrives through pictureReady().
 */
#include "media/videosurface.h"

#include <utility>

namespace morvane {

namespace {
enum PictureState { kFree = 0, kWriting = 1, kPublished = 2 };
}

void VideoPicture::reshape(PictureSize size) {
  // A buffer of unchanged size keeps its old pixels, so the producer has to write the whole
  // picture. A new size zeroes them: 480x270 gives 518400 bytes.
  if (size == m_size) return;
  m_size = size;
  // assign, not resize: keeps capacity when a window shrinks and grows again
  m_pixels.assign(static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4, 0);
}

VideoSurface::VideoSurface() = default;
VideoSurface::~VideoSurface() = default;

PictureSize VideoSurface::targetSize() const {
  std::lock_guard lock(m_mutex);
  return m_target;
}

void VideoSurface::setTargetSize(PictureSize size) {
  if (size.width < 0 || size.height < 0) size = {};
  std::lock_guard lock(m_mutex);
  m_target = size;
}

VideoPicture *VideoSurface::acquire(PictureSize size) {
  if (size.empty()) return nullptr;
  VideoPicture *picked = nullptr;
  {
    std::lock_guard lock(m_mutex);
    for (auto &slot : m_pool) {
      if (!slot) slot = std::make_unique<VideoPicture>();
      if (slot->m_state == kFree) {
        picked = slot.get();
        picked->m_state = kWriting;
        break;
      }
    }
  }
  // the buffer is ours alone now, so a size change reallocates outside the lock
  if (picked) picked->reshape(size);
  return picked;
}

void VideoSurface::publish(VideoPicture *picture) {
  if (!picture) return;
  {
    std::lock_guard lock(m_mutex);
    VideoPicture *old = m_latest;
    if (old && old != picture) {
      if (!m_latestRead) m_replaced.fetch_add(1, std::memory_order_relaxed);
      // If a Reader still pins the old picture, it stays out of the pool here and release() frees
      // it when the last reader goes.
      if (old->m_readers == 0) old->m_state = kFree;
    }
    picture->m_state = kPublished;
    picture->m_sequence = ++m_sequence;
    m_latest = picture;
    m_latestRead = false;
  }
  m_published.fetch_add(1, std::memory_order_relaxed);
  pictureReady(*picture);
}

void VideoSurface::discard(VideoPicture *picture) {
  if (!picture) return;
  std::lock_guard lock(m_mutex);
  if (picture != m_latest && picture->m_readers == 0) picture->m_state = kFree;
}

// A pinned picture stays readable; with m_latest null, release() frees it later.
void VideoSurface::clear() {
  std::lock_guard lock(m_mutex);
  if (m_latest && m_latest->m_readers == 0) m_latest->m_state = kFree;
  m_latest = nullptr;
}

VideoSurface::Reader VideoSurface::readLatest() {
  std::lock_guard lock(m_mutex);
  if (!m_latest) return {};
  ++m_latest->m_readers;
  m_latestRead = true;
  return Reader(this, m_latest);
}

void VideoSurface::release(VideoPicture *picture) {
  std::lock_guard lock(m_mutex);
  if (--picture->m_readers == 0 && picture != m_latest) picture->m_state = kFree;
}

VideoSurface::Reader::Reader(Reader &&other) noexcept
    : m_surface(std::exchange(other.m_surface, nullptr)),
      m_picture(std::exchange(other.m_picture, nullptr)) {}

VideoSurface::Reader &VideoSurface::Reader::operator=(Reader &&other) noexcept {
  if (this != &other) {
    if (m_picture) m_surface->release(m_picture);
    m_surface = std::exchange(other.m_surface, nullptr);
    m_picture = std::exchange(other.m_picture, nullptr);
  }
  return *this;
}

// A Reader must not outlive its surface, because release() locks the surface's mutex. A moved-from
// Reader holds null and releases nothing.
VideoSurface::Reader::~Reader() {
  if (m_picture) m_surface->release(m_picture);
}

OffscreenSurface::OffscreenSurface(PictureSize size) { setTargetSize(size); }

uint64_t OffscreenSurface::framesDelivered() const {
  std::lock_guard lock(m_mutex);
  return m_frames;
}

PictureSize OffscreenSurface::lastSize() const {
  std::lock_guard lock(m_mutex);
  return m_lastSize;
}

bool OffscreenSurface::lastNonBlack() {
  Reader reader = readLatest();
  if (!reader) return false;
  const VideoPicture *p = reader.picture();
  const uint8_t *px = p->bits();
  const size_t n = static_cast<size_t>(p->stride()) * static_cast<size_t>(p->height());
  // The fourth byte of a pixel is not tested: the format sets it to 0xff, so a black picture would
  // count as non-black.
  for (size_t i = 0; i + 3 < n; i += 4) {
    // a little above zero: decoders produce 16..20 for studio-range black
    if (px[i] > 40 || px[i + 1] > 40 || px[i + 2] > 40) return true;
  }
  return false;
}

bool OffscreenSurface::waitForFrames(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // count is a total since construction, so enough earlier pictures make this return at once.
  return m_cond.wait_for(lock, timeout, [&] { return m_frames >= count; });
}

void OffscreenSurface::pictureReady(const VideoPicture &picture) {
  {
    // This is the subclass's own mutex, not the base's private one of the same name.
    std::lock_guard lock(m_mutex);
    ++m_frames;
    m_lastSize = picture.size();
  }
  m_cond.notify_all();
}

}  // namespace morvane
