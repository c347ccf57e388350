// The desktop client: single instance, login, main window, message loop, ordered shutdown.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include "core/app.h"
#include "core/instancelock.h"
#include "model/platformlogin.h"
#include "ui/clientservices.h"
#include "ui/loginlogic.h"
#include "ui/msgbox.h"
#include "ui/tfrmlogin.h"
#include "ui/tfrmmainform.h"
#include "ui/theme.h"

using namespace morvane;

int main(int argc, char **argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("morvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("中心客户端"));
  initUiResources();
  applyTheme(qapp);

  InstanceLock lock("JQCLient");
  if (!lock.tryAcquire()) {
    msgOk(nullptr, QStringLiteral("提示"), QStringLiteral("程序已经运行"));
    return 0;
  }

  auto app = std::make_unique<tApp>();
  app->init();
  tQtAppUi ui;
  app->setUi(&ui);

  int rc = 0;
  {
    TfrmLogin login(
        tLoginLogic::forApp(*app, [&](const std::string &ip, const std::string &port,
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

  tClientServices services(*app);
  services.openStore();
  {
    TfrmMainform main(services.mainformDeps());
    services.attach(&main);
    // Without a window manager "maximised" means nothing: take the screen explicitly.
    if (QScreen *screen = QGuiApplication::primaryScreen())
      main.setGeometry(screen->availableGeometry());
    main.showMaximized();
    main.activateWindow();
    rc = qapp.exec();
    // The shutdown sequence while the window still exists (its wait dialog shows the steps);
    // workers are joined before the window and the model go.
    services.stop();
    services.attach(nullptr);
  }
  app->setUi(nullptr);
  app.reset();
  return rc;
}
