#pragma once
// "系统设置": the client settings dialog behind the tool menu's item of that name. It edits its
// own copy of the application's settings row (logic/sysset.h); "应用" stores the row through the
// client database, updates the application's copy and the "启动时恢复上次画面" switch of
// "Client.ini", and leaves the dialog open. Closing applies nothing. UI thread only.

#include <QDialog>
#include <array>
#include <functional>
#include <memory>

#include "core/app.h"
#include "devconfig/logic/sysset.h"

class QCheckBox;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

namespace morvane {

struct SysSetDeps {
  tApp *app = nullptr;       // fclientinfo and the run directory; required
  tClientDb *db = nullptr;   // where "应用" stores the row (null: the row is not stored)
  // The folder chooser of "....": the chosen folder, or empty when cancelled. Empty function:
  // the desktop's folder dialog.
  std::function<QString(QWidget *parent, const QString &start)> chooseFolder;
  // Shows a refusal of "应用" (empty function: a message box).
  std::function<void(QWidget *parent, const QString &text)> showError;
};

class TfrmSysSet : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSysSet(SysSetDeps deps, QWidget *parent = nullptr);
  ~TfrmSysSet() override;

  // "应用": true when the settings were stored (false: the refusal was shown, nothing changed).
  bool apply();
  const SysSetLogic &logic() const { return *m_logic; }

 private:
  void build();
  void fill();
  SysSetForm typed() const;
  void chooseCapDir();

  SysSetDeps m_deps;
  std::unique_ptr<SysSetLogic> m_logic;
  QTreeWidget *tvSys = nullptr;
  QStackedWidget *pcSys = nullptr;
  QWidget *tsSys = nullptr;
  QLineEdit *edCapDir = nullptr;
  std::array<QLineEdit *, kSysSetNumbers> m_numbers{};
  QCheckBox *cbbSoundAlarm = nullptr;
  QCheckBox *cbRestoreView = nullptr;
};

// Opens the dialog modally over `parent` after the right check of "系统设置" (the refusal is
// the rights' own message). False when the right is missing.
bool openSysSet(const SysSetDeps &deps, QWidget *parent);

}  // namespace morvane
