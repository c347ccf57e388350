#include "core/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace morvane {
namespace {

// One converter per direction and thread: iconv_t keeps shift state, so it must not be shared.
class Converter {
 public:
  Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(m_cd);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t handle() const { return m_cd; }

 private:
  iconv_t m_cd;
};

// Bytes to drop after a UTF-8 sequence that did not convert: the lead byte and the
// continuation bytes that belong to it, so the next character is read again.
size_t utf8SkipLen(std::string_view rest) {
  unsigned char lead = static_cast<unsigned char>(rest[0]);
  size_t want = 1;
  if (lead >= 0xF0 && lead <= 0xF4)
    want = 4;
  else if (lead >= 0xE0 && lead <= 0xEF)
    want = 3;
  else if (lead >= 0xC2 && lead <= 0xDF)
    want = 2;
  size_t n = 1;
  while (n < want && n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Bytes to drop after a GBK sequence that did not convert: a lead byte takes its trail
// byte with it unless the trail is plain ASCII, which stays to be read on its own.
size_t gbkSkipLen(std::string_view rest) {
  unsigned char lead = static_cast<unsigned char>(rest[0]);
  if (lead >= 0x81 && lead <= 0xFE && rest.size() >= 2 &&
      static_cast<unsigned char>(rest[1]) >= 0x40)
    return 2;
  return 1;
}

std::string convert(const Converter &conv, std::string_view in, bool fromUtf8) {
  std::string out;
  if (in.empty()) return out;
  if (!conv.valid()) {
    // Without a converter keep ASCII and mark the rest, so texts stay readable.
    out.reserve(in.size());
    for (char c : in) out += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    return out;
  }
  iconv(conv.handle(), nullptr, nullptr, nullptr, nullptr);  // fresh state for every call
  out.resize(in.size() * 2 + 8);
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;
  while (srcLeft > 0) {
    if (out.size() - used < 8) out.resize(out.size() * 2);
    char *dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(conv.handle(), &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (bad or unmappable sequence) or EINVAL (cut short at the end): mark and skip.
    if (out.size() - used < 1) out.resize(out.size() * 2);
    out[used++] = '?';
    std::string_view rest(src, srcLeft);
    size_t skip = fromUtf8 ? utf8SkipLen(rest) : gbkSkipLen(rest);
    if (skip > srcLeft) skip = srcLeft;
    src += skip;
    srcLeft -= skip;
    iconv(conv.handle(), nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
  thread_local Converter conv("UTF-8", "GBK");
  return convert(conv, gbk, false);
}

std::string utf8ToGbk(std::string_view utf8) {
  thread_local Converter conv("GBK", "UTF-8");
  return convert(conv, utf8, true);
}

std::string fixedText(const char *field, size_t width) {
  const void *nul = std::memchr(field, 0, width);
  size_t len = nul ? static_cast<size_t>(static_cast<const char *>(nul) - field) : width;
  return std::string(field, len);
}

std::string fixedToUtf8(const char *field, size_t width) {
  return gbkToUtf8(fixedText(field, width));
}

void setFixedText(char *field, size_t width, std::string_view bytes) {
  size_t n = bytes.size() < width ? bytes.size() : width;
  if (n > 0) std::memcpy(field, bytes.data(), n);
  if (n < width) std::memset(field + n, 0, width - n);
}

size_t gbkCutLength(std::string_view gbk, size_t limit) {
  size_t pos = 0;
  while (pos < gbk.size()) {
    unsigned char c = static_cast<unsigned char>(gbk[pos]);
    size_t len = (c >= 0x81 && c <= 0xFE && pos + 1 < gbk.size()) ? 2 : 1;
    if (pos + len > limit) break;
    pos += len;
  }
  return pos;
}

void setFixedUtf8(char *field, size_t width, std::string_view utf8) {
  std::string gbk = utf8ToGbk(utf8);
  setFixedText(field, width, std::string_view(gbk).substr(0, gbkCutLength(gbk, width)));
}

}  // namespace morvane
