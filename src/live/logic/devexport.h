#pragma once
// The two device-list exports of the tool menu, from the first root of the device tree:
// "导出设备信息" writes "devinfo.txt" into the run directory (GBK, CR LF, children indented
// under their folder line), and "导出设备信息至EXCEL" writes a workbook with the sheet
// "设备信息表" (folders in one column per depth, cameras with their camera IDs), which is then
// opened with the desktop's default program.
//
// Threads: UI thread (they read the tree). Writing is synchronous.

#include <string>
#include <string_view>

namespace morvane {

class DevTree;
struct DevTreeItem;

// The camera ID of a leaf: the device GUID as 32 hex digits and the channel as "%.6d"
// ("000000" for a single-channel device leaf). Empty for a leaf that shows no camera.
std::string cameraIdOf(const DevTreeItem &leaf);

// The text of "devinfo.txt" (GBK bytes, CR LF line ends); empty when the tree is empty.
std::string devinfoText(const DevTree &tree);
// Rewrites `runDir` + "devinfo.txt" (runDir ends with '/'). False when the tree is empty or the
// file cannot be written (logged).
bool exportDevInfoText(const DevTree &tree, const std::string &runDir);

// The save dialog of the spreadsheet export.
inline constexpr const char *kExcelFilter =
    "Excel 工作簿(*.xlsx)|*.xlsx|Excel 97-2003工作簿(*.xls)|*.xls";
inline constexpr const char *kExcelSheetName = "设备信息表";
// Shown (caption "Error", error icon) when the workbook cannot be made.
inline constexpr const char *kExcelStartError = "启动   Excel   出错,   可能是没有安装Excel.";
// The chosen name with ".xlsx" appended for filter 1, ".xls" for filter 2, ".xlsx" otherwise
// (filter indexes counted from 1, as the dialog reports them). The extension is always added.
std::string excelFileName(std::string_view chosen, int filterIndex);

// Writes the workbook to `file`. False (and `error` set) when it cannot be written; the window
// then shows kExcelStartError.
bool exportDevInfoXlsx(const DevTree &tree, const std::string &file, std::string *error = nullptr);


}  // namespace morvane
