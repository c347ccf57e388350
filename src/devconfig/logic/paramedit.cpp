/*
 * Keeps the channel's parameters in several copies and works out the writes that bring the device
 * to the edited state. loadAnswer fills all copies from one answer, and the choosers and setters
 * then change only the edited record. apply compares that record and the edited links with the
 * baselines, returns the writes and updates its picture of the device as if they had been sent.
 * pending compares the edits with that picture. Nothing is sent here, so the caller has to send
 * what apply returns, in that order.
 */
#include "devconfig/logic/paramedit.h"

#include <cstring>

#include "core/gbk.h"

namespace morvane {

namespace {

// Compares raw bytes, so a change in a field that no page shows also counts.
template <class T>
bool differs(const T &a, const T &b) {
  return std::memcmp(&a, &b, sizeof(T)) != 0;
}

// The bytes are copied, so the write stays valid after the source record changes or goes out of
// scope.
ParamWrite write97(uint8_t sub, int32_t port, const void *data, size_t n) {
  ParamWrite w;
  w.ftype = DVM_RemoteParamDevSet;
  w.fsubtype = sub;
  w.fport = port;
  w.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + n);
  return w;
}

}  // namespace

bool ParamEdit::loadAnswer(const uint8_t *p, size_t n, std::string *why) {
  if (m_loaded) {
    if (why) *why = "a later answer is not applied over the edits";
    return false;
  }
  // Parsed into a temporary first, so a bad answer leaves every copy as it was and a later good
  // one can still load.
  auto a = parseParamAnswer(p, n, why);
  if (!a) return false;
  onvifparam = a->rec;
  edonvifparam = a->rec;
  m_device = a->rec;
  // Kept apart from onvifparam because a DH stream write in apply() overwrites that whole record.
  // Compared with it afterwards, edited alarms would look unchanged and their own write would be
  // missed.
  m_readAlarms = a->rec.fAlarmRayx;
  for (int i = 0; i < cnLinkLists; ++i) fray[i] = fEray[i] = m_deviceLinks[i] = a->links[i];
  m_loaded = true;
  return true;
}

// The sub list also depends on the main stream and its selected entry, so it has to be fetched
// again after a main choice.
std::vector<ResolutionEntry> ParamEdit::resolutions(bool sub) const {
  const int mainSel = sub ? resolutionIndex(false) : -1;
  return resolutionList(m_family, stream(sub), sub, stream(false), mainSel);
}

// resolutions(true) calls back here for the main index. The main branch builds its list directly,
// so this goes only one step deep.
int ParamEdit::resolutionIndex(bool sub) const {
  const auto list = sub ? resolutions(true)
                        : resolutionList(m_family, stream(false), false, stream(false), -1);
  return resolutionSelection(m_family, stream(sub), list);
}

bool ParamEdit::chooseResolution(bool sub, int index) {
  const auto list = resolutions(sub);
  if (index < 0 || index >= static_cast<int>(list.size())) return false;
  storeResolution(m_family, stream(sub), list[static_cast<size_t>(index)]);
  return true;
}

ChoiceList ParamEdit::quality(bool sub) const {
  return qualityList(stream(sub), !sub && m_family == Family::HIK);
}

bool ParamEdit::chooseQuality(bool sub, int index) {
  const auto q = quality(sub);
  if (index < 0 || index >= static_cast<int>(q.items.size())) return false;
  // The flag for the HIK main stream must match the one in quality(), or the index would be looked
  // up in a different list from the one shown.
  stream(sub).fQuality = qualityValue(stream(sub), !sub && m_family == Family::HIK, index);
  return true;
}

bool ParamEdit::chooseFrameRate(bool sub, int index) {
  const auto f = frameRate(sub);
  if (index < 0 || index >= static_cast<int>(f.items.size())) return false;
  // Entry 0 stands for a limit of 1, so index 24 stores 25.
  stream(sub).fFrameRateLimit = static_cast<uint16_t>(index + 1);
  return true;
}

bool ParamEdit::setRateType(bool sub, int index) {
  if (index < 0 || index > 1) return false;
  // The choice is kept in the stream's fHeight field, so reading that field afterwards gives 0 or
  // 1.
  stream(sub).fHeight = static_cast<uint16_t>(index);
  return true;
}

tAlarmRayDevx &ParamEdit::alarm(AlarmKind k) {
  auto &a = edonvifparam.fAlarmRayx;
  return k == AlarmKind::Motion ? a.MotionRay : k == AlarmKind::Loss ? a.LostRay : a.blindRay;
}

bool ParamEdit::setAlarmLevel(AlarmKind k, int level) {
  if (level < 1 || level > 6) return false;
  alarm(k).Level = static_cast<uint8_t>(level);
  return true;
}

