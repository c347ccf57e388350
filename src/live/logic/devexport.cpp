/*
 * Turns the first root of the device tree into an indented text file or a spreadsheet. Both
 * exports walk the items recursively, treat an item with children as a folder, and ask cameraIdOf
 * for the ID that goes beside a leaf's text. The text is built whole in memory before it is
 * written. The spreadsheet is filled cell by cell, while the column widths and the first library
 * error are held back until the walk is over.
 */
#include "live/logic/devexport.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "core/gbk.h"
#include "core/logsink.h"
#include "model/nodes.h"
#include "live/logic/devtree.h"


namespace morvane {

std::string cameraIdOf(const DevTreeItem &leaf) {
  const tJqNodebase *n = leaf.node;
  if (!n) return {};
  char port[16];
  if (n->fnodetype == ndNatNvsDev) {
    return GUIDToString(static_cast<const tNatNvsDev *>(n)->fNatDevInfo.guid) + "000000";
  }
  // The owner's type is tested before device() is used, because the ID takes its GUID from the
  // owning device. Port 3 gives the suffix "000003".
  if (n->fnodetype == ndNatDevPort && n->fowner && n->fowner->fnodetype == ndNatNvsDev) {
    auto *c = static_cast<const tNatDevPort *>(n);
    std::snprintf(port, sizeof port, "%.6d", c->port());
    return GUIDToString(c->device()->fNatDevInfo.guid) + port;
  }
  return {};
}

// ---- devinfo.txt ---------------------------------------------------------------------------

namespace {

// Indents are counted in bytes of the GBK line, the unit the file is read in.
void textLines(const DevTreeItem &item, size_t indent, std::string &out) {
  std::string line(indent, ' ');
  line += utf8ToGbk(item.text);
  if (item.hasChildren()) {
    // The line's own indent is part of its size. A folder "ABCD" at indent 0 puts its children at
    // 5, and a child folder "EF" there puts its own children at 5 + 2 + 1 = 8.
    const size_t childIndent = line.size() + 1;
    out += line + "\r\n";
    for (const auto &c : item.children) textLines(*c, childIndent, out);
    return;
  }
  std::string id = cameraIdOf(item);
  if (!id.empty()) line += " " + id;
  out += line + "\r\n";
}

}  // namespace

std::string devinfoText(const DevTree &tree) {
  std::string out;
  if (const DevTreeItem *root = tree.firstRoot()) textLines(*root, 0, out);
  return out;
}

bool exportDevInfoText(const DevTree &tree, const std::string &runDir) {
  if (tree.empty()) return false;
  const std::string file = runDir + "devinfo.txt";
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  const std::string text = devinfoText(tree);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so the test below also catches a write that fails only
  // at that point, as well as a failed open.
  f.close();
  if (!f) {
    AddLogText("cannot write " + file, true);
    return false;
  }
  return true;
}

// ---- spreadsheet -----------------------------------------------------------------------------

std::string excelFileName(std::string_view chosen, int filterIndex) {
  return std::string(chosen) + (filterIndex == 2 ? ".xls" : ".xlsx");
}

namespace {

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so a three-byte character
// adds 1 to a column width, not 3.
size_t charCount(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char ch : utf8)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

// Covers the early returns of the export: workbook_close also frees the workbook, so no other
// cleanup is needed.
struct WorkbookCloser {
  void operator()(lxw_workbook *wb) const {
    if (wb) workbook_close(wb);
  }
};

class SheetWriter {
 public:
  explicit SheetWriter(lxw_worksheet *ws) : m_ws(ws) {}

  // Cells are counted from 1 as in the sheet's own addressing.
  void write(int row, int col, const std::string &text) {
    if (row < 1 || col < 1) return;
    lxw_error e = worksheet_write_string(m_ws, static_cast<lxw_row_t>(row - 1),
                                         static_cast<lxw_col_t>(col - 1), text.c_str(), nullptr);
    // A failed cell does not stop the walk; the first error is kept and comes back from finish().
    if (e != LXW_NO_ERROR && m_error == LXW_NO_ERROR) m_error = e;
  }
  void widen(int col, double width) {
    auto it = m_widths.find(col);
    double cur = it == m_widths.end() ? kDefaultWidth : it->second;
    // Widths only grow. A folder text of four characters asks for 8, which is below 8.43 and
    // leaves the column alone; five characters ask for 10 and are recorded.
    if (cur < width) m_widths[col] = width;
  }
  lxw_error finish() {
    for (auto [col, width] : m_widths) {
      if (col < 1) continue;
      auto c = static_cast<lxw_col_t>(col - 1);
      lxw_error e = worksheet_set_column(m_ws, c, c, width, nullptr);
      if (e != LXW_NO_ERROR && m_error == LXW_NO_ERROR) m_error = e;
    }
    return m_error;
  }

  // Folders go one column further right per depth; cameras follow the deepest folder column.
  void fill(const DevTreeItem &item) {
    // A folder stays on the current row and a leaf first moves one row down. For folder A holding
    // folder B with one camera, A lands in row 1 column 1, B in row 1 column 2, the camera in row
    // 2 column 3 and its ID in column 4.
    if (item.hasChildren()) {
      m_c += 1;
      write(m_row, m_c, item.text);
      widen(m_c, 2.0 * static_cast<double>(charCount(item.text)));
      for (const auto &ch : item.children) fill(*ch);
      m_row += 1;
      m_c -= 1;
      return;
    }
    m_row += 1;
    if (m_d < m_c)
      m_d = m_c;
    else
      m_c = m_d;
    write(m_row, m_c + 1, item.text);
    widen(m_c + 1, static_cast<double>(charCount(item.text)));
    std::string id = cameraIdOf(item);
    write(m_row, m_c + 2, id);
    widen(m_c + 2, static_cast<double>(id.size()));
  }

 private:
  static constexpr double kDefaultWidth = 8.43;  // the sheet's standard column width
  lxw_worksheet *m_ws;
  std::map<int, double> m_widths;
  lxw_error m_error = LXW_NO_ERROR;
  int m_row = 1, m_c = 0, m_d = 0;
};

}  // namespace

bool exportDevInfoXlsx(const DevTree &tree, const std::string &file, std::string *error) {
  auto fail = [&](const std::string &why) {
    AddLogText("spreadsheet export of " + file + ": " + why, true);
    if (error) *error = why;
    return false;
  };
  lxw_workbook *raw = workbook_new(file.c_str());
  if (!raw) return fail("cannot create the workbook");
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb(raw);
  lxw_worksheet *ws = workbook_add_worksheet(raw, kExcelSheetName);
  if (!ws) return fail("cannot add the sheet");
  SheetWriter w(ws);
  if (const DevTreeItem *root = tree.firstRoot()) w.fill(*root);
  lxw_error e = w.finish();
  if (e != LXW_NO_ERROR) return fail(lxw_strerror(e));
  // The library writes the file during this call, so its result decides success. Releasing the
  // pointer first keeps WorkbookCloser from closing the workbook a second time.
  e = workbook_close(wb.release());
  if (e != LXW_NO_ERROR) return fail(lxw_strerror(e));
  return true;
}

}  // namespace morvane
