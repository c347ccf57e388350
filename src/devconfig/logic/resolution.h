#pragma once
// Resolution tables of the three device families, the lists the stream pages offer and the
// quality and frame-rate rules. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devconfig/logic/paramrecords.h"

namespace morvane {

enum class Family { HIK, DH, Onvif, Other };
// By tNatDevInfo.devtype: 0 HIK, 1 DH, 3 ONVIF, anything else Other.
Family familyOf(int32_t devtype);
const char *familyName(Family f);  // "hik", "dh", "onvif", "other"

struct ResolutionSize {
  int code;
  int width, height;
};
// ONVIF sizes by bit of fRfesolutions (9 entries).
const std::vector<ResolutionSize> &cnResolutions();
// Dahua resolution names by SDK code (33 entries).
const std::vector<std::string> &Resolutions();
// HIK codes with their sizes (57 entries; several codes share a size).
const std::vector<ResolutionSize> &ResolutionRDs();

// HIK: the size of `code`; false (outputs unchanged) when the code is not in the table.
bool getResolution(int code, int &width, int &height);
// HIK: the first code with this size; false (output unchanged) when none.
bool getResolutionId(int width, int height, int &code);

// One entry of a resolution list: the text shown and the value it stands for (ONVIF: the bit
// index, HIK and DH: the resolution code). An entry keeps its own code, so two HIK codes of the
// same size stay apart.
struct ResolutionEntry {
  std::string text;
  int code;
};
struct ChoiceList {
  std::vector<std::string> items;
  int selected = -1;  // -1: nothing selected
};

// The list of a stream. For the DH sub-stream, `mainSelected` is the position of the chosen
// main-stream entry (its sub mask is used; -1 or past the eighth entry gives an empty list).
std::vector<ResolutionEntry> resolutionList(Family f, const tonvifjqPro &s, bool sub,
                                            const tonvifjqPro &main, int mainSelected);
// The entry standing for the stream's stored value, -1 when none.
int resolutionSelection(Family f, const tonvifjqPro &s, const std::vector<ResolutionEntry> &list);
// Stores entry `e` into the stream (ONVIF: width and height; HIK/DH: the code in fWidth).
void storeResolution(Family f, tonvifjqPro &s, const ResolutionEntry &e);

// Quality items and selection. `hikMain`: the HIK main stream, whose value is the item index.
ChoiceList qualityList(const tonvifjqPro &s, bool hikMain);
// The value stored for item `index` of qualityList (same rules).
uint16_t qualityValue(const tonvifjqPro &s, bool hikMain, int index);
// Frame-rate items "1".."fFrameRateRange" (at most 240) and the selection fFrameRateLimit - 1.
ChoiceList frameRateList(const tonvifjqPro &s);
inline constexpr int cnMaxFrameRateItems = 240;
inline constexpr int cnMaxHikCodes = 99;

// "定码流" / "变码流".
const std::vector<std::string> &rateTypes();

}  // namespace morvane
