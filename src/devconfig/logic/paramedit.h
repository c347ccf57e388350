#pragma once
// The working state of the channel parameter dialog: the record as read (`onvifparam`), the
// operator's copy (`edonvifparam`), the six link lists as read and as edited, every edit the
// dialog offers, and "应用" as a pure step that gives the writes in the order they are sent.
// The dialog and the headless client drive the same object. One thread at a time (the UI
// thread in the dialog).
//
// Link lists by index: 0-2 capture links of motion, loss, cover; 3-5 their output links.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devconfig/logic/codec.h"
#include "devconfig/logic/motion.h"
#include "devconfig/logic/resolution.h"
#include "devconfig/logic/schedule.h"

namespace morvane {

enum class AlarmKind { Motion = 0, Loss = 1, Cover = 2 };

// What the channel's own device record and tree give the pages beside the parameter record.
struct ChannelContext {
  std::string ip;           // tNatDevInfo.sip
  std::string channelName;  // tRDNatDevPort.fDevName (UTF-8)
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

class ParamEdit {
 public:
  ParamEdit(int32_t devtype, int32_t channel) : m_family(familyOf(devtype)), fcurCamera(channel) {}

  Family family() const { return m_family; }
  int32_t channel() const { return fcurCamera; }

  // The read answer's payload. The first whole answer fills both copies and the lists; a short
  // or lying one is dropped (false, `why` says why). A later answer never overwrites the
  // operator's edits: it is dropped too.
  bool loadAnswer(const uint8_t *p, size_t n, std::string *why);
  bool loaded() const { return m_loaded; }

  tonvifparam onvifparam{};
  tonvifparam edonvifparam{};
  std::array<LinkList, cnLinkLists> fray;   // as read (updated once a change list is sent)
  std::array<LinkList, cnLinkLists> fEray;  // as edited

  // ---- stream page ----
  tonvifjqPro &stream(bool sub) { return sub ? edonvifparam.fsubjqPro : edonvifparam.fmastjqPro; }
  const tonvifjqPro &stream(bool sub) const {
    return sub ? edonvifparam.fsubjqPro : edonvifparam.fmastjqPro;
  }
  std::vector<ResolutionEntry> resolutions(bool sub) const;
  int resolutionIndex(bool sub) const;
  // Chooses entry `index` of the list; a DH main choice rebuilds the sub list (its stored code
  // stays). False when the index is not in the list.
  bool chooseResolution(bool sub, int index);
  ChoiceList quality(bool sub) const;
  bool chooseQuality(bool sub, int index);
  ChoiceList frameRate(bool sub) const { return frameRateList(stream(sub)); }
  bool chooseFrameRate(bool sub, int index);
  void setBitrate(bool sub, uint16_t kbps) { stream(sub).fBitrateLimit = kbps; }
  bool setRateType(bool sub, int index);
  bool hasRateType() const { return m_family == Family::HIK || m_family == Family::DH; }

  // ---- OSD (HIK/DH: name and positions; the time text is shown but not editable) ----
  bool osdNameEditable() const { return hasRateType(); }
  void setOsd(TJQOsdWIDGET &w, bool show, int left, int top) {
    w.bShow = show;
    w.left = left;
    w.top = top;
  }

  // ---- alarms ----
  tAlarmRayDevx &alarm(AlarmKind k);
  void setAlarmEnabled(AlarmKind k, bool on) { alarm(k).enable = on; }
  // Sensitivity 1-6 (motion and cover); false when out of range.
  bool setAlarmLevel(AlarmKind k, int level);
  // HIK and DH send the motion grid; the others never do, so their area cannot be set.
  bool writesArea() const { return hasRateType(); }
  uint8_t (&grid())[32][32] { return edonvifparam.fAlarmRayx.fbyDetected; }

  // Schedules: the recording one, or an alarm's arming schedule.
  WeekSchedule recordSchedule() { return WeekSchedule(edonvifparam.fweekSchTime); }
  WeekSchedule alarmSchedule(AlarmKind k) { return WeekSchedule(alarm(k).fweekSchTime); }

  // "应用": the writes in the order they go out; `badSchedule` tells that the recording
  // schedule was held back ("时间段设置不正确,请重新设置.").
  std::vector<ParamWrite> apply(bool *badSchedule = nullptr);

  // ---- keys (the headless client, export/import, pending changes) ----
  // Every key with its current (edited) value, in page order.
  KeyValues values(const ChannelContext &ctx) const;
  // The keys of one page: info, camera, record, alarm, network.
  static bool keyOnPage(const std::string &key, const std::string &page);
  // Sets one key; false with `err` naming the key and what is allowed (nothing changed).
  bool set(const std::string &key, const std::string &value, std::string *err);
  // Keys whose value differs from the device's last known state: key, old, new.
  std::vector<std::array<std::string, 3>> pending(const ChannelContext &ctx) const;

 private:
  KeyValues valuesOf(const tonvifparam &r, const std::array<LinkList, cnLinkLists> &links,
                     const ChannelContext &ctx) const;
  bool setStreamKey(bool sub, const std::string &field, const std::string &value,
                    std::string *err);

  Family m_family;
  int32_t fcurCamera;
  bool m_loaded = false;
  tAlarmRayx m_readAlarms{};  // the alarm records as read, compared by "应用"
  tonvifparam m_device{};     // the device's last known state (read, then what was sent)
  std::array<LinkList, cnLinkLists> m_deviceLinks;
};

// "复制到其他摄像机": sets on `dst` the keys of `src` (values of the source channel) that lie on
// `pages` (camera, record, alarm), differ from dst's and that dst's family can write. Returns
// what dst should show afterwards (key, value); `skipped` gets the refusals other than
// read-only keys (a size the target does not offer, a family that does not write a key).
KeyValues copyPages(const KeyValues &src, ParamEdit &dst, const std::vector<std::string> &pages,
                    const ChannelContext &dstCtx, std::vector<std::string> *skipped = nullptr);
// The keys of `expected` whose value `now` does not show: "KEY: not applied, device has V".
std::vector<std::string> notApplied(const KeyValues &expected, const KeyValues &now);

// A channel or output link as its ID: device GUID (32 digits) + number as "%.6d".
std::string linkId(const trayinfo &t);
bool parseLinkId(const std::string &text, trayinfo &out);
std::string linksText(const LinkList &l);  // IDs joined by ",", or "none"
bool parseLinksText(const std::string &text, LinkList &out);

// A flat JSON object of strings, as the key export writes it, and its reader.
std::string toJson(const KeyValues &kv);
std::optional<KeyValues> fromJson(const std::string &text, std::string *why);

}  // namespace morvane
