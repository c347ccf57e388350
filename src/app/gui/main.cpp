// The desktop client: single instance, login, main window, message loop, ordered shutdown.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>

#include "core/app.h"
#include "core/instancelock.h"
#include "model/platformlogin.h"
#include "shell/clientservices.h"
#include "shell/logic/loginlogic.h"
#include "live/logic/devtree.h"
#include "map/ui/mappage.h"
#include "playback/playbackservices.h"
#include "widgets/msgbox.h"
#include "shell/testhooks.h"
#include "shell/tfrmlogin.h"
#include "shell/tfrmmainform.h"
#include "widgets/theme.h"
#include "shell/uistats.h"
#include "shell/uiprobe.h"

using namespace morvane;

namespace {

// After the tree has loaded: layout, stream type, cameras and the timed close of the hooks.
void applyAfterLoad(TfrmMainform &main, const UiHooks &hooks) {
  LivePage &live = *main.livePage();
  if (hooks.layout > 0) live.chooseLayout(hooks.layout);  // a test hook: not limited by ndiv
  if (hooks.stream >= 0) live.setStreamType(hooks.stream);
  std::vector<std::string> missing;
  for (DevTreeItem *item : hookCameras(live.devTree(), hooks, &missing))
    if (live.videoPrivew()) live.videoPrivew()->DVStartPreview(item->node, -1);
  for (const std::string &id : missing)
    std::fprintf(stderr, "morvane: MORVANE_OPEN: no camera %s in the device tree\n", id.c_str());
  if (hooks.playOpen)
    if (auto *play = main.findChild<QToolButton *>(QStringLiteral("imgNatPlay"))) play->click();
  if (!hooks.page.empty() && !main.openPage(hooks.page))
    std::fprintf(stderr, "morvane: MORVANE_PAGE: no page %s\n", hooks.page.c_str());
  applyMapHooks(&main, hooks.map, hooks.mapPopup);
  if (hooks.quitAfterSeconds > 0)
    QTimer::singleShot(hooks.quitAfterSeconds * 1000, &main, [&main] {
      if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
      main.close();
    });
  if (!hooks.openParams.empty()) {
    UiHooks one;
    one.openIds = {hooks.openParams};
    const auto items = hookCameras(live.devTree(), one, &missing);
    if (items.empty())
      std::fprintf(stderr, "morvane: MORVANE_OPEN_PARAMS: no camera %s\n", hooks.openParams.c_str());
    else  // after this step: the dialog is modal
      QTimer::singleShot(0, &live, [&live, item = items.front()] { live.openParams(item); });
  }
}

// Qt's own dialogs (file dialogs, message-box buttons) in the operator's language: the system
// locale's qtbase translation, Chinese when the system names none that Qt has.
void loadQtTranslations(QApplication &qapp) {
  auto *tr = new QTranslator(&qapp);
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (tr->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
      tr->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
               QStringLiteral("_"), dir))
    qapp.installTranslator(tr);
  else
    delete tr;
}

}  // namespace

int main(int argc, char **argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("morvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("中心客户端"));
  initUiResources();
  applyTheme(qapp);
  loadQtTranslations(qapp);

  InstanceLock lock("JQCLient");
  if (!lock.tryAcquire()) {
    msgOk(nullptr, QStringLiteral("提示"), QStringLiteral("程序已经运行"));
    return 0;
  }

  auto app = std::make_unique<tApp>();
  app->init();
  QtAppUi ui;
  app->setUi(&ui);

  std::vector<std::string> problems;
  const UiHooks hooks = readUiHooks([](const char *n) { return std::getenv(n); }, &problems);
  for (const std::string &p : problems) std::fprintf(stderr, "morvane: %s\n", p.c_str());

  int rc = 0;
  if (hooks.autologin) {
    // The saved login values and the password from the environment; no dialog.
    LoginLogic logic = LoginLogic::forApp(*app, LoginLogic::appPreLogin(*app));
    const ClientLoginIni v = logic.initialValues();
    if (!logic.login(v.name, hooks.password, v.serverip, v.serverport)) {
      std::fprintf(stderr, "morvane: automatic login to %s:%d as %s failed: %s\n",
                   v.serverip.c_str(), v.serverport, v.name.c_str(), logic.failureText().c_str());
      app->setUi(nullptr);
      return 1;
    }
  } else {
    TfrmLogin login(LoginLogic::forApp(*app, LoginLogic::appPreLogin(*app)));
    if (login.exec() != QDialog::Accepted) {
      app->setUi(nullptr);
      return 0;
    }
  }

  ClientServices services(*app);
  services.openStore();
  {
    TfrmMainform main(services.mainformDeps());
    services.attach(&main);
    // Without a window manager "maximised" means nothing: take the screen explicitly.
    if (QScreen *screen = QGuiApplication::primaryScreen())
      main.setGeometry(screen->availableGeometry());
    if (hooks.afterLoad()) main.setLoadedHook([&main, &hooks] { applyAfterLoad(main, hooks); });
    main.showMaximized();
    main.activateWindow();
    std::unique_ptr<UiStats> stats;
    if (hooks.statsSeconds > 0 && main.livePage()->videoPrivew())
      stats = std::make_unique<UiStats>(main.livePage()->videoPrivew()->VideoPanel(),
                                         hooks.statsSeconds);
    std::unique_ptr<UiProbe> probe;
    if (hooks.probe) {
      probe = std::make_unique<UiProbe>(*main.livePage());
      probe->listenForSignal();
    }
    if (stats)
      stats->follow([&main]() -> tVideoPanel * {
        tVideoPanel *p = playbackGrid();
        return p && p->isVisible() ? p : main.livePage()->videoPrivew()->VideoPanel();
      });
    rc = qapp.exec();
    probe.reset();
    stats.reset();
    // The shutdown sequence while the window still exists (its wait dialog shows the steps);
    // workers are joined before the window and the model go.
    services.stop();
    services.attach(nullptr);
  }
  app->setUi(nullptr);
  app.reset();
  return rc;
}
