// `batch`: the batch dialogs' sequence — one setting kind of a template camera (40) or alarm
// input (41) copied by the platform to the others, the next kind after the answer.
//
//   batch CAMERA-ID|INPUT-ID KIND... [--timeout S]
#include <cstdio>

#include "paramclient.h"

namespace morvane::cli {
namespace {

int runBatch(Session &s) {
  ParamArgs o;
  // The ID is 32 GUID characters followed by six for the port, so a tail of "000003" means port 3.
  // At least one kind must follow it.
  if (!parseParamArgs(s.options().args, o) || o.words.size() < 2 || o.words[0].size() != 38) {
    std::fprintf(stderr, "usage: batch CAMERA-ID|INPUT-ID KIND... [--timeout S]\n");
    return kExitUsage;
  }
  TGUID g{};
  selfStringToGUID(o.words[0].substr(0, 32), g);
  const int port = std::atoi(o.words[0].substr(32).c_str());
  tJqNodebase *tpl = nullptr, *platform = nullptr;
  // The model is looked up on the UI thread; an unknown GUID leaves both pointers null for the
  // check below.
  s.onUi([&] {
    tpl = s.model().getNvsNodeByID(g);
    if (tpl) platform = tpl->fowner;
  });
  const bool camera = tpl && tpl->fnodetype == ndNatNvsDev;
  if (!tpl || (!camera && tpl->fnodetype != ndDevsensor) || !platform) {
    std::fprintf(stderr, "no camera or alarm input %s\n", o.words[0].c_str());
    return kExitUsage;
  }
  const auto &captions = camera ? cameraBatchCaptions() : inputBatchCaptions();
  std::vector<bool> ticked(captions.size(), false);
  for (size_t i = 1; i < o.words.size(); ++i) {
    char *end = nullptr;
    const long k = std::strtol(o.words[i].c_str(), &end, 10);
    // An empty word is refused explicitly because strtol would read it as kind 0; `*end` catches
    // trailing text such as "3x".
    if (o.words[i].empty() || *end || k < 0 || k >= static_cast<long>(captions.size())) {
      std::fprintf(stderr, "kind %s: 0-%zu\n", o.words[i].c_str(), captions.size() - 1);
      return kExitUsage;
    }
    // Kinds are a set: "3 1 3" ticks 1 and 3 and counts as two in the total.
    ticked[static_cast<size_t>(k)] = true;
  }
  const uint8_t code = camera ? DVM_RemoteParamDevASALL : DVM_RemoteParamSensorASALL;
  BatchSequencer seq(code, ticked);
  Replies r;
  size_t done = 0, total = 0;
  for (bool t : ticked) total += t;
  std::optional<int> kind = seq.start();
  while (kind) {
    const int k = *kind;
    // A failed send leaves `done` short of `total`, so the exit code reports the batch as not
    // applied.
    if (!sendWrite(s, *platform, g, seq.command(k, port), r.handle(), 1)) break;
    std::optional<int> next;
    bool answered = false;
    // Only an answer the sequencer recognises as its own counts for this kind; that same call also
    // supplies the next kind, so the following command is never sent before it.
    r.wait(
        [&](const Answer &a) {
          bool mine = false;
          next = seq.onAnswer(a.cmd, &mine);
          answered = answered || mine;
          return mine;
        },
        std::chrono::seconds(o.timeoutS));
    std::printf("kind %d %s: %s\n", k, captions[static_cast<size_t>(k)].c_str(),
                answered ? "done" : "no answer");
    // Without an answer in time the remaining kinds are not sent: if the second of three stays
    // silent, the result is 1 of 3.
    if (!answered) {
      seq.stop();
      break;
    }
    ++done;
    kind = next;
  }
  std::printf("batch %zu of %zu kinds done\n", done, total);
  return done == total ? kExitOk : kExitNotApplied;
}

}  // namespace

MORVANE_CLI_COMMAND(kBatch, "batch",
                    "batch CAMERA-ID KIND... (40: 0-10) | batch INPUT-ID KIND... (41: 0-2) "
                    "[--timeout S]",
                    &runBatch, true);

}  // namespace morvane::cli
