#pragma once
// What the playback side runs for the whole session, made after the login with the main
// window: the download manager (its task engine on the connection workers and its window,
// hidden until shown) and the references the playback page needs (application object,
// device model, connection pool). Stopped by the application's shutdown sequence before the
// network goes. UI thread.

#include <string>

namespace morvane {

class tApp;
class tDeviceMan;
class TIOClientMem;
class DownloadEngine;
class TfrmJQDownLoad;
class tVideoPanel;

struct PlaybackServices {
  tApp *app = nullptr;
  tDeviceMan *model = nullptr;
  TIOClientMem *pool = nullptr;
  DownloadEngine *downloads = nullptr;
  TfrmJQDownLoad *downloadWindow = nullptr;
};

// Makes the download manager; registers its stop with the application's shutdown steps.
void startPlaybackServices(tApp &app, tDeviceMan &model, TIOClientMem &pool);
// The running services; every field null before the start and after the stop.
const PlaybackServices &playbackServices();
// The playback page's grid while the page exists (null before it is made and after it goes):
// the performance line follows it while it is on show.
tVideoPanel *playbackGrid();
void setPlaybackGrid(tVideoPanel *grid);
// The tool menu's "打开下载列表" and the playback window's ShowDownloadListForm.
void showDownloadList();

}  // namespace morvane
