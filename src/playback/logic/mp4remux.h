#pragma once
// One MP4 out of the download pieces of a range: the pieces' streams copied as they are (no
// re-encoding) by libavformat in this process, their timestamps laid end to end so the result
// plays without a gap. Raw H.264 pieces give a video-only MP4; TS pieces keep their AAC sound.
// Any thread; blocking (file I/O).

#include <string>
#include <vector>

namespace morvane {

// `inputs` in play order, all of one kind (".TS" or raw H.264). False with `err` set when an
// input cannot be read or the output cannot be written (a partial output is removed).
bool remuxToMp4(const std::vector<std::string> &inputs, const std::string &output, std::string *err);

// The download manager's conversion check: "" when the file may be converted, else the message
// to show ("未找到该文件", "文件大小超过50MB，请重新选择时间段下载").
std::string mp4ConvertRefusal(const std::string &path);

}  // namespace morvane
