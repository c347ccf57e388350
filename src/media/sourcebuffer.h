#pragma once
// The source buffer of a play port: a byte ring that PLAY_InputData copies into and the
// demuxer's read takes from. Bytes are refused whole when they do not fit, never cut.
//
// Threads: none of its own and no lock; the port's lock guards it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace morvane {

class SourceBuffer {
 public:
  // Empty, with room for `capacity` bytes (more than zero).
  void allocate(size_t capacity);
  // Gives the memory back; nothing fits until the next allocate.
  void release();
  // Forgets what is buffered, keeping the room.
  void clear() { m_head = m_count = 0; }

  // Appends all `size` bytes, or none (false) when they do not fit.
  bool push(const uint8_t *buf, size_t size);
  // Moves up to `size` of the oldest bytes to `out`; the number moved.
  size_t pop(uint8_t *out, size_t size);
  // Copies up to `size` of the oldest bytes to `out` and keeps them; the number copied.
  size_t peek(uint8_t *out, size_t size) const;
  // Throws away up to `size` of the oldest bytes.
  void drop(size_t size);

  size_t size() const { return m_count; }
  size_t capacity() const { return m_capacity; }
  // More than half full: the reader is falling behind the writer.
  bool backedUp() const { return m_count > m_capacity / 2; }

 private:
  std::unique_ptr<uint8_t[]> m_ring;
  size_t m_capacity = 0;
  size_t m_head = 0, m_count = 0;
};

}  // namespace morvane
