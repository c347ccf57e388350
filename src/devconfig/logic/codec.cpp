/*
 * Turns the payloads of remote configuration into records and link lists, and back. The parameter
 * answer and the change list share one list form, a 32-bit count followed by the links, read by
 * readLinks through a moving offset and written by putLinks. The input answer has no counts
 * inside, so its parser gets them as arguments. Link edits travel as differences: changeLists
 * compares two lists, and applyChange replays a parsed difference on a list. Numbers and records
 * are copied in the machine's own byte order.
 */
#include "devconfig/logic/codec.h"

#include <cstring>

namespace morvane {

namespace {

// `at` moves past what was read, so calls can be chained. It must not exceed n on entry, or n - at
// would wrap round. On failure `out` is untouched, though `at` may already be past the count.
bool readLinks(const uint8_t *p, size_t n, size_t &at, LinkList &out, std::string *why) {
  if (n - at < 4) {
    if (why) *why = "link count missing at " + std::to_string(at);
    return false;
  }
  uint32_t count;
  std::memcpy(&count, p + at, 4);
  at += 4;
  // The product is taken in 64 bits so that a huge count cannot wrap to a small size, and it is
  // checked before the resize so that a false count allocates nothing.
  const uint64_t need = uint64_t(count) * sizeof(trayinfo);
  if (need > n - at) {
    if (why)
      *why = std::to_string(count) + " links announced, " + std::to_string(n - at) + " bytes left";
    return false;
  }
  out.resize(count);
  if (count) std::memcpy(static_cast<void *>(out.data()), p + at, static_cast<size_t>(need));
  at += static_cast<size_t>(need);
  return true;
}

void putLinks(Bytes &b, const LinkList &l) {
  const uint32_t c = static_cast<uint32_t>(l.size());
  const size_t at = b.size();
  b.resize(at + 4 + l.size() * sizeof(trayinfo));
  std::memcpy(b.data() + at, &c, 4);
  if (!l.empty()) std::memcpy(b.data() + at + 4, l.data(), l.size() * sizeof(trayinfo));
}

bool contains(const LinkList &l, const trayinfo &t) {
  for (const auto &x : l)
    if (sameLink(x, t)) return true;
  return false;
}

}  // namespace

// The lists follow the record back to back, so one that fails makes the whole answer fail. Bytes
// after the last list are ignored.
std::optional<ParamAnswer> parseParamAnswer(const uint8_t *p, size_t n, std::string *why) {
  if (!p || n < sztonvifparam) {
    if (why) *why = "answer of " + std::to_string(n) + " bytes, the record alone is 4484";
    return std::nullopt;
  }
  ParamAnswer a;
  std::memcpy(static_cast<void *>(&a.rec), p, sztonvifparam);
  size_t at = sztonvifparam;
  for (auto &l : a.links)
    if (!readLinks(p, n, at, l, why)) return std::nullopt;
  return a;
}

Bytes encodeParamAnswer(const ParamAnswer &a) {
  Bytes b = bytesOf(a.rec);
  for (const auto &l : a.links) putLinks(b, l);
  return b;
}

std::optional<InputAnswer> parseInputAnswer(uint8_t c, uint8_t o, const uint8_t *p, size_t n,
                                            std::string *why) {
  const size_t need = szWeekSch + (size_t(c) + o) * sizeof(trayinfo);
  if (!p || n < need) {
    if (why)
      *why = "input answer of " + std::to_string(n) + " bytes, " + std::to_string(need) +
             " announced";
    return std::nullopt;
  }
  InputAnswer a;
  std::memcpy(static_cast<void *>(a.sch), p, szWeekSch);
  a.capture.resize(c);
  a.output.resize(o);
  if (c) std::memcpy(static_cast<void *>(a.capture.data()), p + szWeekSch, c * sizeof(trayinfo));
  if (o)
    std::memcpy(static_cast<void *>(a.output.data()), p + szWeekSch + c * sizeof(trayinfo),
                o * sizeof(trayinfo));
  return a;
}

// The list sizes are not in the bytes. The sender has to pass them beside the payload, each in one
// byte, or parseInputAnswer cannot split it.
Bytes encodeInputAnswer(const InputAnswer &a) {
  Bytes b(szWeekSch);
  std::memcpy(b.data(), a.sch, szWeekSch);
  for (const LinkList *l : {&a.capture, &a.output}) {
    const size_t at = b.size();
    b.resize(at + l->size() * sizeof(trayinfo));
    if (!l->empty()) std::memcpy(b.data() + at, l->data(), l->size() * sizeof(trayinfo));
  }
  return b;
}

bool sameLink(const trayinfo &a, const trayinfo &b) {
  return a.fguid == b.fguid && a.fport == b.fport;
}

// Order matters here. Two lists with the same links in another order count as different, but
// changeLists then finds nothing removed or added and still returns no list.
bool sameLinks(const LinkList &a, const LinkList &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(trayinfo)) == 0);
}

std::vector<Bytes> changeLists(const LinkList &edited, const LinkList &read) {
  std::vector<Bytes> out;
  if (sameLinks(edited, read)) return out;
  LinkList removed, added;
  for (const auto &r : read)
    if (!contains(edited, r)) removed.push_back(r);
  for (const auto &e : edited)
    if (!contains(read, e)) added.push_back(e);
  // a list carries at most 255 of each; the rest follow in further lists
  for (size_t i = 0; i < removed.size() || i < added.size(); i += cnMaxChanges) {
    // With 300 links removed and 10 added, the first list holds 255 removed and 10 added, the
    // second 45 removed and none added.
    Bytes b;
    // Past the end of `l` this still writes a count of 0, because parseChangeList expects both
    // counts in every list.
    auto slice = [&](const LinkList &l) {
      LinkList part;
      for (size_t k = i; k < l.size() && k < i + cnMaxChanges; ++k) part.push_back(l[k]);
      putLinks(b, part);
    };
    slice(removed);
    slice(added);
    out.push_back(std::move(b));
  }
  return out;
}

std::optional<LinkChange> parseChangeList(const uint8_t *p, size_t n, std::string *why) {
  LinkChange c;
  size_t at = 0;
  if (!p || !readLinks(p, n, at, c.removed, why) || !readLinks(p, n, at, c.added, why))
    return std::nullopt;
  return c;
}

// Removal comes first, so a link named in both lists ends up present, at the end. Added links are
// checked against the growing result, so one named twice goes in once.
void applyChange(LinkList &list, const LinkChange &c) {
  LinkList kept;
  for (const auto &l : list)
    if (!contains(c.removed, l)) kept.push_back(l);
  for (const auto &a : c.added)
    if (!contains(kept, a)) kept.push_back(a);
  list = std::move(kept);
}

}  // namespace morvane
