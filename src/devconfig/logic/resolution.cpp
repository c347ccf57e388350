/*
 * Turns the capability fields of a stream record into lists of choices, finds the stored value in
 * them, and turns a picked entry back into a field value. The device family decides how the same
 * bytes are read: as bits for fixed sizes, as a counted row of codes, or as masks of names. A list
 * is built first and the selection is then looked up in it, with -1 for a stored value that is not
 * listed. For a DH sub-stream, the main stream's selection must be known beforehand.
 */
#include "devconfig/logic/resolution.h"

#include <cstring>

namespace morvane {

// An unknown type becomes Other, for which the resolution list stays empty and storeResolution()
// changes nothing.
Family familyOf(int32_t devtype) {
  switch (devtype) {
    case dtHIK: return Family::HIK;
    case dtDH: return Family::DH;
    case dtOnvif: return Family::Onvif;
    default: return Family::Other;
  }
}

const char *familyName(Family f) {
  switch (f) {
    case Family::HIK: return "hik";
    case Family::DH: return "dh";
    case Family::Onvif: return "onvif";
    default: return "other";
  }
}

const std::vector<ResolutionSize> &cnResolutions() {
  static const std::vector<ResolutionSize> t{{0, 352, 288},   {1, 640, 480},   {2, 704, 576},
                                             {3, 800, 600},   {4, 1024, 768},  {5, 1280, 720},
                                             {6, 1280, 960},  {7, 1280, 1024}, {8, 1920, 1080}};
  return t;
}

// The position is the bit number in a DH mask, so names must not be moved or removed. dhNames()
// reads positions 0-31 unchecked and needs at least 32 entries.
const std::vector<std::string> &Resolutions() {
  static const std::vector<std::string> t{
      "D1",   "HD1",   "BCIF", "CIF",  "QCIF", "VGA",   "QVGA",      "SVCD", "QQVGA",
      "SVGA", "XVGA",  "WXGA", "SXGA", "WSXGA", "UXGA", "WUXGA",     "LFT",  "720",
      "1080", "1_3M",  "2M",   "5M",   "3M",   "5_0M",  "1_2M",      "1408_1024",
      "8M",   "2560_1920", "960H", "960_720", "NHD", "QNHD", "QQNHD"};
  return t;
}

// The codes have gaps (5 is missing), so entries are found by code and not by position. Some sizes
// occur under several codes.
const std::vector<ResolutionSize> &ResolutionRDs() {
  static const std::vector<ResolutionSize> t{
      {0, 528, 384},    {1, 352, 288},    {2, 176, 144},    {3, 704, 576},    {4, 704, 288},
      {6, 320, 240},    {7, 160, 120},    {12, 384, 288},   {13, 576, 576},   {16, 640, 480},
      {17, 1600, 1200}, {18, 800, 600},   {19, 1280, 720},  {20, 1280, 960},  {21, 1600, 900},
      {23, 1536, 1536}, {24, 1920, 1920}, {27, 1920, 1080}, {28, 2560, 1920}, {29, 1600, 304},
      {30, 2048, 1536}, {31, 2448, 2048}, {32, 2448, 1200}, {33, 2448, 800},  {34, 1024, 768},
      {35, 1280, 1024}, {36, 960, 576},   {37, 1920, 1080}, {38, 1440, 900},  {39, 1920, 1080},
      {40, 1920, 540},  {41, 960, 540},   {42, 2336, 1744}, {43, 1920, 1456}, {44, 2592, 2048},
      {45, 3296, 2472}, {46, 1376, 768},  {47, 1376, 768},  {48, 1360, 768},  {50, 720, 720},
      {51, 1280, 1280}, {52, 2048, 768},  {53, 2048, 2048}, {54, 2560, 2048}, {55, 3072, 2048},
      {56, 2304, 1296}, {57, 1280, 800},  {58, 1600, 600},  {59, 1600, 900},  {60, 2752, 2208},
      {61, 384, 288},   {62, 4000, 3000}, {63, 4096, 2160}, {64, 3840, 2160}, {65, 4000, 2250},
      {66, 3072, 1728}, {67, 2592, 1944}};
  return t;
}

bool getResolution(int code, int &width, int &height) {
  for (const auto &r : ResolutionRDs())
    if (r.code == code) {
      width = r.width;
      height = r.height;
      return true;
    }
  return false;
}

// The first match wins: 1920 x 1080 gives 27, though 37 and 39 have that size too. A code turned
// into a size and back may therefore change.
bool getResolutionId(int width, int height, int &code) {
  for (const auto &r : ResolutionRDs())
    if (r.width == width && r.height == height) {
      code = r.code;
      return true;
    }
  return false;
}

namespace {

std::string sizeText(int w, int h) { return std::to_string(w) + "*" + std::to_string(h); }

// Copied bytewise because the field is not aligned for a uint32_t in the packed record.
uint32_t maskAt(const tonvifjqPro &s, int i) {
  uint32_t m;
  std::memcpy(&m, s.fJqRul + 4 * i, 4);
  return m;
}

void dhNames(uint32_t mask, std::vector<ResolutionEntry> &out) {
  const auto &names = Resolutions();
  for (int c = 0; c < 32; ++c)
    if (mask & (1u << c)) out.push_back({names[static_cast<size_t>(c)], c});
}

}  // namespace

std::vector<ResolutionEntry> resolutionList(Family f, const tonvifjqPro &s, bool sub,
                                            const tonvifjqPro &main, int mainSelected) {
  std::vector<ResolutionEntry> out;
  switch (f) {
    case Family::Onvif:
      // With fRfesolutions 0x0120, bits 5 and 8 are set and the list is 1280*720, 1920*1080.
      for (const auto &r : cnResolutions())
        if (s.fRfesolutions & (1u << r.code)) out.push_back({sizeText(r.width, r.height), r.code});
      break;
    case Family::HIK: {
      // the count byte is the device's word: at most the 99 codes the field can hold
      const int n = s.fJqRul[0] > cnMaxHikCodes ? cnMaxHikCodes : s.fJqRul[0];
      for (int i = 1; i <= n; ++i) {
        int w = 0, h = 0;
        // Codes without a known size are left out, so a list index need not match the code's place
        // in the field.
        if (getResolution(s.fJqRul[i], w, h)) out.push_back({sizeText(w, h), s.fJqRul[i]});
      }
      break;
    }
    case Family::DH:
      if (!sub) {
        dhNames(maskAt(s, 0), out);
      } else if (mainSelected >= 0 && mainSelected < 8) {
        // The mask is chosen by the main entry's list index, not its bit number: index 2 reads
        // mask 3, bytes 12-15. No main selection, or one past the eight masks, leaves the list
        // empty.
        dhNames(maskAt(main, 1 + mainSelected), out);
      }
      break;
    case Family::Other:
      break;
  }
  return out;
}

int resolutionSelection(Family f, const tonvifjqPro &s, const std::vector<ResolutionEntry> &list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (f == Family::Onvif) {
      if (list[i].text == sizeText(s.fWidth, s.fHeight)) return static_cast<int>(i);
    } else if (list[i].code == s.fWidth) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void storeResolution(Family f, tonvifjqPro &s, const ResolutionEntry &e) {
  if (f == Family::Onvif) {
    const size_t star = e.text.find('*');
    if (star == std::string::npos) return;
    s.fWidth = static_cast<uint16_t>(std::stoi(e.text.substr(0, star)));
    s.fHeight = static_cast<uint16_t>(std::stoi(e.text.substr(star + 1)));
  } else if (f == Family::HIK || f == Family::DH) {
    // Only fWidth is written, as fHeight holds the bit-rate type for these families.
    s.fWidth = static_cast<uint16_t>(e.code);
  }
}

ChoiceList qualityList(const tonvifjqPro &s, bool hikMain) {
  ChoiceList c;
  const bool fromZero = s.fQualityRange & 0x8000;
  const int top = s.fQualityRange & 0xff;
  for (int v = fromZero ? 0 : 1; v <= top; ++v) c.items.push_back(std::to_string(v));
  // Range 0x0006 lists 1-6, so a stored 3 selects index 2. Range 0x8005 lists 0-5, where value and
  // index are equal. For the HIK main stream the stored number is itself the index, so 3 selects
  // the text "4".
  const int sel = (fromZero || hikMain) ? s.fQuality : s.fQuality - 1;
  c.selected = sel >= 0 && sel < static_cast<int>(c.items.size()) ? sel : -1;
  return c;
}

// The inverse of the selection in qualityList(), so hikMain must be the same in both calls. The
// index is not checked against the range.
uint16_t qualityValue(const tonvifjqPro &s, bool hikMain, int index) {
  const bool fromZero = s.fQualityRange & 0x8000;
  // the HIK main stream is read as an index, so it is written back as one (no drift)
  if (fromZero || hikMain) return static_cast<uint16_t>(index);
  return static_cast<uint16_t>(index + 1);
}

ChoiceList frameRateList(const tonvifjqPro &s) {
  ChoiceList c;
  const int top = s.fFrameRateRange > cnMaxFrameRateItems ? cnMaxFrameRateItems : s.fFrameRateRange;
  for (int v = 1; v <= top; ++v) c.items.push_back(std::to_string(v));
  // The list starts at 1, so a rate of 25 is index 24, and a stored 0 gives -1, no selection.
  const int sel = s.fFrameRateLimit - 1;
  c.selected = sel >= 0 && sel < static_cast<int>(c.items.size()) ? sel : -1;
  return c;
}

// The order follows the stored bit-rate type, 0 constant and 1 variable. The texts also serve as
// the ratetype key's values, so changing them would make earlier exports unreadable for that key.
const std::vector<std::string> &rateTypes() {
  static const std::vector<std::string> t{"定码流", "变码流"};
  return t;
}

}  // namespace morvane
