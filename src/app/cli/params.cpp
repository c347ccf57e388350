// `params`: a camera channel's remote parameters through the same exchange and edit logic the
// parameter dialog uses.
//
//   params CAMERA-ID [--page info|camera|record|alarm|network] [--json] [--timeout S]
//   params --all [--timeout S]
//   params set CAMERA-ID KEY=VALUE... [--dry-run] [--no-verify] [--timeout S]
//   params copy FROM-ID TO-ID... --pages camera,record,alarm [--timeout S]
//   params export CAMERA-ID FILE | params import CAMERA-ID FILE [--dry-run] [--no-verify]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "paramclient.h"

namespace morvane::cli {
namespace {

int noAnswer(const std::string &id) {
  std::printf("%s: no answer\n", id.c_str());
  return kExitNotApplied;
}

int readOne(Session &s, const ParamArgs &o) {
  const std::string &id = o.words[0];
  tNatDevPort *ch = findChannel(s, id);
  if (!ch) return kExitUsage;
  Replies r;
  auto edit = readChannel(s, r, *ch, o.timeoutS);
  if (!edit) return noAnswer(id);
  KeyValues kv;
  for (auto &p : edit->values(contextOf(*ch)))
    if (o.page.empty() || ParamEdit::keyOnPage(p.first, o.page)) kv.push_back(p);
  if (o.json) std::printf("%s\n", toJson(kv).c_str());
  else printValues(kv);
  std::printf("read %zu values, family %s\n", kv.size(), familyName(edit->family()));
  return kExitOk;
}

int readAll(Session &s, const ParamArgs &o) {
  // The tree is walked on the UI thread and only the channel pointers are kept, so that the slow
  // reads below run outside that call.
  std::vector<tNatDevPort *> chans;
  // every server, child servers included, in tree order
  std::function<void(tNatNvsNodebase &)> walk = [&](tNatNvsNodebase &srv) {
    // fnodetype decides which cast is valid: a node of this type has child servers to descend
    // into, any other is taken as a server with devices.
    if (srv.fnodetype == ndNatNvsnode) {
      for (auto &c : static_cast<tNatNvsNode &>(srv).fNatNvsLs) walk(*c);
      return;
    }
    for (auto &d : static_cast<tNatNvs &>(srv).fNatNvsDevls)
      for (auto &c : d->fportls) chans.push_back(c.get());
  };
  s.onUi([&] {
    for (auto &srv : s.model().fNatNvsLs) walk(*srv);
  });
  Replies r;
  size_t failed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (tNatDevPort *ch : chans) {
    // one request in flight: the next goes out when this one is answered and parsed
    auto edit = readChannel(s, r, *ch, o.timeoutS);
    if (!edit) {
      // A silent channel is counted and passed over. Each can cost the whole time-out: with the
      // default 60 s, three of them hold the command for up to three minutes.
      ++failed;
      std::printf("%s: no answer\n", ch->cameraId().c_str());
      continue;
    }
    std::printf("%s: family %s\n", ch->cameraId().c_str(), familyName(edit->family()));
  }
  if (std::getenv("MORVANE_CLI_TIMING"))
    std::fprintf(stderr, "timing: params %.2f ms\n",
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  std::printf("read %zu channels, %zu failed\n", chans.size(), failed);
  return failed ? kExitNotApplied : kExitOk;
}

// Sets `kv` on `edit`, printing "KEY: OLD -> NEW"; false (message printed) at the first key
// that cannot be set. `expected` gets the values the device should show afterwards.
bool setKeys(ParamEdit &edit, const ChannelContext &ctx, const KeyValues &kv, KeyValues &expected) {
  for (const auto &[key, value] : kv) {
    // Read afresh for each key, since an earlier set in this list may have changed what this key
    // shows.
    const KeyValues before = edit.values(ctx);
    const std::string old = valueOf(before, key);
    std::string err;
    if (!edit.set(key, value, &err)) {
      std::printf("%s\n", err.c_str());
      // The edit keeps the keys set so far, so callers must give it up unsent, as both do.
      return false;
    }
    // The value is read back from the edit rather than taken from the input, because the later
    // check compares the device with the edit's own form of it.
    const std::string now = valueOf(edit.values(ctx), key);
    std::printf("%s: %s -> %s\n", key.c_str(), old.c_str(), now.c_str());
    expected.emplace_back(key, now);
  }
  return true;
}

int setValues(Session &s, const ParamArgs &o) {
  // words holds "set", the camera and at least one assignment. The assignments are split before
  // the camera is read, so a malformed word costs no exchange.
  if (o.words.size() < 3) return kExitUsage;
  KeyValues kv;
  if (!splitAssignments(o.words, 2, kv)) return kExitUsage;
  tNatDevPort *ch = findChannel(s, o.words[1]);
  if (!ch) return kExitUsage;
  Replies r;
  auto edit = readChannel(s, r, *ch, o.timeoutS);
  if (!edit) return noAnswer(o.words[1]);
  KeyValues expected;
  if (!setKeys(*edit, contextOf(*ch), kv, expected)) return kExitUsage;  // nothing sent
  return sendAndVerify(s, r, *ch, *edit, expected, o, "set");
}

// Tells the case by the wording of ParamEdit::set's message. If that text changes, importKeys no
// longer skips such keys and setKeys stops the import at the first of them.
bool readOnly(const std::string &err) { return err.find("read-only") != std::string::npos; }

int copyTo(Session &s, const ParamArgs &o) {
  if (o.words.size() < 3 || o.pages.empty()) return kExitUsage;
  // Checked before any camera is read. An empty name, as left by a trailing comma, is refused here
  // too.
  for (const auto &p : o.pages)
    if (p != "camera" && p != "record" && p != "alarm") {
      std::printf("--pages: camera, record, alarm (info and network are not written)\n");
      return kExitUsage;
    }
  tNatDevPort *from = findChannel(s, o.words[1]);
  if (!from) return kExitUsage;
  Replies r;
  auto src = readChannel(s, r, *from, o.timeoutS);
  if (!src) return noAnswer(o.words[1]);
  const KeyValues wanted = src->values(contextOf(*from));
  size_t copied = 0;
  // Leaves out "copy" and the source: for copy A B C the four words make two targets.
  const size_t total = o.words.size() - 2;
  for (size_t i = 2; i < o.words.size(); ++i) {
    const std::string &id = o.words[i];
    tNatDevPort *to = findChannel(s, id);
    std::optional<ParamEdit> dst;
    // Each target is read first because the copied keys are set on top of its own current state. A
    // target that fails does not end the loop.
    if (to) dst = readChannel(s, r, *to, o.timeoutS);
    if (!dst) {
      std::printf("%s: %s\n", id.c_str(), to ? "no answer" : "no such camera");
      continue;
    }
    std::vector<std::string> skipped;
    const KeyValues expected = copyPages(wanted, *dst, o.pages, contextOf(*to), &skipped);
    for (const auto &e : skipped) std::printf("%s: skipped %s\n", id.c_str(), e.c_str());
    std::printf("%s: ", id.c_str());
    // Shows the unfinished line while sendAndVerify waits, and keeps it ahead of what that writes
    // to stderr.
    std::fflush(stdout);
    if (sendAndVerify(s, r, *to, *dst, expected, o, "copied") == kExitOk) ++copied;
  }
  std::printf("copied to %zu of %zu cameras\n", copied, total);
  return copied == total ? kExitOk : kExitNotApplied;
}

int exportKeys(Session &s, const ParamArgs &o) {
  if (o.words.size() != 3) return kExitUsage;
  tNatDevPort *ch = findChannel(s, o.words[1]);
  if (!ch) return kExitUsage;
  Replies r;
  auto edit = readChannel(s, r, *ch, o.timeoutS);
  if (!edit) return noAnswer(o.words[1]);
  const KeyValues kv = edit->values(contextOf(*ch));
  // Opened only after the camera has answered, so a failed read leaves an existing file as it was.
  std::ofstream f(o.words[2], std::ios::binary | std::ios::trunc);
  f << toJson(kv) << '\n';
  // A failed open makes the insertion fail as well, so one test covers both.
  if (!f) {
    std::printf("cannot write %s\n", o.words[2].c_str());
    return kExitUsage;
  }
  std::printf("exported %zu values to %s\n", kv.size(), o.words[2].c_str());
  return kExitOk;
}

int importKeys(Session &s, const ParamArgs &o) {
  if (o.words.size() != 3) return kExitUsage;
  std::ifstream f(o.words[2], std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  std::string why;
  auto kv = f ? fromJson(text.str(), &why) : std::nullopt;
  if (!kv) {
    std::printf("%s: %s\n", o.words[2].c_str(), f ? why.c_str() : "cannot be read");
    return kExitUsage;
  }
  tNatDevPort *ch = findChannel(s, o.words[1]);
  if (!ch) return kExitUsage;
  Replies r;
  auto edit = readChannel(s, r, *ch, o.timeoutS);
  if (!edit) return noAnswer(o.words[1]);
  const ChannelContext ctx = contextOf(*ch);
  const KeyValues cur = edit->values(ctx);
  KeyValues changes;
  for (const auto &[key, value] : *kv) {
    // Only differences go on: if the file says 5 and the channel shows 5, the key is left out of
    // the changes. A key the channel lacks counts as empty.
    if (valueOf(cur, key) == value) continue;
    std::string err;
    // The trial runs on a copy, so that setKeys can still show the old value and make the change
    // itself.
    ParamEdit probe = *edit;
    if (!probe.set(key, value, &err) && readOnly(err)) continue;  // another device's facts
    // Keys refused for other reasons stay in the list, so that setKeys prints the error and the
    // import ends before anything is sent.
    changes.emplace_back(key, value);
  }
  KeyValues expected;
  if (!setKeys(*edit, ctx, changes, expected)) return kExitUsage;
  return sendAndVerify(s, r, *ch, *edit, expected, o, "imported");
}

int runParams(Session &s) {
  ParamArgs o;
  if (!parseParamArgs(s.options().args, o)) return kExitUsage;
  const std::string first = o.words.empty() ? "" : o.words[0];
  // The subcommand words are tried first; what is left must be --all alone or exactly one camera
  // ID, not both.
  if (first == "set") return setValues(s, o);
  if (first == "copy") return copyTo(s, o);
  if (first == "export") return exportKeys(s, o);
  if (first == "import") return importKeys(s, o);
  if (o.all && o.words.empty()) return readAll(s, o);
  if (o.words.size() == 1 && !o.all) return readOne(s, o);
  std::fprintf(stderr, "usage: params CAMERA-ID [--page P] [--json] | params --all | params set "
                       "CAMERA-ID KEY=VALUE...\n");
  return kExitUsage;
}

}  // namespace

MORVANE_CLI_COMMAND(kParams, "params",
                    "params CAMERA-ID [--page info|camera|record|alarm|network] [--json] "
                    "[--timeout S] | params --all | params set CAMERA-ID KEY=VALUE... "
                    "[--dry-run] [--no-verify] | params copy FROM-ID TO-ID... --pages P,... | "
                    "params export|import CAMERA-ID FILE",
                    &runParams, true);

}  // namespace morvane::cli
