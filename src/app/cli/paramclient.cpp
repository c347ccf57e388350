/*
 * Carries parameter reads and writes between a command and one camera channel. Requests leave
 * through a device node with a bus handle in the command record; what is posted back to that
 * handle is queued by Replies, and wait gives the command the first answer its predicate accepts.
 * A read fills a ParamEdit from inside that predicate, and sendAndVerify sends the edit's writes,
 * reads the channel again and compares. The other functions parse options, look up cameras and
 * handle key/value lists.
 */
#include "paramclient.h"

#include <cstdio>
#include <cstring>

#include "core/gbk.h"
#include "core/textutil.h"
#include "model/dispatch.h"

namespace morvane::cli {

Replies::Replies() : m_thread(std::make_shared<Inline>()) {
  m_target = std::make_unique<FunctionTarget>([this](uint32_t msg, uintptr_t w, intptr_t l) {
    // Both arguments are pointers sent as integers: l to the command record, w to the optional
    // payload. Without l there is nothing to match on; a zero w gives an answer with empty data.
    if (msg != WM_StateMain || !l) return;
    Answer a;
    std::memcpy(&a.cmd, reinterpret_cast<const void *>(l), sizeof a.cmd);
    if (w) {
      const auto *p = reinterpret_cast<const uint8_t *>(w);
      a.data.assign(p, p + replyBytesLength(p));
    }
    std::lock_guard lk(m_mutex);
    m_answers.push_back(std::move(a));
    m_cv.notify_all();
  });
  m_handle = MessageBus::instance().registerTarget(m_target.get(), m_thread);
}

Replies::~Replies() { MessageBus::instance().unregisterTarget(m_handle); }

// match runs with m_mutex held, so it must not call wait on the same object, and posts block until
// it returns. The deadline is fixed once, so refused answers don't extend it.
std::optional<Answer> Replies::wait(const std::function<bool(const Answer &)> &match,
                                    std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lk(m_mutex);
  for (;;) {
    while (!m_answers.empty()) {
      Answer a = std::move(m_answers.front());
      m_answers.pop_front();
      if (match(a)) return a;
    }
    // The queue is looked at again after a time-out, so an answer pushed right at the deadline is
    // still offered to match.
    if (m_cv.wait_until(lk, until) == std::cv_status::timeout && m_answers.empty())
      return std::nullopt;
  }
}

bool sendWrite(Session &s, tJqNodebase &node, const TGUID &guid, const ParamWrite &w, MsgHandle h,
               uint8_t needback) {
  // sendcmdX stamps and queues on the link from any thread
  (void)s;
  bool ok = false;
  {
    tRemoteCtrl cmd{};
    cmd.ftype = w.ftype;
    cmd.fsubtype = w.fsubtype;
    cmd.fdevtype = w.fdevtype;
    cmd.fdata = w.fdata;
    cmd.fneedback = needback;
    cmd.fguid = guid;
    cmd.fport = w.fport;
    cmd.fHwnd = h;
    ok = node.sendcmdX(cmd, w.data.empty() ? nullptr : w.data.data(), w.data.size());
  }
  return ok;
}

// An option that takes a value but stands last falls through to the "--" branch and fails the
// parse. On false, o may be partly filled.
bool parseParamArgs(const std::vector<std::string> &a, ParamArgs &o) {
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string &k = a[i];
    const bool more = i + 1 < a.size();
    if (k == "--page" && more) {
      o.page = a[++i];
      if (o.page != "info" && o.page != "camera" && o.page != "record" && o.page != "alarm" &&
          o.page != "network")
        return false;
    } else if (k == "--timeout" && more) {
      o.timeoutS = selfstrtoint(a[++i]);
      if (o.timeoutS <= 0) return false;
    } else if (k == "--pages" && more) {
      const std::string v = a[++i];
      // "camera,record" gives c = 6, stores "camera" and goes on at 7, where no comma is left and
      // "record" ends the loop. A trailing comma stores an empty last page, because at may equal
      // the size.
      for (size_t at = 0; at <= v.size();) {
        const size_t c = v.find(',', at);
        o.pages.push_back(v.substr(at, c == std::string::npos ? std::string::npos : c - at));
        if (c == std::string::npos) break;
        at = c + 1;
      }
    } else if (k == "--json") {
      o.json = true;
    } else if (k == "--dry-run") {
      o.dryRun = true;
    } else if (k == "--no-verify") {
      o.noVerify = true;
    } else if (k == "--all") {
      o.all = true;
    } else if (!k.empty() && k.rfind("--", 0) == 0) {
      return false;
    } else {
      o.words.push_back(k);
    }
  }
  return true;
}

