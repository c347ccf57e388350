// `search`: the recordings of one camera over a range, as the playback window lists them
// (index points fetched where the list needs them), one line per file or JSON.
//
//   search CAMERA-ID --from "YYYY-MM-DD HH:MM:SS" --to "YYYY-MM-DD HH:MM:SS" [--json]

#include <cstdio>
#include <string>

#include "core/textutil.h"
#include "core/gbk.h"
#include "recsearch.h"

namespace morvane::cli {
namespace {

std::string jsonText(const std::string &s) { return jsonQuoted(s); }

int runSearch(Session &s) {
  const auto &a = s.options().args;
  std::string camera, from, to;
  bool json = false;
  // Options may stand in any order around the camera id. The value after --from or --to is
  // consumed by the ++i, so it is not taken for the camera.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--from" && i + 1 < a.size()) {
      from = a[++i];
    } else if (a[i] == "--to" && i + 1 < a.size()) {
      to = a[++i];
    } else if (a[i] == "--json") {
      json = true;
    } else if (camera.empty() && !a[i].empty() && a[i][0] != '-') {
      camera = a[i];
    } else {
      // Reached by an unknown option, a second positional word, or --from or --to as the last word
      // with no value. Clearing the camera makes the check below print the usage.
      camera.clear();
      break;
    }
  }
  double bt = 0, et = 0;
  // Both times have to parse before they are compared; the strict comparison also refuses an empty
  // range, where begin and end are equal.
  if (camera.empty() || !parseCliTime(from, bt) || !parseCliTime(to, et) || !(bt < et)) {
    std::fprintf(stderr, "usage: search CAMERA-ID --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\" [--json]\n");
    return kExitUsage;
  }
  std::vector<FoundFile> files;
  const int rc = findRecordings(s, camera, bt, et, files);
  // Only a usage error ends here. After a timeout the rows that did arrive are still printed, and
  // the exit code at the end tells the caller the list may be incomplete.
  if (rc == kExitUsage) return rc;
  for (const FoundFile &f : files) {
    const RecordingRow &r = f.row;
    if (json) {
      std::string segs = "[";
      // The comma goes before each pair except the first, so one segment gives [["begin","end"]]
      // and none gives [].
      for (size_t i = 0; i < f.segments.size(); ++i)
        segs += std::string(i ? "," : "") + "[" + jsonText(rowTime(f.segments[i].begin)) + "," +
                jsonText(rowTime(f.segments[i].end)) + "]";
      segs += "]";
      // Each file is a JSON object on its own line, not an element of one array, and the "found"
      // line that follows is plain text in both modes.
      std::printf("{\"camera\":%s,\"source\":\"%s\",\"begin\":%s,\"end\":%s,\"file\":%s,\"size_mb\":%lld,"
                  "\"frames\":%d,\"segments\":%s}\n",
                  jsonText(r.camera).c_str(), r.device ? "device" : "platform", jsonText(rowTime(r.begin)).c_str(),
                  jsonText(rowTime(r.end)).c_str(), jsonText(r.fileName).c_str(), static_cast<long long>(r.sizeMb),
                  r.frames, segs.c_str());
    } else {
      std::printf("%s\t%s\t%s\t%s\t%lld\t%d\n", r.camera.c_str(), rowTime(r.begin).c_str(), rowTime(r.end).c_str(),
                  r.fileName.c_str(), static_cast<long long>(r.sizeMb), r.frames);
    }
  }
  std::printf("found %zu recordings\n", files.size());
  std::fflush(stdout);
  return rc;
}

}  // namespace

MORVANE_CLI_COMMAND(kSearch, "search",
                    "search CAMERA-ID --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\" [--json]",
                    &runSearch, true);

}  // namespace morvane::cli
