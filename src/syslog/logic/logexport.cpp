/*
 * Writes a table of texts to disk, either as an xlsx workbook through libxlsxwriter or as
 * tab-separated text. Both writers fill a temporary file beside the target and call publish as the
 * last step, so an existing target stays untouched until its replacement is complete. Errors pass
 * through fail, which sets the optional message and returns false.
 */
#include "syslog/logic/logexport.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace morvane {

namespace {

bool fail(std::string *error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Moves the finished temporary file over `file`; removes it when that fails.
bool publish(const std::string &tmp, const std::string &file, std::string *error) {
  std::error_code ec;
  // The rename replaces an existing target. Both names share a directory because tempName only
  // appends a suffix, so no move between volumes is involved.
  std::filesystem::rename(tmp, file, ec);
  if (!ec) return true;
  std::filesystem::remove(tmp, ec);
  return fail(error, "cannot write " + file);
}

std::string tempName(const std::string &file) { return file + ".part"; }

}  // namespace

bool writeLogXlsx(const std::string &file, const std::vector<std::string> &captions,
                  const TextRows &rows, std::string *error) {
  const std::string tmp = tempName(file);
  lxw_workbook_options opts{};
  opts.constant_memory = LXW_FALSE;
  lxw_workbook *wb = workbook_new_opt(tmp.c_str(), &opts);
  if (!wb) return fail(error, "cannot create the workbook");
  lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
  lxw_format *head = workbook_add_format(wb);
  format_set_border(head, LXW_BORDER_THIN);
  format_set_font_size(head, 9);
  format_set_bg_color(head, 0x808080);
  format_set_pattern(head, LXW_PATTERN_SOLID);
  lxw_format *cell = workbook_add_format(wb);
  format_set_border(cell, LXW_BORDER_THIN);
  format_set_font_size(cell, 9);
  // Once ok turns false both loops stop, so one refused cell, for instance a text over Excel's
  // length limit, fails the whole export.
  bool ok = ws != nullptr;
  for (size_t c = 0; ok && c < captions.size(); ++c)
    ok = worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), captions[c].c_str(), head) ==
         LXW_NO_ERROR;
  // Sheet rows count from 0 and row 0 holds the captions, so rows[0] goes to index 1, which Excel
  // shows as row 2.
  for (size_t r = 0; ok && r < rows.size(); ++r)
    for (size_t c = 0; ok && c < rows[r].size(); ++c)
      ok = worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                  rows[r][c].c_str(), cell) == LXW_NO_ERROR;
  // Closing is what writes the file and frees the workbook with its sheet and formats, so it must
  // also run after a failed cell. None of those pointers may be used afterwards.
  const lxw_error e = workbook_close(wb);
  if (!ok || e != LXW_NO_ERROR) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return fail(error, std::string("cannot write the workbook: ") + lxw_strerror(e));
  }
  return publish(tmp, file, error);
}

std::string logText(const std::vector<std::string> &captions, const TextRows &rows) {
  std::string out;
  auto line = [&](const std::vector<std::string> &cols) {
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i) out += '\t';
      // a tab or line end inside a text would break the columns
      for (char ch : cols[i]) out += (ch == '\t' || ch == '\n' || ch == '\r') ? ' ' : ch;
    }
    out += '\n';
  };
  line(captions);
  for (const auto &r : rows) line(r);
  return out;
}

bool writeLogText(const std::string &file, const std::vector<std::string> &captions,
                  const TextRows &rows, std::string *error) {
  const std::string tmp = tempName(file);
  {
    // Binary mode keeps the line ends as single '\n' bytes on every platform.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(error, "cannot write " + file);
    const std::string text = logText(captions, rows);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a full disk may show up only here; the stream is therefore
    // tested after it.
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return fail(error, "cannot write " + file);
    }
  }
  return publish(tmp, file, error);
}

}  // namespace morvane
