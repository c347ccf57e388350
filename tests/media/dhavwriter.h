#pragma once
// Writes the "DHAV" container that Dahua devices send: per frame a 24-byte header (magic, type
// 0xfd key picture / 0xfc other picture / 0xf0 audio, frame number, total length, packed date,
// millisecond stamp, extension length), extension fields describing the codec, the payload, and
// an 8-byte trailer "dhav" + total length. Test fixture only.

#include <cstdint>
#include <vector>

namespace morvane::testing {

class DhavWriter {
 public:
  void video(std::vector<uint8_t> &out, const std::vector<uint8_t> &h264, bool key, uint16_t width,
             uint16_t height) {
    std::vector<uint8_t> ext = {0x81, 0, 0x02 /* H.264 */, 25 /* frames/s */,
                                0x82, 0, 0, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8)};
    chunk(out, key ? 0xfd : 0xfc, ext, h264.data(), h264.size(), m_videoMs);
    m_videoMs = static_cast<uint16_t>(m_videoMs + 40);
  }
  void alaw(std::vector<uint8_t> &out, const std::vector<uint8_t> &g711) {
    std::vector<uint8_t> ext = {0x83, 1 /* channel */, 0x0e /* A-law */, 0 /* 8000 Hz */};
    chunk(out, 0xf0, ext, g711.data(), g711.size(), m_audioMs);
    m_audioMs = static_cast<uint16_t>(m_audioMs + g711.size() / 8);
  }

 private:
  static void le32(std::vector<uint8_t> &o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void chunk(std::vector<uint8_t> &out, uint8_t type, const std::vector<uint8_t> &ext, const uint8_t *data,
             size_t size, uint16_t ms) {
    const uint32_t total = static_cast<uint32_t>(24 + ext.size() + size + 8);
    // 2026-12-18 10:00:00 in the packed form: sec | min<<6 | hour<<12 | day<<17 | month<<22 | year-2000<<26
    const uint32_t date = (0u) | (0u << 6) | (10u << 12) | (18u << 17) | (12u << 22) | (26u << 26);
    out.insert(out.end(), {'D', 'H', 'A', 'V', type, 0, 0, 0});
    le32(out, ++m_frameNumber);
    le32(out, total);
    le32(out, date);
    out.push_back(static_cast<uint8_t>(ms));
    out.push_back(static_cast<uint8_t>(ms >> 8));
    out.push_back(static_cast<uint8_t>(ext.size()));
    out.push_back(0);  // checksum, not checked by readers
    out.insert(out.end(), ext.begin(), ext.end());
    out.insert(out.end(), data, data + size);
    out.insert(out.end(), {'d', 'h', 'a', 'v'});
    le32(out, total);
  }

  uint32_t m_frameNumber = 0;
  uint16_t m_videoMs = 0;
  uint16_t m_audioMs = 0;
};

}  // namespace morvane::testing
