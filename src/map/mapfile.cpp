/*
 * Builds the file request, decides which map names may be used, and decodes answers. A name goes
 * through the GBK check whichever form it arrives in, and conversion there and back must leave it
 * unchanged. parseFileAnswer reports through kind and error and copies list names, but leaves
 * piece bytes in the caller's buffer.
 */
#include "map/mapfile.h"

#include <cstring>

#include "core/gbk.h"

namespace morvane {

tcmdFile buildFileRequest(uint8_t subtype, std::string_view nameGbk, const TGUID &clientGuid,
                          const TGUID &platformGuid, int32_t hwnd) {
  tcmdFile f{};
  f.fcmd.ftype = DVM_Getfile;
  f.fcmd.fsubtype = subtype;
  f.fcmd.fneedback = 1;
  f.fcmd.fcmdguid = clientGuid;
  f.fcmd.fDevguid = platformGuid;
  f.fcmd.fguid = platformGuid;
  f.fcmd.fHwnd = hwnd;
  if (subtype != DVM_Getfilelist)
    setFixedText(f.fname, nameGbk.substr(0, gbkCutLength(nameGbk, cnMapNameBytes)));
  return f;
}

std::optional<std::string> mapNameFault(std::string_view gbk) {
  if (gbk.empty()) return "empty";
  if (gbk.size() > cnMapNameBytes) return "longer than 50 bytes";
  const std::string text = gbkToUtf8(gbk);
  if (utf8ToGbk(text) != gbk) return "not GBK text";
  if (text == "." || text == "..") return "a dot folder";
  // Bytes of a multi-byte UTF-8 character are 0x80 or more, so these comparisons match only real
  // ASCII characters.
  for (unsigned char c : text) {
    if (c == '/' || c == '\\') return "a folder separator";
    if (c == 0) return "a NUL byte";
    if (c < 0x20 || c == 0x7f) return "a control character";
  }
  return std::nullopt;
}

std::optional<MapName> checkMapName(std::string_view gbk, std::string *why) {
  if (auto fault = mapNameFault(gbk)) {
    if (why) *why = *fault;
    return std::nullopt;
  }
  return MapName{std::string(gbk), gbkToUtf8(gbk)};
}

std::optional<MapName> checkMapNameUtf8(std::string_view utf8, std::string *why) {
  const std::string gbk = utf8ToGbk(utf8);
  if (gbkToUtf8(gbk) != utf8) {
    if (why) *why = "not GBK text";
    return std::nullopt;
  }
  return checkMapName(gbk, why);
}

std::string printableName(std::string_view raw) {
  // The limit is on raw bytes before escaping, so the result can be longer: a 0x01 byte becomes
  // the four characters \x01.
  const std::string text = gbkToUtf8(raw.substr(0, 80));
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

FileAnswer parseFileAnswer(const uint8_t *payload, size_t len) {
  FileAnswer a;
  if (len < sizeof(tRemoteCtrl)) {
    a.error = "answer shorter than its record (" + std::to_string(len) + " bytes)";
    return a;
  }
  std::memcpy(&a.rec, payload, sizeof a.rec);
  const uint8_t *data = payload + sizeof(tRemoteCtrl);
  const size_t size = len - sizeof(tRemoteCtrl);
  switch (a.rec.fsubtype) {
    case DVM_Getfilenone:
      a.kind = FileAnswer::Kind::NoData;
      return a;
    case DVM_Getfilelist: {
      const int32_t n = a.rec.fport;
      // A negative count is refused first, then the product is taken in 64 bits so it cannot wrap.
      // Three names need 150 bytes; 149 is an error, and surplus bytes are ignored.
      if (n < 0 || static_cast<uint64_t>(n) * cnMapNameBytes > size) {
        a.error = "list claims " + std::to_string(n) + " names in " + std::to_string(size) +
                  " bytes";
        return a;
      }
      for (int32_t i = 0; i < n; ++i)
        a.names.push_back(fixedText(reinterpret_cast<const char *>(data) + i * cnMapNameBytes,
                                    cnMapNameBytes));
      a.kind = FileAnswer::Kind::List;
      return a;
    }
    case DVM_Getfilemap:
    case DVM_Getfilemapobj:
    case DVM_Getfilemapdev:
      a.kind = FileAnswer::Kind::Piece;
      // Points into payload, so it is valid only while that buffer lives; onData writes it out
      // before returning.
      a.data = data;
      a.size = size;
      a.last = a.rec.fdata == 1;
      return a;
    default:
      a.error = "unknown file answer " + std::to_string(a.rec.fsubtype);
      return a;
  }
}

}  // namespace morvane
