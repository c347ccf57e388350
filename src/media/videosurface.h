#pragma once
// Where decoders put their pictures. A video window (or a headless stand-in) is a VideoSurface:
// the decoder asks it for its current target size, converts each decoded frame once straight to
// that size, and publishes it. The surface keeps only the newest picture: a painter that is slower
// than the stream sees fewer pictures, it never makes the decoder wait or memory grow.
//
// Pictures are 32-bit BGRA rows (byte order B, G, R, 0xff; QImage::Format_RGB32 on little-endian
// machines), stride = width * 4. Buffers come from a small pool owned by the surface and are reused;
// a buffer is reallocated only when the picture size changes.
//
// Threads: targetSize/acquire/publish/discard may be called from any thread (the decoding one);
// setTargetSize from the owner (normally the UI thread); readLatest from the painter. The surface
// never calls into a widget: a widget subclass overrides pictureReady() to schedule a repaint on
// its own thread (it must not block or paint there).

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace morvane {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PictureSize &) const = default;
};

// One pooled picture buffer. Only the producer that acquired it writes it, until publish/discard.
class VideoPicture {
 public:
  int width() const { return m_size.width; }
  int height() const { return m_size.height; }
  PictureSize size() const { return m_size; }
  int stride() const { return m_size.width * 4; }
  uint8_t *bits() { return m_pixels.data(); }
  const uint8_t *bits() const { return m_pixels.data(); }
  // Increasing number given by publish(); 0 before the first publication.
  uint64_t sequence() const { return m_sequence; }
  // Steady-clock time (ns) the media frame this picture was decoded from was received; 0 when
  // unknown (a redraw, a source without a receipt). Set by the producer before publish().
  int64_t receivedNs() const { return m_receivedNs; }
  void setReceivedNs(int64_t ns) { m_receivedNs = ns; }

 private:
  friend class VideoSurface;
  void reshape(PictureSize size);
  PictureSize m_size;
  std::vector<uint8_t> m_pixels;
  uint64_t m_sequence = 0;
  int64_t m_receivedNs = 0;
  int m_state = 0;  // VideoSurface's bookkeeping: free, writing, latest, reading
  int m_readers = 0;
};

class VideoSurface {
 public:
  VideoSurface();
  virtual ~VideoSurface();
  VideoSurface(const VideoSurface &) = delete;
  VideoSurface &operator=(const VideoSurface &) = delete;

  // The size pictures should have (the widget's size in pixels). Empty: nothing is shown, the
  // decoder may skip conversion.
  PictureSize targetSize() const;
  void setTargetSize(PictureSize size);

  // Producer side. acquire() hands out a free buffer of `size` (nullptr when the size is empty or
  // every buffer is busy: the frame is dropped). Every acquired buffer goes back by exactly one of
  // publish() (it becomes the newest picture; an older unread one returns to the pool) or
  // discard().
  VideoPicture *acquire(PictureSize size);
  void publish(VideoPicture *picture);
  void discard(VideoPicture *picture);

  // Forgets the current picture (the window shows nothing until the next one).
  void clear();

  // Painter side: pins the newest picture while the reader lives; picture() is nullptr when there
  // is none. Publications meanwhile go to other buffers.
  class Reader {
   public:
    Reader() = default;
    Reader(Reader &&other) noexcept;
    Reader &operator=(Reader &&other) noexcept;
    ~Reader();
    const VideoPicture *picture() const { return m_picture; }
    explicit operator bool() const { return m_picture != nullptr; }

   private:
    friend class VideoSurface;
    Reader(VideoSurface *surface, VideoPicture *picture) : m_surface(surface), m_picture(picture) {}
    VideoSurface *m_surface = nullptr;
    VideoPicture *m_picture = nullptr;
  };
  Reader readLatest();

  // Counters (any thread): pictures published, and pictures replaced before anyone read them.
  uint64_t published() const { return m_published.load(std::memory_order_relaxed); }
  uint64_t replacedUnread() const { return m_replaced.load(std::memory_order_relaxed); }

 protected:
  // Called on the producer's thread after each publish, without any lock held.
  virtual void pictureReady(const VideoPicture & /*picture*/) {}

 private:
  void release(VideoPicture *picture);

  static constexpr int kPoolSize = 4;
  mutable std::mutex m_mutex;
  PictureSize m_target;
  std::unique_ptr<VideoPicture> m_pool[kPoolSize];
  VideoPicture *m_latest = nullptr;
  bool m_latestRead = false;
  uint64_t m_sequence = 0;
  std::atomic<uint64_t> m_published{0};
  std::atomic<uint64_t> m_replaced{0};
};

// A surface without a window, for the headless client and tests: it records what was delivered.
class OffscreenSurface : public VideoSurface {
 public:
  explicit OffscreenSurface(PictureSize size = {480, 270});

  // Pictures delivered so far and the size of the last one.
  uint64_t framesDelivered() const;
  PictureSize lastSize() const;
  // True when the newest picture has at least one pixel that is not black.
  bool lastNonBlack();
  // Waits until at least `count` pictures were delivered; false on time-out.
  bool waitForFrames(uint64_t count, std::chrono::milliseconds timeout) const;

 protected:
  void pictureReady(const VideoPicture &picture) override;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cond;
  uint64_t m_frames = 0;
  PictureSize m_lastSize;
};

}  // namespace morvane
