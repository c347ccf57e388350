#pragma once
// Windows-style INI files: "[Section]" headers and "key=value" lines, section and key names
// compared without regard to case, ';' or '#' starting a comment line. Values are trimmed of
// surrounding blanks and of one pair of enclosing double quotes, as the Windows profile
// functions do. Texts are UTF-8 in the file and in memory (a leading UTF-8 byte-order mark is
// skipped); no code-page conversion happens here.
//
// A missing or unreadable file reads as empty, so every read gives its default.
// An IniFile is a plain value: use one object from one thread at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The path of `name` inside `dir`, matching the name without regard to case ("client.ini" finds
// "Client.ini"). When no entry matches, the path under `name` as given. `dir` may or may not end
// with '/'. An exact match wins over a case-blind one.
std::string resolveCaseBlind(const std::string &dir, std::string_view name);

class IniFile {
 public:
  IniFile() = default;
  // Reads `name` in `dir` (found case-blind). A later write goes to the file that was found or,
  // when there was none, to `name` as given.
  IniFile(const std::string &dir, std::string_view name);
  // Reads the file at `path` exactly (no case-blind lookup).
  explicit IniFile(std::string path);

  // Parses `text` as the file contents (replacing what was read).
  void loadFromText(std::string_view text);

  const std::string &path() const { return m_path; }
  // True when the file existed and was read.
  bool loaded() const { return m_loaded; }

  bool hasKey(std::string_view section, std::string_view key) const;
  // The trimmed value, or `def` when the section or key is missing.
  std::string readString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // The value as a decimal integer (optional sign, surrounding blanks allowed); `def` when the
  // key is missing or the value is not entirely a number or does not fit an int.
  int readInteger(std::string_view section, std::string_view key, int def) const;

  // Sets the value in memory and rewrites the whole file, keeping every other line (comments,
  // other keys, their order). A new section goes at the end, a new key at the end of its
  // section. Returns false when the file cannot be written (the memory copy is updated anyway).
  bool writeString(std::string_view section, std::string_view key, std::string_view value);
  bool writeInteger(std::string_view section, std::string_view key, int value);

  // The file contents as they would be written.
  std::string toText() const;

 private:
  struct Line {
    enum class Kind { Other, Section, Entry } kind = Kind::Other;
    std::string raw;    // the line as read (Other and Section keep it verbatim)
    std::string name;   // section name or key
    std::string value;  // entry value, trimmed and unquoted
  };
  // Index of the entry line, or npos.
  size_t findEntry(std::string_view section, std::string_view key) const;
  size_t findSection(std::string_view section) const;
  bool save() const;

  std::string m_path;
  bool m_loaded = false;
  std::vector<Line> m_lines;
};

// Parses a whole decimal integer (optional sign, surrounding blanks); nullopt when the text is
// not exactly one number or does not fit an int.
std::optional<int> parseStrictInt(std::string_view text);

}  // namespace morvane