tNatDevPort *findChannel(Session &s, const std::string &id) {
  tNatDevPort *ch = nullptr;
  s.onUi([&] { ch = s.model().getnatportbystring(id); });
  if (!ch) std::fprintf(stderr, "no camera %s (32 GUID digits + 6-digit channel)\n", id.c_str());
  return ch;
}

ChannelContext contextOf(const tNatDevPort &ch) {
  return {fixedToUtf8(ch.device()->fNatDevInfo.sip), ch.name()};
}

std::optional<ParamEdit> readChannel(Session &s, Replies &r, tNatDevPort &ch, int timeoutS) {
  tNatNvsDev &dev = *ch.device();
  const TGUID g = dev.fNatDevInfo.guid;
  ParamWrite w;
  w.ftype = DVM_RemoteParamDev;
  w.fsubtype = cnParamReadMask;
  w.fport = ch.port();
  if (!sendWrite(s, dev, g, w, r.handle(), 1)) return std::nullopt;
  // Filled by the predicate below, so an accepted answer is already parsed when wait returns. A
  // payload that loadAnswer refuses is reported, and the wait goes on for a later one.
  ParamEdit edit(dev.fNatDevInfo.devtype, ch.port());
  auto a = r.wait(
      [&](const Answer &x) {
        // Callers reuse one Replies for several reads, so a late answer about another device may
        // still turn up here and must be refused.
        if (x.cmd.ftype != DVM_RemoteParamDev || !(x.cmd.fguid == g)) return false;
        if (x.cmd.fsubtype != 1) return false;
        std::string why;
        if (edit.loadAnswer(x.data.data(), x.data.size(), &why)) return true;
        std::fprintf(stderr, "parameter answer dropped: %s\n", why.c_str());
        return false;
      },
      std::chrono::seconds(timeoutS));
  if (!a) return std::nullopt;
  return edit;
}

int sendAndVerify(Session &s, Replies &r, tNatDevPort &ch, ParamEdit &edit,
                  const KeyValues &expected, const ParamArgs &o, const std::string &verb) {
  bool bad = false;
  const auto writes = edit.apply(&bad);
  if (bad) std::printf("%s\n", kBadScheduleText);
  const size_t k = expected.size();
  if (o.dryRun) {
    for (const auto &w : writes) std::printf("write %d %zu\n", w.fsubtype, w.data.size());
    std::printf("%s %zu values, dry run\n", verb.c_str(), k);
    return kExitOk;
  }
  tNatNvsDev &dev = *ch.device();
  // Stops at the first failed send; writes already queued are not taken back, so the device may
  // end up with part of the change.
  for (const auto &w : writes)
    if (!sendWrite(s, dev, dev.fNatDevInfo.guid, w)) {
      std::fprintf(stderr, "the link to the server is down\n");
      return kExitUnreachable;
    }
  // the read that follows travels on the same link after the writes, so its answer also tells
  // that they have left
  auto back = readChannel(s, r, ch, o.timeoutS);
  if (o.noVerify) {
    std::printf("%s %zu values, sent\n", verb.c_str(), k);
    return kExitOk;
  }
  if (!back) {
    std::printf("no answer to the read-back\n%s %zu values, %zu not applied\n", verb.c_str(), k, k);
    return kExitNotApplied;
  }
  const auto missing = notApplied(expected, back->values(contextOf(ch)));
  for (const auto &m : missing) std::printf("%s\n", m.c_str());
  const size_t missed = missing.size();
  if (missed) {
    std::printf("%s %zu values, %zu not applied\n", verb.c_str(), k, missed);
    return kExitNotApplied;
  }
  std::printf("%s %zu values, verified\n", verb.c_str(), k);
  return kExitOk;
}

void printValues(const KeyValues &kv) {
  for (const auto &[k, v] : kv) std::printf("%s = %s\n", k.c_str(), v.c_str());
}

std::string valueOf(const KeyValues &kv, const std::string &key) {
  for (const auto &[k, v] : kv)
    if (k == key) return v;
  // An absent key and a key with an empty value look the same to the caller.
  return {};
}

bool splitAssignments(const std::vector<std::string> &words, size_t from, KeyValues &out) {
  for (size_t i = from; i < words.size(); ++i) {
    // Only the first '=' splits: a=b=c gives key a and value b=c, and a= gives an empty value.
    const size_t eq = words[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "%s: KEY=VALUE expected\n", words[i].c_str());
      return false;
    }
    out.emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
  }
  return true;
}

}  // namespace morvane::cli
