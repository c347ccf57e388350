#pragma once
// What the parameter commands (params, sensor, batch) share: a reply target for the answers
// the model posts to a window handle, sending the dialogs' commands through the device model,
// reading a channel (96) or an input (59/3), and printing key lines.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devconfig/logic/paramedit.h"
#include "devconfig/logic/sensor.h"
#include "session.h"

namespace morvane::cli {

// No answer, or a write the device did not apply.
inline constexpr int kExitNotApplied = 5;

struct Answer {
  tRemoteCtrl cmd{};
  Bytes data;
};

// A window handle on the bus that keeps the answers (WM_StateMain) posted to it.
class Replies {
 public:
  Replies();
  ~Replies();
  MsgHandle handle() const { return m_handle; }
  // The first answer `match` accepts (earlier ones that it refuses are dropped), or nullopt
  // after `timeout`.
  std::optional<Answer> wait(const std::function<bool(const Answer &)> &match,
                             std::chrono::milliseconds timeout);

 private:
  // The answers are copied on the worker that posts them (nothing else runs there), so a
  // waiting command wakes without a further thread hop.
  class Inline : public Dispatcher {
   public:
    bool dispatch(Task task) override {
      task();
      return true;
    }
    bool isDispatcherThread() const override { return false; }
  };
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Answer> m_answers;
  std::shared_ptr<Inline> m_thread;
  std::unique_ptr<FunctionTarget> m_target;
  MsgHandle m_handle = kNoHandle;
};

// Sends `w` about `guid` through `node` on the session's UI thread; `h` is the answering handle
// (kNoHandle for writes, which are not answered).
bool sendWrite(Session &s, tJqNodebase &node, const TGUID &guid, const ParamWrite &w,
               MsgHandle h = kNoHandle, uint8_t needback = 0);

// Common options of the parameter commands.
struct ParamArgs {
  std::vector<std::string> words;  // positional arguments
  std::string page;
  bool json = false, dryRun = false, noVerify = false, all = false;
  int timeoutS = 60;
  std::vector<std::string> pages;  // --pages a,b
};
bool parseParamArgs(const std::vector<std::string> &a, ParamArgs &o);

// The channel of a camera ID (device GUID + "%.6d" channel), or null with a message printed.
tNatDevPort *findChannel(Session &s, const std::string &id);
ChannelContext contextOf(const tNatDevPort &ch);

// Reads a channel (96 with the group mask): the edit state, or nullopt when no whole answer
// came within the time-out.
std::optional<ParamEdit> readChannel(Session &s, Replies &r, tNatDevPort &ch, int timeoutS);

// The changes of `edit` against `expected` (key -> value) applied to the device: prints the
// writes for a dry run, sends them, reads back (unless noVerify) and prints the last line
// "<verb> K values, verified|sent|M not applied|dry run". Returns the exit code.
int sendAndVerify(Session &s, Replies &r, tNatDevPort &ch, ParamEdit &edit,
                  const KeyValues &expected, const ParamArgs &o, const std::string &verb);

// "key = value" lines.
void printValues(const KeyValues &kv);
std::string valueOf(const KeyValues &kv, const std::string &key);

// KEY=VALUE words; false (message printed) on a word without '='.
bool splitAssignments(const std::vector<std::string> &words, size_t from, KeyValues &out);

}  // namespace morvane::cli
