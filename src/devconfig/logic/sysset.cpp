/*
 * Converts the client settings between the stored record and the texts of the settings page, and
 * applies them. SysSetLogic keeps its own copy of the record: form() prints it, read() builds a
 * new record from the typed texts without changing anything, and apply() stores that record step
 * by step. The numeric fields share one path, in which the SysSetNumber value picks both the
 * bounds in kNumbers and the record field in fieldOf.
 */
#include "devconfig/logic/sysset.h"

#include <cctype>
#include <limits>

#include "core/logsink.h"
#include "live/logic/lastview.h"

namespace morvane {

namespace {

// Indexed by the SysSetNumber value, so the rows must stay in the order of the enum. The upper
// bounds must also fit uint16_t, the type of the record fields that read() casts to.
constexpr std::array<SysSetNumberInfo, kSysSetNumbers> kNumbers{{
    {"edNatBufSize", "网络播放缓存", "M", 1, 1024},
    {"edRealNum", "实时视频画面默认数", "", 1, 64},
    {"edPlayNum", "播放画面默认数", "", 1, 16},
    {"edturnInterval", "轮视时间间隔默认值", "秒", 1, 3600},
    {"edturnNum", "轮视默认画面数", "", 1, 64},
}};

uint16_t &fieldOf(tclientinfo &info, SysSetNumber n) {
  switch (n) {
    case SysSetNumber::NatBufSize:
      return info.fNatBufSize;
    case SysSetNumber::RealNum:
      return info.fRealNum;
    case SysSetNumber::PlayNum:
      return info.fPlayNum;
    case SysSetNumber::TurnInterval:
      return info.fTrunInterval;
    case SysSetNumber::TurnNum:
      break;
  }
  return info.fTrunnum;
}

// The result is a view into the caller's text and must not outlive it. The casts are needed
// because isspace is undefined for negative char values, which UTF-8 bytes can be.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

const SysSetNumberInfo &sysSetNumberInfo(SysSetNumber n) {
  return kNumbers[static_cast<size_t>(n)];
}

std::string formatThousands(long long value) {
  const bool negative = value < 0;
  // through unsigned, so the most negative value has a magnitude too
  unsigned long long mag =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  std::string digits = std::to_string(mag);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 16688 gets one before its
    // third digit, with three left. The test on i keeps 100 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::optional<long long> parseWholeNumber(std::string_view text) {
  std::string_view s = trimmed(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const bool grouped = s.find(',') != std::string_view::npos;
  long long value = 0;
  int run = 0;  // digits since the last separator
  bool firstGroup = true;
  for (char c : s) {
    if (c == ',') {
      // Checks the group that the comma closes: "1,024" passes, ",100" and "1000,000" do not.
      if (run == 0 || run > 3 || (!firstGroup && run != 3)) return std::nullopt;
      firstGroup = false;
      run = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit, so a long text cannot overflow the sum. One more than the int32_t
    // maximum is let through because -2147483648 is valid; the check after the sign is applied
    // refuses it as a positive number.
    if (value > static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    ++run;
  }
  // The last group has no comma after it and is checked here, which refuses "1,02" and "1,".
  if (grouped && run != 3) return std::nullopt;
  if (run == 0) return std::nullopt;
  value = negative ? -value : value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return value;
}

SysSetLogic::SysSetLogic(const tclientinfo &current, bool restoreView)
    : m_info(current), m_restore(restoreView) {}

SysSetForm SysSetLogic::form() const {
  SysSetForm f;
  f.capdir = m_info.fcapdir;
  // fieldOf needs a record it may change, so this const method works on a copy.
  tclientinfo copy = m_info;
  for (int i = 0; i < kSysSetNumbers; ++i) {
    const auto n = static_cast<SysSetNumber>(i);
    f.number(n) = formatThousands(fieldOf(copy, n));
  }
  f.alarmSound = m_info.falarmsound != 0;
  f.restoreView = m_restore;
  return f;
}

std::optional<tclientinfo> SysSetLogic::read(const SysSetForm &form, SysSetError *error) const {
  // Fields without a control on the page keep their values from the dialog's record.
  tclientinfo next = m_info;
  for (int i = 0; i < kSysSetNumbers; ++i) {
    const auto n = static_cast<SysSetNumber>(i);
    const SysSetNumberInfo &info = sysSetNumberInfo(n);
    const std::string &typed = form.number(n);
    const std::optional<long long> v = parseWholeNumber(typed);
    // The first bad field in page order ends the reading. For edNatBufSize "1,025" is a whole
    // number but above 1024, so it gets the range text; "abc" gets the other one.
    if (!v || *v < info.min || *v > info.max) {
      if (error) {
        error->control = info.control;
        error->text = !v ? "“" + std::string(info.caption) + "”的值“" + std::string(trimmed(typed)) +
                               "”不是有效的整数。"
                         : "“" + std::string(info.caption) + "”须在 " + formatThousands(info.min) +
                               " 到 " + formatThousands(info.max) + " 之间。";
      }
      return std::nullopt;
    }
    fieldOf(next, n) = static_cast<uint16_t>(*v);
  }
  next.fcapdir = std::string(trimmed(form.capdir));
  next.falarmsound = form.alarmSound ? 1 : 0;
  return next;
}

bool SysSetLogic::apply(const SysSetForm &form, const SysSetTargets &targets, SysSetError *error) {
  std::optional<tclientinfo> next = read(form, error);
  if (!next) return false;
  if (targets.db) {
    // The store comes first because it can refuse, and at this point neither copy has been
    // changed.
    DbResult<void> r = targets.db->UPdatesystem(*next);
    if (!r.ok()) {
      if (error) *error = {"", "系统设置保存失败：" + r.error().text()};
      return false;
    }
  }
  // the database never changes the client's id; the application's copy keeps it too
  if (targets.appSettings) {
    next->fguid = targets.appSettings->fguid;
    *targets.appSettings = *next;
  }
  // Taken after the id was set above, so the dialog's record carries the application's id as well.
  m_info = *next;
  if (targets.clientIni && form.restoreView != restoreViewEnabled(*targets.clientIni) &&
      !setRestoreViewEnabled(*targets.clientIni, form.restoreView))
    AddLogText("Client.ini could not be written: " + targets.clientIni->path(), true);
  // A failed write of the switch is only logged: the settings are already stored by then, and
  // apply() still succeeds.
  m_restore = form.restoreView;
  return true;
}

bool readRestoreView(const IniFile &clientIni) { return restoreViewEnabled(clientIni); }

}  // namespace morvane
