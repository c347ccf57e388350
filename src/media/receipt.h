#pragma once
// The receipt time of the media frame being handed to a decoder. It travels on the thread that
// hands the frame over: the channel stream stamps it before the decoder call and clears it
// after; a back-end that decodes elsewhere takes it along with the frame's bytes and stamps its
// decoding thread the same way, and a decoder that publishes a picture from that frame copies it
// onto the picture. Steady-clock nanoseconds; 0 is "unknown".

#include <chrono>
#include <cstdint>

namespace morvane {

inline int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace receipt_detail {
inline thread_local int64_t t_receivedNs = 0;
}

// The receipt time of the frame this thread is decoding now (0 outside such a call).
inline int64_t currentReceiptNs() { return receipt_detail::t_receivedNs; }

// Stamps the thread's current frame for the scope's lifetime.
class ReceiptScope {
 public:
  explicit ReceiptScope(int64_t receivedNs) : m_saved(receipt_detail::t_receivedNs) {
    receipt_detail::t_receivedNs = receivedNs;
  }
  ~ReceiptScope() { receipt_detail::t_receivedNs = m_saved; }
  ReceiptScope(const ReceiptScope &) = delete;
  ReceiptScope &operator=(const ReceiptScope &) = delete;

 private:
  int64_t m_saved;
};

}  // namespace morvane