// Call it only when the writes will really go out. Streams, schedule and links count as sent from
// here on, and a second call does not return them again.
std::vector<ParamWrite> ParamEdit::apply(bool *badSchedule) {
  std::vector<ParamWrite> out;
  if (badSchedule) *badSchedule = false;
  if (!m_loaded) return out;
  auto &ed = edonvifparam;
  auto &rd = onvifparam;
  // 1. streams
  if (m_family == Family::HIK || m_family == Family::DH) {
    bool changed = differs(ed.fmastjqPro, rd.fmastjqPro) || differs(ed.fsubjqPro, rd.fsubjqPro) ||
                   differs(ed.fTimeOSD, rd.fTimeOSD) || differs(ed.fChannelOSD, rd.fChannelOSD);
    // HIK has no alarm write of its own further down, so an alarm edit has to trigger the whole
    // record here.
    if (m_family == Family::HIK) changed = changed || differs(ed.fAlarmRayx, rd.fAlarmRayx);
    if (changed) {
      // a held-back schedule must not reach the device inside the whole record either
      tonvifparam sent = ed;
      if (!scheduleValid(ed.fweekSchTime))
        std::memcpy(sent.fweekSchTime, rd.fweekSchTime, szWeekSch);
      out.push_back(write97(DVM_RemoteParamDevCHANNEL, fcurCamera, &sent, sizeof sent));
      // The baseline takes what was sent, not the edits. A valid schedule is then equal in step 2
      // and is not sent twice, while a held-back one still differs and stays pending.
      rd = sent;
      m_device = sent;
    }
  } else if (m_family == Family::Onvif) {
    if (differs(ed.fmastjqPro, rd.fmastjqPro)) {
      out.push_back(write97(DVM_RemoteParamDevCHANNEL, fcurCamera, &ed.fmastjqPro, szonvifjqPro));
      rd.fmastjqPro = m_device.fmastjqPro = ed.fmastjqPro;
    }
    if (differs(ed.fsubjqPro, rd.fsubjqPro)) {
      out.push_back(write97(DVM_RemoteParamDevCHANNELsub, fcurCamera, &ed.fsubjqPro, szonvifjqPro));
      rd.fsubjqPro = m_device.fsubjqPro = ed.fsubjqPro;
    }
  }
  // 2. recording schedule
  if (!scheduleValid(ed.fweekSchTime)) {
    // Only the schedule is held back; the other writes are still returned.
    if (badSchedule) *badSchedule = true;
  } else if (std::memcmp(ed.fweekSchTime, rd.fweekSchTime, szWeekSch) != 0) {
    out.push_back(write97(DVM_RemoteParamDevRECORD, fcurCamera, ed.fweekSchTime, szWeekSch));
    std::memcpy(rd.fweekSchTime, ed.fweekSchTime, szWeekSch);
    std::memcpy(m_device.fweekSchTime, ed.fweekSchTime, szWeekSch);
  }
  // 3. link changes; a sent list is the device's list from then on, so a second "应用" does not
  // add the same links again
  for (int i = 0; i < cnLinkLists; ++i) {
    // The list index picks the subtype, so the output links of loss, list 4, go out as
    // DVM_RemoteParamDevALARMRAY + 4. Several change lists for one index share that subtype.
    for (auto &b : changeLists(fEray[i], fray[i]))
      out.push_back(write97(static_cast<uint8_t>(DVM_RemoteParamDevALARMRAY + i), fcurCamera,
                            b.data(), b.size()));
    fray[i] = m_deviceLinks[i] = fEray[i];
  }
  // then the alarm records, compared with the copies as read
  const auto &ea = ed.fAlarmRayx;
  if (m_family == Family::DH) {
    if (differs(ea, m_readAlarms)) {
      out.push_back(write97(DVM_RemoteParamDevALARM, fcurCamera, &ea, szAlarmRayx));
      m_device.fAlarmRayx = ea;
    }
  } else if (m_family != Family::HIK) {
    // The three arrays must keep the order motion, loss, cover, because the index also picks the
    // subtype of the write.
    const tAlarmRayDevx *e[] = {&ea.MotionRay, &ea.LostRay, &ea.blindRay};
    const tAlarmRayDevx *r[] = {&m_readAlarms.MotionRay, &m_readAlarms.LostRay,
                                &m_readAlarms.blindRay};
    tAlarmRayDevx *d[] = {&m_device.fAlarmRayx.MotionRay, &m_device.fAlarmRayx.LostRay,
                          &m_device.fAlarmRayx.blindRay};
    for (int i = 0; i < 3; ++i)
      if (differs(*e[i], *r[i])) {
        out.push_back(write97(static_cast<uint8_t>(DVM_RemoteParamDevALARM + i), fcurCamera, e[i],
                              szAlarmRayDevx));
        *d[i] = *e[i];
      }
  }
  return out;
}

std::vector<std::array<std::string, 3>> ParamEdit::pending(const ChannelContext &ctx) const {
  std::vector<std::array<std::string, 3>> out;
  if (!m_loaded) return out;
  // Compared with m_device because apply() records sent alarms there and not in onvifparam.
  // Against onvifparam, an alarm already sent could still show as pending.
  const KeyValues before = valuesOf(m_device, m_deviceLinks, ctx);
  const KeyValues now = values(ctx);
  // Keys are paired by position, so both lists must name them in the same order. The values are
  // compared as text, and an edit that changes no key's text is not listed.
  for (size_t i = 0; i < now.size() && i < before.size(); ++i)
    if (now[i].second != before[i].second)
      out.push_back({now[i].first, before[i].second, now[i].second});
  return out;
}

}  // namespace morvane
