#pragma once
// Link frame codec: every byte exchanged with the platform travels as
//   head  (fB=0xFFFFFFFF, flen=N, fE=0xFBFBFBFB)  12 bytes
//   payload                                        N bytes
//   tail  (fB=0xFDFDFDFD, flen=~N, fE=0xFCFCFCFC)  12 bytes
// all little-endian u32. The builders are stateless; FrameExtractor cuts a byte stream into
// verified frames and resynchronises after garbage. Nothing here is tied to a socket, so the
// simulated platform and the fuzzer use the same code as the client.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane {

inline constexpr uint32_t cnNetHeadfB = 0xFFFFFFFFu;
inline constexpr uint32_t cnNetHeadfE = 0xFBFBFBFBu;
inline constexpr uint32_t cnNetDestfB = 0xFDFDFDFDu;
inline constexpr uint32_t cnNetDestfE = 0xFCFCFCFCu;
inline constexpr uint8_t cnFlagB = 0xFF;
inline constexpr uint8_t cnFlagE = 0xFB;

#pragma pack(push, 1)
// Head and tail share this shape.
struct tNatHead {
  uint32_t fB;
  uint32_t flen;
  uint32_t fE;
};
#pragma pack(pop)
using tSendNatHead = tNatHead;
static_assert(sizeof(tNatHead) == 12);
static_assert(offsetof(tNatHead, fB) == 0);
static_assert(offsetof(tNatHead, flen) == 4);
static_assert(offsetof(tNatHead, fE) == 8);

inline constexpr size_t szNatHead = 12;
inline constexpr size_t szSendNatHead = 12;
inline constexpr size_t szDbNatHead = 24;
// Media payload prefix: frame type byte + OLE frame time.
inline constexpr size_t szMediaPrefix = 9;
// Receive buffer of every connection kind the client opens.
inline constexpr size_t cnNetRecvBufSize = 1048576;

// Writes head, payload and tail of an N-byte payload into `dest`, which must hold n + 24 bytes.
// Returns the frame length n + 24. `payload` may be null when n == 0.
size_t builddataP(const void *payload, size_t n, uint8_t *dest);

// Writes a media frame: head with N = d + 9, `frametype`, the 8 bytes of `frametime`
// (an OLE date-time), the d data bytes and the tail. `dest` must hold d + 33 bytes.
// Returns the frame length d + 33.
size_t builddataEX(const void *data, size_t d, uint8_t frametype, double frametime, uint8_t *dest);

// Convenience: a framed copy of the payload.
std::vector<uint8_t> buildFrame(const void *payload, size_t n);

// Receive side of one connection. The owner asks for a place to receive into (recvPtr /
// nextRecvSize), receives there, then calls commit(n, onFrame). commit calls onFrame(payload,
// len) once per verified frame, in stream order, with the payload still inside the receive
// buffer (valid only during the call). onFrame may return bool: false stops the extraction at
// once (the connection went away); the extractor's state is then left as it was and commit
// must not be resumed before reset().
// Not thread-safe: one receive outstanding per connection, so one thread at a time.
// The buffer is allocated once, in the constructor; nothing is allocated per frame.
class FrameExtractor {
 public:
  explicit FrameExtractor(size_t bufsize = cnNetRecvBufSize);

  // Where the next receive writes and how many bytes it should ask for: exactly the missing
  // bytes of a frame being assembled, otherwise the free space. Never 0.
  uint8_t *recvPtr() { return m_buf.data() + m_nrecv; }
  size_t nextRecvSize() const;

  // `n` bytes were received at recvPtr(); n is clamped to nextRecvSize().
  template <class F>
  void commit(size_t n, F &&onFrame);

  // Copies `data` in through recvPtr/commit in as many receives as the algorithm asks for.
  template <class F>
  void feed(const uint8_t *data, size_t len, F &&onFrame) {
    while (len > 0) {
      size_t k = nextRecvSize();
      if (k > len) k = len;
      std::copy(data, data + k, recvPtr());
      data += k;
      len -= k;
      commit(k, onFrame);
    }
  }

  void reset();

  size_t nrecv() const { return m_nrecv; }
  uint32_t cmdlen() const { return m_cmdlen; }
  uint64_t cmdtol() const { return m_cmdtol; }
  size_t bufsize() const { return m_bufsize; }
  size_t fnpos() const { return m_fnpos; }
  // Frames dropped for a bad tail ("recv error2") since construction.
  uint64_t tailErrors() const { return m_tailErrors; }

 private:
  // Head search from m_fnpos; true when a head was found and passed the length check.
  bool Gethead();
  // Length check of a found head; false when the frame cannot be held (buffer discarded).
  bool Checkcmdlen();
  // Compaction: keeps the bytes from m_fnpos at the start of the buffer.
  void updatebuf();
  bool tailOk() const;
  void reportTailError();

  std::vector<uint8_t> m_buf;
  size_t m_bufsize;
  size_t m_nrecv = 0;
  size_t m_fnpos = 0;
  uint32_t m_cmdlen = 0;
  // Total length of the frame being assembled; 0 when none (a zero-length payload still has 24).
  uint64_t m_cmdtol = 0;
  uint64_t m_tailErrors = 0;
};

template <class F>
void FrameExtractor::commit(size_t n, F &&onFrame) {
  const size_t room = nextRecvSize();
  if (n > room) n = room;
  m_nrecv += n;
  m_fnpos = 0;
  for (;;) {
    if (m_cmdtol == 0) {
      if (!Gethead()) {
        // fewer than 12 bytes: nothing was scanned, nothing to move
        if (m_nrecv >= szNatHead) updatebuf();
        return;
      }
      continue;
    }
    if (m_nrecv - m_fnpos >= m_cmdtol) {
      if (!tailOk()) {
        m_cmdlen = 0;
        m_cmdtol = 0;
        m_fnpos += 1;
        reportTailError();
        continue;
      }
      const uint8_t *payload = m_buf.data() + m_fnpos + szNatHead;
      const size_t len = m_cmdlen;
      m_fnpos += static_cast<size_t>(m_cmdtol);
      m_cmdlen = 0;
      m_cmdtol = 0;
      if constexpr (std::is_same_v<std::invoke_result_t<F &, const uint8_t *, size_t>, bool>) {
        if (!onFrame(payload, len)) return;
      } else {
        onFrame(payload, len);
      }
      if (m_fnpos < m_nrecv) continue;
      m_nrecv = 0;
      m_fnpos = 0;
      return;
    }
    if (m_fnpos > 0) updatebuf();
    return;
  }
}

}  // namespace morvane
