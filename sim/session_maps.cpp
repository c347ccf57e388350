// A session's map requests (DVM_Getfile, 112): the list, and the files of a map in pieces of
// 32 KiB, the last one marked with fdata 1 (an empty file is one empty piece). A missing file or
// a name that is no safe single component is answered with 255.

#include <algorithm>

#include "core/gbk.h"
#include "sim/maps.h"
#include "sim/serverimpl.h"

namespace morvane::sim {

namespace {

constexpr size_t kNameField = 50;
constexpr uint8_t kListSub = 3, kNone = 255;

}  // namespace

// Serves the list or one file. Without maps, or with a bad sub-code or a short frame, file stays
// empty and the request ends in the 255 answer.
void Session::handleMaps(const tRemoteCtrl &rec, const uint8_t *p, size_t n) {
  tRemoteCtrl r = replyTo(rec);
  r.fdata = 0;
  SimMaps *maps = m_srv.maps.get();
  if (maps && rec.fsubtype == kListSub) {
    const std::vector<std::string> names = maps->listGbk();
    Bytes data(names.size() * kNameField, 0);
    // Each name has a fixed slot of 50 zeroed bytes. A longer name is cut, and one of exactly 50
    // bytes has no terminating zero.
    for (size_t i = 0; i < names.size(); ++i)
      std::copy_n(names[i].begin(), std::min(names[i].size(), kNameField), data.begin() + i * kNameField);
    // The injected lie inflates only the count: 3 names are announced as 8, with data for 3.
    r.fport = static_cast<int32_t>(names.size()) + (maps->takeLie() ? 5 : 0);
    queue(frameOf(commandPayload(r, data)));
    return;
  }
  std::optional<Bytes> file;
  if (maps && rec.fsubtype <= 2 && n >= sizeof(tRemoteCtrl) + kNameField) {
    const std::string name = fixedText(reinterpret_cast<const char *>(p) + sizeof(tRemoteCtrl), kNameField);
    file = maps->file(name, rec.fsubtype);
    if (!file) m_srv.log("sim: no map file \"" + gbkToUtf8(name) + "\" (" + std::to_string(rec.fsubtype) + ")");
  }
  if (!file) {
    r.fsubtype = kNone;
    queue(frameOf(commandPayload(r)));
    return;
  }
  // Taken only once a file is found, so a refused request does not use up an armed cut.
  const bool cut = maps->takeCut();
  size_t off = 0;
  // Testing at the end gives an empty file its one piece. A file of 70000 bytes goes out as 32768,
  // 32768 and 4464, the last one marked.
  do {
    const size_t len = std::min(kMapPiece, file->size() - off);
    const bool last = off + len >= file->size();
    r.fdata = last ? 1 : 0;
    queue(frameOf(commandPayload(r, Bytes(file->begin() + static_cast<ptrdiff_t>(off),
                                           file->begin() + static_cast<ptrdiff_t>(off + len)))));
    off += len;
    if (cut) {
      m_srv.log("sim: map transfer cut after one piece");
      m_closeAfterWrite = true;
      // Normally the piece is being written and doWrite closes when it is done. If queue dropped
      // it because the server is silent, nothing is in flight and the close has to be started
      // here.
      if (!m_writing) doWrite();
      return;
    }
    if (last) break;
  } while (true);
}

}  // namespace morvane::sim

namespace morvane::sim {

// nullopt means the words are not a map command or there are no maps, which lets the caller tell
// that from an answer, error texts included.
std::optional<std::string> mapControl(SimServer::Impl &srv, const std::vector<std::string> &w) {
  if (w.empty() || !srv.maps) return std::nullopt;
  if (w[0] == "mapname") {
    if (w.size() < 2) return std::string("error: usage, see help\n");
    std::string text = w[1];
    // A name with spaces arrives as several words and is joined again with single spaces, so runs
    // of spaces are not kept.
    for (size_t i = 2; i < w.size(); ++i) text += " " + w[i];
    srv.maps->injectName(utf8ToGbk(text));
    return std::string("ok\n");
  }
  if (w[0] == "mapcut") {
    srv.maps->cutNext();
    return std::string("ok\n");
  }
  if (w[0] == "lie" && w.size() > 1 && w[1] == "maps") {
    srv.maps->lieNext();
    return std::string("ok\n");
  }
  return std::nullopt;
}

}  // namespace morvane::sim
