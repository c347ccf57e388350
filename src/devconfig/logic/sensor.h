#pragma once
// Alarm-host and alarm-input editing (the host dialog's and the input dialog's "确定" as pure
// steps giving their writes), the choices of the two link dialogs, and the batch sequencer.
// One thread at a time (the UI thread in the dialogs).

#include <optional>
#include <string>
#include <vector>

#include "devconfig/logic/codec.h"
#include "devconfig/logic/schedule.h"
#include "model/nodes.h"

namespace morvane {

// ---- alarm host -------------------------------------------------------------------------------

inline constexpr int cnAlarmModels = 14;  // sAlarmbox (core/codes.h), by ftypeid
inline constexpr int cnSerialPorts = 24;

struct HostForm {
  std::string name;  // UTF-8
  int model = 0;
  bool network = true;
  std::string ip;
  int netPort = 0;
  bool udp = false;
  int serialIndex = 0;  // list index: port serialIndex + 1
  int baud = 9600;
  bool async = true;
  std::vector<std::string> outputNames;  // one row per output, UTF-8
};
HostForm hostFormOf(const tRDDevSensor &rec, const std::vector<tRDSensorOut> &outs);

struct HostApply {
  tRDDevSensor rec{};                   // the record to keep in the model
  std::vector<tRDSensorOut> outs;       // the outputs to keep in the model
  std::vector<ParamWrite> writes;       // 59/1 when the record changed, then 59/2 renames
};
// "确定": nullopt with `err` when a text cannot be written in GBK. Only a host without a GUID
// gets a new one (an existing host without inputs keeps its own).
std::optional<HostApply> hostOk(const tRDDevSensor &cur, const std::vector<tRDSensorOut> &outs,
                                const HostForm &form, std::string *err);

// True when `utf8` has a GBK form (typed texts are GBK or refused).
bool gbkWritable(const std::string &utf8);

// ---- alarm input ------------------------------------------------------------------------------

// The read request of input `input` (59/3).
ParamWrite inputReadCommand(int32_t input);

class InputEdit {
 public:
  explicit InputEdit(const tRDSensorIN &rec) : SensorIN(rec), ESensorIN(rec) {
    std::memset(fname, 0, sizeof fname);
  }
  // From the model's copy (an input read before): links as both read and edited lists.
  void fromModel(const LinkList &cap, const LinkList &out);
  // The read answer (sub-type 3): false, nothing changed, when short or lying.
  bool loadAnswer(uint8_t c, uint8_t o, const uint8_t *p, size_t n, std::string *why);

  tRDSensorIN SensorIN, ESensorIN;
  LinkList fraycapinfos, frayOutinfos, fEraycapinfos, fErayOutinfos;
  char fname[32];  // the new name handed back, empty when unchanged

  // The name field (UTF-8): an empty text changes nothing; false when not GBK.
  bool setName(const std::string &utf8);
  WeekSchedule schedule() { return WeekSchedule(ESensorIN.fweekSchTime); }
  // "确定": 5 and 6 (changed link lists), 8 (changed slots, when the schedule is valid), 7
  // (changed name), in this order. The read copies take what was sent.
  std::vector<ParamWrite> ok(bool *badSchedule = nullptr);
  int32_t input() const { return SensorIN.fport; }
};

// Keeps an input's two link lists in the model as sent. Unlike setraycapinfo, an emptied list
// is kept too (the operator removed every link). UI thread.
void storeInputLinks(tdevsensor &host, int input, const LinkList &cap, const LinkList &out);

// ---- link dialogs -----------------------------------------------------------------------------

struct LinkChoice {
  std::string text;
  trayinfo link{};
  bool ticked = false;
  bool wholeDevice = false;  // a single-channel device: stands for every link to it
};
// "摄像机": per device in platform order, one entry (its address) for a single-channel device,
// else one per channel (its name).
std::vector<LinkChoice> cameraChoices(const tNatNvs &nvs, const LinkList &ray);
// "输出": the outputs of the platform's first alarm host.
std::vector<LinkChoice> outputChoices(const tNatNvs &nvs, const LinkList &ray);
// The links after "确定": the ticked entries in list order, then the links of `ray` that no
// entry stands for (the dialog does not list them, so it keeps them).
LinkList rebuildLinks(const std::vector<LinkChoice> &choices, const LinkList &ray, bool camera);

// ---- batch --------------------------------------------------------------------------------------

const std::vector<std::string> &cameraBatchCaptions();  // 11 kinds of code 40
const std::vector<std::string> &inputBatchCaptions();   // 3 kinds of code 41

// Sends one ticked kind at a time, the next after the answer of the one in flight.
class BatchSequencer {
 public:
  BatchSequencer(uint8_t ftype, std::vector<bool> ticked) : m_type(ftype), m_ticked(std::move(ticked)) {}
  // "执行": from the first item; the kind to send, or nullopt when none is ticked (done).
  std::optional<int> start();
  // An answer: when it is the in-flight kind's, the next kind to send (nullopt: done);
  // another answer changes nothing and gives the in-flight kind again.
  std::optional<int> onAnswer(const tRemoteCtrl &cmd, bool *accepted = nullptr);
  // The wait gave up: the sequence stops at the in-flight kind.
  void stop() { m_inflight = -1; }
  int inFlight() const { return m_inflight; }
  bool done() const { return m_done; }
  // The command of kind `kind` for template channel or input `port`.
  ParamWrite command(int kind, int32_t port) const;

 private:
  std::optional<int> step();
  uint8_t m_type;
  std::vector<bool> m_ticked;
  int fi = 0;
  int m_inflight = -1;
  bool m_done = false;
};

}  // namespace morvane
