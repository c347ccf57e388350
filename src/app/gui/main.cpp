// The desktop client: single instance, login, main window, message loop, ordered shutdown.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "core/app.h"
#include "core/instancelock.h"
#include "model/platformlogin.h"
#include "shell/clientservices.h"
#include "shell/logic/loginlogic.h"
#include "live/logic/devtree.h"
#include "widgets/msgbox.h"
#include "shell/testhooks.h"
#include "shell/tfrmlogin.h"
#include "shell/tfrmmainform.h"
#include "widgets/theme.h"
#include "shell/uistats.h"

using namespace morvane;

namespace {

// After the tree has loaded: layout, stream type, cameras and the timed close of the hooks.
void applyAfterLoad(TfrmMainform &main, const UiHooks &hooks) {
  LivePage &live = *main.livePage();
  if (hooks.layout > 0) live.chooseLayout(hooks.layout);  // a test hook: not limited by ndiv
  // Stream type 0 is a real choice, so only a negative value means the hook is unset; for the
  // layout, 0 already means unset.
  if (hooks.stream >= 0) live.setStreamType(hooks.stream);
  std::vector<std::string> missing;
  // Ids without a matching tree item are collected in missing, so an unknown camera costs one
  // message on stderr and the others still open.
  for (DevTreeItem *item : hookCameras(live.devTree(), hooks, &missing))
    if (live.videoPrivew()) live.videoPrivew()->DVStartPreview(item->node, -1);
  for (const std::string &id : missing)
    std::fprintf(stderr, "morvane: MORVANE_OPEN: no camera %s in the device tree\n", id.c_str());
  if (!hooks.page.empty() && !main.showPageByKey(hooks.page))
    std::fprintf(stderr, "morvane: MORVANE_PAGE: no page %s\n", hooks.page.c_str());
  // With main as the context object, Qt drops the callback if the window is destroyed first. The
  // window is closed rather than the process ended, so the ordered shutdown in main() still runs.
  if (hooks.quitAfterSeconds > 0)
    QTimer::singleShot(hooks.quitAfterSeconds * 1000, &main, [&main] { main.close(); });
}

}  // namespace

int main(int argc, char **argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("morvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("中心客户端"));
  initUiResources();
  applyTheme(qapp);

  // Declared before app, so on every return path the application object is gone before this lock
  // object is destroyed.
  InstanceLock lock("JQCLient");
  if (!lock.tryAcquire()) {
    msgOk(nullptr, QStringLiteral("提示"), QStringLiteral("程序已经运行"));
    return 0;
  }

  auto app = std::make_unique<tApp>();
  app->init();
  // Built after app and therefore destroyed before it. Each return below must call setUi(nullptr)
  // first, because the tApp destructor runs shutdown(), which would otherwise show its wait dialog
  // through a dead object.
  QtAppUi ui;
  app->setUi(&ui);

  std::vector<std::string> problems;
  const UiHooks hooks = readUiHooks([](const char *n) { return std::getenv(n); }, &problems);
  for (const std::string &p : problems) std::fprintf(stderr, "morvane: %s\n", p.c_str());

  int rc = 0;
  if (hooks.autologin) {
    // The saved login values and the password from the environment; no dialog.
    LoginLogic logic =
        LoginLogic::forApp(*app, [&](const std::string &ip, const std::string &port,
                                      const std::string &pass, const std::string &user) {
          // The text is a string_view with no promised terminator, so its length is passed to the
          // format explicitly.
          return platformLogin(*app, ip, port, pass, user, [](std::string_view text) {
            std::fprintf(stderr, "morvane: %.*s\n", static_cast<int>(text.size()), text.data());
          });
        });
    const ClientLoginIni v = logic.initialValues();
    // A failed automatic login exits with 1 so that a calling script can notice it; cancelling the
    // dialog in the other branch is a normal exit with 0.
    if (!logic.login(v.name, hooks.password, v.serverip, v.serverport)) {
      std::fprintf(stderr, "morvane: automatic login to %s:%d as %s failed\n", v.serverip.c_str(),
                   v.serverport, v.name.c_str());
      app->setUi(nullptr);
      return 1;
    }
  } else {
    TfrmLogin login(
        LoginLogic::forApp(*app, [&](const std::string &ip, const std::string &port,
                                      const std::string &pass, const std::string &user) {
          return platformLogin(*app, ip, port, pass, user, [](std::string_view text) {
            msgOk(QApplication::activeWindow(), appTitle(),
                  QString::fromUtf8(text.data(), static_cast<int>(text.size())));
          });
        }));
    if (login.exec() != QDialog::Accepted) {
      app->setUi(nullptr);
      return 0;
    }
  }

  // Declared outside the block below so that it outlives the main window, which is built from its
  // mainformDeps().
  ClientServices services(*app);
  services.openStore();
  {
    TfrmMainform main(services.mainformDeps());
    services.attach(&main);
    // Without a window manager "maximised" means nothing: take the screen explicitly.
    if (QScreen *screen = QGuiApplication::primaryScreen())
      main.setGeometry(screen->availableGeometry());
    // The hook keeps references to main and hooks and runs later, so both must stay alive while
    // the message loop runs.
    if (hooks.afterLoad()) main.setLoadedHook([&main, &hooks] { applyAfterLoad(main, hooks); });
    main.showMaximized();
    main.activateWindow();
    std::unique_ptr<UiStats> stats;
    if (hooks.statsSeconds > 0 && main.livePage()->videoPrivew())
      stats = std::make_unique<UiStats>(main.livePage()->videoPrivew()->VideoPanel(),
                                         hooks.statsSeconds);
    rc = qapp.exec();
    // The statistics object was given the preview's VideoPanel, so it has to go while the window
    // that owns the preview still exists.
    stats.reset();
    // The shutdown sequence while the window still exists (its wait dialog shows the steps);
    // workers are joined before the window and the model go.
    services.stop();
    // Detached only after stop(), which still needs the window, and before the closing brace
    // destroys it.
    services.attach(nullptr);
  }
  app->setUi(nullptr);
  app.reset();
  return rc;
}
