/*
 * Wraps payloads between a head and a tail for sending, and finds such frames again in received
 * bytes. On the receive side Gethead moves m_fnpos to a head and Checkcmdlen sets m_cmdtol from
 * its length; once that many bytes are there tailOk checks the end, and updatebuf moves what is
 * left to the front. A nonzero m_cmdtol means a frame is being assembled.
 */
#include "net/frame.h"

#include <cstring>
#include <string>

#include "core/logsink.h"

namespace morvane {

namespace {

inline void store32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t load32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void writeHead(uint8_t *dest, uint32_t n) {
  store32(dest, cnNetHeadfB);
  store32(dest + 4, n);
  store32(dest + 8, cnNetHeadfE);
}

// The tail repeats the length with every bit inverted: 5 becomes 0xFFFFFFFA.
inline void writeTail(uint8_t *dest, uint32_t n) {
  store32(dest, cnNetDestfB);
  store32(dest + 4, n ^ 0xFFFFFFFFu);
  store32(dest + 8, cnNetDestfE);
}

}  // namespace

size_t builddataP(const void *payload, size_t n, uint8_t *dest) {
  const auto len = static_cast<uint32_t>(n);
  writeHead(dest, len);
  // memcpy must not get a null pointer even for zero bytes.
  if (n > 0) std::memcpy(dest + szNatHead, payload, n);
  writeTail(dest + szNatHead + n, len);
  return n + szDbNatHead;
}

// For d = 100 the head says 109, the type is at offset 12, the time at 13, the data at 21 and the
// tail at 121, which makes 133 bytes.
size_t builddataEX(const void *data, size_t d, uint8_t frametype, double frametime, uint8_t *dest) {
  const auto len = static_cast<uint32_t>(d + szMediaPrefix);
  writeHead(dest, len);
  dest[szNatHead] = frametype;
  std::memcpy(dest + szNatHead + 1, &frametime, sizeof frametime);
  if (d > 0) std::memcpy(dest + szNatHead + szMediaPrefix, data, d);
  writeTail(dest + szNatHead + szMediaPrefix + d, len);
  return d + szMediaPrefix + szDbNatHead;
}

std::vector<uint8_t> buildFrame(const void *payload, size_t n) {
  std::vector<uint8_t> out(n + szDbNatHead);
  builddataP(payload, n, out.data());
  return out;
}

FrameExtractor::FrameExtractor(size_t bufsize)
    : m_buf(bufsize < szDbNatHead ? szDbNatHead : bufsize), m_bufsize(m_buf.size()) {}

size_t FrameExtractor::nextRecvSize() const {
  // With a 1000-byte payload and 300 bytes stored this asks for 1024 - 300 = 724, so the receive
  // stops at the frame's end.
  if (m_cmdtol > m_nrecv) return static_cast<size_t>(m_cmdtol - m_nrecv);
  return m_bufsize - m_nrecv;
}

void FrameExtractor::reset() {
  m_nrecv = 0;
  m_fnpos = 0;
  m_cmdlen = 0;
  m_cmdtol = 0;
}

bool FrameExtractor::Gethead() {
  if (m_nrecv < szNatHead) return false;
  const size_t limit = m_nrecv - szNatHead;
  // a head is only worth finding with room for at least an empty frame behind it
  if (m_fnpos > limit || limit - m_fnpos < szNatHead) return false;
  const uint8_t *b = m_buf.data();
  while (m_fnpos < limit) {
    const uint8_t *p = b + m_fnpos;
    // the fourth byte first: any non-0xFF byte rules out every head that would cover it
    if (p[3] != cnFlagB) {
      m_fnpos += 4;
    } else if (p[2] != cnFlagB) {
      m_fnpos += 3;
    } else if (p[1] != cnFlagB) {
      m_fnpos += 2;
    } else if (p[0] == cnFlagB && load32(p + 8) == cnNetHeadfE) {
      m_cmdlen = load32(p + 4);
      return Checkcmdlen();
    } else {
      m_fnpos += 1;
    }
  }
  // m_fnpos ends at most 3 bytes past limit, so the last 9 to 12 bytes stay for the next search
  // and a head split between two receives is not lost.
  return false;
}

bool FrameExtractor::Checkcmdlen() {
  // 64-bit so that a length near 0xFFFFFFFF cannot wrap into a small frame
  m_cmdtol = static_cast<uint64_t>(m_cmdlen) + szDbNatHead;
  if (m_cmdtol > m_bufsize) {
    AddLogText("frame of " + std::to_string(m_cmdlen) + " bytes announced, longer than the " +
               std::to_string(m_bufsize) + "-byte receive buffer: dropped");
    // The whole buffer goes, including the bytes behind the head.
    reset();
    return false;
  }
  return true;
}

void FrameExtractor::updatebuf() {
  if (m_fnpos < m_nrecv) {
    if (m_fnpos > 0) std::memmove(m_buf.data(), m_buf.data() + m_fnpos, m_nrecv - m_fnpos);
    m_nrecv -= m_fnpos;
  } else {
    m_nrecv = 0;
  }
  m_fnpos = 0;
}

bool FrameExtractor::tailOk() const {
  // The caller has checked that m_cmdtol bytes are present from m_fnpos on; otherwise this would
  // read stale data.
  const uint8_t *t = m_buf.data() + m_fnpos + szNatHead + m_cmdlen;
  return load32(t) == cnNetDestfB && load32(t + 4) == (m_cmdlen ^ 0xFFFFFFFFu) &&
         load32(t + 8) == cnNetDestfE;
}

void FrameExtractor::reportTailError() {
  ++m_tailErrors;
  AddLogText("recv error2", true);
}

}  // namespace morvane
