/*
 * Loads an INI file into a list of lines, answers lookups from that list and writes it back whole
 * after each change. Every line keeps its raw text beside the parsed name and value: reads use the
 * parsed parts, saving uses the raw text, which is how comments and unknown lines survive. Line
 * order carries meaning, since an entry belongs to the nearest section header above it. A write
 * therefore changes or inserts lines in place and then saves.
 */
#include "core/ini.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/textutil.h"

namespace morvane {

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

std::string unquote(std::string_view v) {
  v = trimText(v);
  // The length test keeps a lone quote from counting as both ends of a pair. Blanks inside the
  // quotes survive, because trimming happens before the quotes are removed.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string joinPath(const std::string &dir, std::string_view name) {
  std::string p = dir;
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

}  // namespace

std::optional<int> parseStrictInt(std::string_view text) {
  text = trimText(text);
  if (text.empty()) return std::nullopt;
  // from_chars rejects a leading '+', which the profile functions accept
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A second sign is refused here because from_chars accepts a minus, so "+-5" would otherwise
    // parse as -5.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  }
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // Parsing stops at the first non-digit, so "12ab" leaves ptr short of the end and is refused; a
  // number too large for int sets ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string resolveCaseBlind(const std::string &dir, std::string_view name) {
  std::string exact = joinPath(dir, name);
  if (access(exact.c_str(), F_OK) == 0) return exact;
  std::string found;
  if (DIR *d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent *e = readdir(d)) {
      // If several names differ only in case, the first one readdir returns wins, and that order
      // is up to the file system.
      if (equalsNoCase(e->d_name, name)) {
        found = joinPath(dir, e->d_name);
        break;
      }
    }
    closedir(d);
  }
  return found.empty() ? exact : found;
}

IniFile::IniFile(const std::string &dir, std::string_view name)
    : IniFile(resolveCaseBlind(dir, name)) {}

IniFile::IniFile(std::string path) : m_path(std::move(path)) {
  std::ifstream in(m_path, std::ios::binary);
  if (!in) return;
  std::ostringstream ss;
  ss << in.rdbuf();
  // Streaming an empty file sets the fail bit on ss, not on in, so an empty file still counts as
  // loaded.
  if (in.bad()) return;
  loadFromText(ss.str());
  m_loaded = true;
}

void IniFile::loadFromText(std::string_view text) {
  m_lines.clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? npos : nl - pos);
    // Stepping past the newline means a final line break adds no empty line, and a last line
    // without one is still read.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    Line line;
    line.raw = std::string(raw);
    std::string_view t = trimText(raw);
    if (t.empty() || t.front() == ';' || t.front() == '#') {
      line.kind = Line::Kind::Other;
    } else if (t.front() == '[') {
      size_t close = t.find(']');
      line.kind = Line::Kind::Section;
      // For "[Main]" the bracket is at 5, so 4 characters are taken from index 1. Without a
      // closing bracket the rest of the line is the name.
      line.name =
          std::string(trimText(t.substr(1, close == std::string_view::npos ? npos : close - 1)));
    } else if (size_t eq = t.find('='); eq != std::string_view::npos) {
      // The split is at the first equals sign: "a=b=c" gives key "a" and value "b=c". A line with
      // no equals sign keeps the default kind Other.
      line.kind = Line::Kind::Entry;
      line.name = std::string(trimText(t.substr(0, eq)));
      line.value = unquote(t.substr(eq + 1));
    }
    m_lines.push_back(std::move(line));
  }
}

size_t IniFile::findSection(std::string_view section) const {
  for (size_t i = 0; i < m_lines.size(); ++i)
    if (m_lines[i].kind == Line::Kind::Section && equalsNoCase(m_lines[i].name, section)) return i;
  return npos;
}

size_t IniFile::findEntry(std::string_view section, std::string_view key) const {
  // Like the profile functions: the first matching section, the first matching key in it.
  size_t s = findSection(section);
  // Needed before the loop: npos + 1 wraps to 0, and the scan would then match entries standing
  // above the first section.
  if (s == npos) return npos;
  for (size_t i = s + 1; i < m_lines.size(); ++i) {
    const Line &l = m_lines[i];
    // Stopping at the next header also means that a later section of the same name is not
    // searched.
    if (l.kind == Line::Kind::Section) break;
    if (l.kind == Line::Kind::Entry && equalsNoCase(l.name, key)) return i;
  }
  return npos;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
  return findEntry(section, key) != npos;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  size_t i = findEntry(section, key);
  return i == npos ? std::string(def) : m_lines[i].value;
}

int IniFile::readInteger(std::string_view section, std::string_view key, int def) const {
  size_t i = findEntry(section, key);
  if (i == npos) return def;
  // Text that is present but not a valid int falls back to def, just like a missing key.
  return parseStrictInt(m_lines[i].value).value_or(def);
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
  Line entry;
  entry.kind = Line::Kind::Entry;
  entry.name = std::string(key);
  entry.value = std::string(value);
  entry.raw = entry.name + "=" + entry.value;

  if (size_t i = findEntry(section, key); i != npos) {
    entry.name = m_lines[i].name;  // keep the spelling already in the file
    // The raw text is rebuilt with the new value, so any blanks around the equals sign or quotes
    // in the old line are dropped.
    entry.raw = entry.name + "=" + entry.value;
    m_lines[i] = std::move(entry);
  } else if (size_t s = findSection(section); s != npos) {
    // after the last entry of the section, before trailing blank lines and comments
    size_t at = s + 1;
    // With the header at 3, entries at 4 and 6 and a blank line at 7, at ends as 7 and the new key
    // lands before the blank. A section without entries gets it right under its header.
    for (size_t j = s + 1; j < m_lines.size() && m_lines[j].kind != Line::Kind::Section; ++j)
      if (m_lines[j].kind == Line::Kind::Entry) at = j + 1;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  } else {
    Line head;
    head.kind = Line::Kind::Section;
    head.name = std::string(section);
    head.raw = "[" + head.name + "]";
    m_lines.push_back(std::move(head));
    m_lines.push_back(std::move(entry));
  }
  return save();
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, int value) {
  return writeString(section, key, std::to_string(value));
}

std::string IniFile::toText() const {
  std::string out;
  for (const Line &l : m_lines) {
    out += l.raw;
    // Every line gets CRLF, so a file read with bare LF endings is converted on the first save,
    // and a skipped byte-order mark is not written back.
    out += "\r\n";
  }
  return out;
}

bool IniFile::save() const {
  // An object that was not given a path can be changed in memory, but its writes report false.
  if (m_path.empty()) return false;
  // Write beside the file and rename over it, so a crash never leaves half a file.
  std::string tmp = m_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::string text = toText();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing brings buffered write errors, such as a full disk, into the stream state before the
    // rename replaces the old file.
    out.flush();
    if (!out) {
      out.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  // The block above has closed the stream by now. Rename replaces an existing target, and if it
  // fails the old file stays and the temporary one is removed.
  if (std::rename(tmp.c_str(), m_path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace morvane
