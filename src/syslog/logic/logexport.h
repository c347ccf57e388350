#pragma once
// The exports of the log list: the "Excel导出" workbook (header row with borders, font size 9
// and the grey 0x808080 fill; one sheet row per list row from row 2, every cell bordered, size
// 9) and a tab-separated UTF-8 text (the captions, then the rows). A file is written under a
// temporary name and renamed when complete, so a failed export leaves no partial file.
//
// Threads: any; synchronous.

#include <string>
#include <vector>

namespace morvane {

// Shown (caption "Error", error icon) when the workbook cannot be made.
inline constexpr const char *kLogExcelError = "启动   Excel   出错,   可能是没有安装Excel.";

using TextRows = std::vector<std::vector<std::string>>;

// False, with `error` set, when the file cannot be written.
bool writeLogXlsx(const std::string &file, const std::vector<std::string> &captions,
                  const TextRows &rows, std::string *error = nullptr);
bool writeLogText(const std::string &file, const std::vector<std::string> &captions,
                  const TextRows &rows, std::string *error = nullptr);
// The text form's bytes.
std::string logText(const std::vector<std::string> &captions, const TextRows &rows);

}  // namespace morvane
