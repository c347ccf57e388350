/*
 * Quiets FFmpeg's process-wide log on the first call; later calls change nothing.
 */
#include "media/ffmpegutil.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace morvane::ff {

void quietFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace morvane::ff
