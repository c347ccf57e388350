/*
 * Lays out one line edit above an OK and a cancel button, which end the dialog as accepted or
 * rejected. The members are public, so the opener can adjust the edit and read its text
 * afterwards.
 */
#include "widgets/tfrmtext.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvane {

Tfrmtext::Tfrmtext(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Tfrmtext"));
  setWindowTitle(QStringLiteral("请输入地图名称"));
  setMinimumWidth(320);
  Edit1 = new QLineEdit(this);
  Edit1->setMaxLength(50);
  btOk = new QPushButton(QStringLiteral("确定"), this);
  btCancel = new QPushButton(QStringLiteral("取消"), this);
  // Enter in the edit presses this button.
  btOk->setDefault(true);
  connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOk);
  buttons->addWidget(btCancel);
  auto *v = new QVBoxLayout(this);
  v->addWidget(Edit1);
  v->addLayout(buttons);
}

}  // namespace morvane
