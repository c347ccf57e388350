/*
 * Reads a 16-bit WAV file into memory and repeats it on a PCM device from a thread of its own.
 * play() loads the file and opens the device on the caller's thread, then hands both to the loop,
 * which ends on the stop flag or on a failed write. The mutex orders play() and stop(); the loop
 * never takes it, so stop() can hold it while joining.
 */
#include "media/alarmsound.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/logsink.h"
#include "core/sync.h"

namespace morvane {

namespace {

uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Walks the chunks until "data", which must come after "fmt ". On false, out may already hold a
// rate and channel count.
bool parseWav(const uint8_t *data, size_t size, WavSound &out) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint32_t len = le32(data + pos + 4);
    const uint8_t *body = data + pos + 8;
    const size_t avail = size - pos - 8;
    if (std::memcmp(data + pos, "fmt ", 4) == 0) {
      if (len < 16 || avail < 16) return false;
      const uint16_t format = le16(body);
      out.channels = le16(body + 2);
      out.rate = le32(body + 4);
      const uint16_t bits = le16(body + 14);
      // PCM, or the extensible header around PCM
      if ((format != 1 && format != 0xFFFE) || bits != 16 || out.channels == 0 || out.channels > 8 ||
          out.rate < 1000 || out.rate > 192000) {
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(data + pos, "data", 4) == 0) {
      if (!haveFormat) return false;
      // a truncated file plays what it has
      const size_t bytes = std::min<size_t>(len, avail) & ~size_t(1);
      out.samples.resize(bytes / 2);
      for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = static_cast<int16_t>(le16(body + 2 * i));
      return !out.samples.empty();
    }
    if (len > avail) return false;
    // Chunks are padded to an even length, so one of 5 bytes moves pos by 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  return false;
}

bool readWavFile(const std::string &path, WavSound &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseWav(bytes.data(), bytes.size(), out);
}

tAlarmSound::tAlarmSound(PcmOpener opener, std::string file) : m_opener(std::move(opener)), m_file(std::move(file)) {}

tAlarmSound::~tAlarmSound() { stop(); }

void tAlarmSound::play() {
  std::lock_guard lock(m_mutex);
  if (m_play.load()) return;
  // Assigning to a thread object that is still joinable would terminate the program.
  if (m_thread.joinable()) m_thread.join();  // a loop that ended on a device failure
  WavSound wav;
  std::unique_ptr<PcmDevice> dev;
  if (!readWavFile(m_file, wav)) {
    if (!m_logged) AddLogText("tAlarmSound: cannot read " + m_file);
    m_logged = true;
    return;
  }
  dev = m_opener ? m_opener(wav.rate, wav.channels) : nullptr;
  if (!dev) {
    if (!m_logged) AddLogText("tAlarmSound: no sound device, alarm stays silent");
    m_logged = true;
    return;
  }
  m_stop.store(false);
  m_loops.store(0);
  // Set before the thread exists; set afterwards, it could overwrite the false of a loop that
  // failed at once.
  m_play.store(true);
  m_thread = std::thread([this, wav = std::move(wav), dev = std::move(dev)]() mutable {
    setCurrentThreadName("alarm-sound");
    // A frame is one sample per channel: 88200 stereo samples are 44100 frames.
    const size_t frames = wav.samples.size() / wav.channels;
    while (!m_stop.load()) {
      if (!dev->write(wav.samples.data(), frames, m_stop)) break;
      m_loops.fetch_add(1);
    }
    dev->drop();
    m_play.store(false);
  });
}

void tAlarmSound::stop() {
  std::lock_guard lock(m_mutex);
  if (!m_thread.joinable()) return;
  m_stop.store(true);
  m_thread.join();  // the device write notices the stop within ~50 ms
  m_play.store(false);
}

}  // namespace morvane
