#pragma once
// Where every module sends its log lines. The application object installs itself as the sink
// when it is created and removes itself before its log writer goes; with no sink installed the
// lines are dropped. Texts are UTF-8; the log writer converts them for the file.
// All functions may be called from any thread and never block on the file.

#include <string_view>

namespace morvane {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // show=false: the file only. show=true: the file with a time prefix and the message list.
  virtual void AddLogText(std::string_view text, bool show) = 0;
  // show=true: the message list only, nothing written to the file.
  virtual void AddLogText1(std::string_view text, bool show) = 0;
  // The system message `code` and, when errcode >= 0, its error code.
  virtual void AddLog(int code, int errcode) = 0;
};

// Installs `sink` (not owned); nullptr removes it. The caller keeps it alive until removed.
void installLogSink(LogSink *sink);

void AddLogText(std::string_view text, bool show = false);
void AddLogText1(std::string_view text, bool show = false);
void AddLog(int code, int errcode = -1);

}  // namespace morvane
