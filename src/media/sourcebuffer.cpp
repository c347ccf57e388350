/*
 * Buffered bytes start at m_head and run for m_count, wrapping past the end, so push and peek copy
 * in at most two pieces. pop is a peek followed by a drop.
 */
#include "media/sourcebuffer.h"

#include <algorithm>
#include <cstring>

namespace morvane {

void SourceBuffer::allocate(size_t capacity) {
  // not zero-filled: pages are only touched as data arrives
  m_ring.reset(new uint8_t[capacity]);
  m_capacity = capacity;
  m_head = m_count = 0;
}

void SourceBuffer::release() {
  m_ring.reset();
  m_capacity = 0;
  m_head = m_count = 0;
}

bool SourceBuffer::push(const uint8_t *buf, size_t size) {
  const size_t cap = m_capacity;
  // Subtracting cannot wrap because m_count never exceeds cap; adding size to m_count could.
  if (size > cap - m_count) return false;
  if (size == 0) return true;  // also keeps a released buffer (no room) away from the modulo
  size_t tail = (m_head + m_count) % cap;
  // With capacity 10 and tail 9, a 4-byte push puts 1 byte at the end and 3 at the front.
  size_t first = std::min<size_t>(size, cap - tail);
  std::memcpy(m_ring.get() + tail, buf, first);
  std::memcpy(m_ring.get(), buf + first, size - first);
  m_count += size;
  return true;
}

size_t SourceBuffer::pop(uint8_t *out, size_t size) {
  const size_t n = peek(out, size);
  drop(n);
  return n;
}

size_t SourceBuffer::peek(uint8_t *out, size_t size) const {
  const size_t n = std::min(size, m_count);
  if (n == 0) return 0;
  const size_t first = std::min(n, m_capacity - m_head);
  std::memcpy(out, m_ring.get() + m_head, first);
  std::memcpy(out + first, m_ring.get(), n - first);
  return n;
}

void SourceBuffer::drop(size_t size) {
  const size_t n = std::min(size, m_count);
  // Also keeps a released ring away from a modulo by zero.
  if (n == 0) return;
  m_head = (m_head + n) % m_capacity;
  m_count -= n;
}

}  // namespace morvane
