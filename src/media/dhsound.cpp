/*
 * Lets one port at a time reach the single wave output: an atomic port number decides whose
 * samples pass, and each port has its own atomic volume. A port's decoder turns a packet into
 * frames, resamples them to 8 kHz mono, scales them by the port's volume and hands them to play.
 * The selection is tested before decoding, so packets of unheard ports cost almost nothing, and
 * again before queuing, as it may have moved meanwhile.
 */
#include "media/dhsound.h"

#include <algorithm>

#include "media/waveout.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace morvane {

DhSound::DhSound(PcmOpener opener) : m_out(std::make_unique<TWaveOut>(std::move(opener))) {
  for (auto &v : m_volume) v.store(kFullVolume);
}

bool DhSound::setVolume(int port, uint16_t volume) {
  if (port < 0 || port >= kPorts) return false;
  m_volume[port].store(volume);
  return true;
}

uint16_t DhSound::volume(int port) const {
  return port >= 0 && port < kPorts ? m_volume[port].load() : kFullVolume;
}

// At volume 32768 a sample of 1000 gives 32768000, plus 32767, divided by 65535: 500; -1000 gives
// -500. The extreme, -32768 * 65535 - 32767, is -2147483647 and still fits.
void DhSound::applyVolume(int16_t *samples, size_t count, uint16_t volume) {
  if (volume == kFullVolume) return;
  for (size_t i = 0; i < count; ++i) {
    // rounded to the nearest, symmetric around zero; the product fits in 32 bits
    const int32_t v = samples[i] * static_cast<int32_t>(volume);
    samples[i] = static_cast<int16_t>((v + (v >= 0 ? kFullVolume / 2 : -(kFullVolume / 2))) / kFullVolume);
  }
}

// Defined here because the header only declares TWaveOut, and unique_ptr needs the complete type
// to delete it.
DhSound::~DhSound() = default;

void DhSound::select(int port) {
  m_port.store(port);
  std::lock_guard lock(m_mutex);
  m_out->setplaystate(true);
}

void DhSound::silence() {
  m_port.store(-1);
}

int DhSound::selected() const {
  return m_port.load();
}

void DhSound::play(int port, const int16_t *samples, size_t count) {
  if (m_port.load() != port) return;
  m_out->PlayPcm(samples, static_cast<int>(count));
}

void DhAudioDecoder::decode(const AVStream *st, const AVPacket *pkt) {
  if (m_sound.selected() != m_port) return;
  // An unknown codec or a failed open leaves m_audio empty, so the next packet tries again.
  if (!m_audio || m_audioCodec != st->codecpar->codec_id) {
    m_audio.reset();
    m_swr.reset();
    m_audioCodec = st->codecpar->codec_id;
    const AVCodec *codec = avcodec_find_decoder(m_audioCodec);
    if (!codec) return;
    m_audio.reset(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(m_audio.get(), st->codecpar);
    // A stream that states no rate or channel count is taken as 8 kHz mono.
    if (m_audio->sample_rate <= 0) m_audio->sample_rate = 8000;
    if (m_audio->ch_layout.nb_channels <= 0) av_channel_layout_default(&m_audio->ch_layout, 1);
    if (avcodec_open2(m_audio.get(), codec, nullptr) < 0) {
      m_audio.reset();
      return;
    }
  }
  if (avcodec_send_packet(m_audio.get(), pkt) < 0) return;
  ff::FramePtr af(av_frame_alloc());
  while (avcodec_receive_frame(m_audio.get(), af.get()) >= 0) {
    // Made from a decoded frame, whose format, rate and layout are the resampler's input.
    if (!m_swr) {
      SwrContext *swr = nullptr;
      AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
      if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, TWaveOut::SAMPLE_RATE, &af->ch_layout,
                              static_cast<AVSampleFormat>(af->format), af->sample_rate, 0,
                              nullptr) < 0 ||
          swr_init(swr) < 0) {
        swr_free(&swr);
        return;
      }
      m_swr.reset(swr);
    }
    // 1024 samples at 48 kHz make 170.7 at 8 kHz, rounded up to 171; with 32 spare, room is 203.
    const int room = static_cast<int>(av_rescale_rnd(af->nb_samples, TWaveOut::SAMPLE_RATE,
                                                     std::max(af->sample_rate, 1), AV_ROUND_UP)) +
                     32;
    if (m_pcm.size() < static_cast<size_t>(room)) m_pcm.resize(static_cast<size_t>(room));
    uint8_t *out[1] = {reinterpret_cast<uint8_t *>(m_pcm.data())};
    const int n = swr_convert(m_swr.get(), out, room,
                              const_cast<const uint8_t **>(af->extended_data), af->nb_samples);
    if (n > 0) {
      DhSound::applyVolume(m_pcm.data(), static_cast<size_t>(n), m_sound.volume(m_port));
      m_sound.play(m_port, m_pcm.data(), static_cast<size_t>(n));
    }
    av_frame_unref(af.get());
  }
}

void DhAudioDecoder::flush() {
  if (m_audio) avcodec_flush_buffers(m_audio.get());
}

void DhAudioDecoder::reset() {
  // m_audioCodec stays, but the empty m_audio makes the next decode open a decoder again.
  m_audio.reset();
  m_swr.reset();
}

}  // namespace morvane
