/*
 * Asks for the size of the wall: two spin boxes feed one check, which lets the dialog be confirmed
 * only while rows times columns stays within 128. rows() and cols() read the boxes live, so
 * nothing is stored or sent here and the values can still be read after accept or reject for as
 * long as the dialog exists.
 */
#include "tvwall/tfrmwallset.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace morvane {

TfrmWallSet::TfrmWallSet(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TfrmWallSet"));
  setWindowTitle(QStringLiteral("电视墙布局设置"));
  auto *form = new QFormLayout;
  // 1..16 each: the platform's wall holds at most 128 screens and the command carries bytes
  edRow = new QSpinBox(this);
  edRow->setObjectName(QStringLiteral("edRow"));
  edRow->setRange(1, 16);
  edRow->setValue(3);
  edCol = new QSpinBox(this);
  edCol->setObjectName(QStringLiteral("edCol"));
  edCol->setRange(1, 16);
  edCol->setValue(3);
  form->addRow(QStringLiteral("行数"), edRow);
  form->addRow(QStringLiteral("列数"), edCol);
  btOk = new QPushButton(QStringLiteral("确认"), this);
  btOk->setObjectName(QStringLiteral("btOk"));
  btCancel = new QPushButton(QStringLiteral("取消"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btOk->setDefault(true);
  auto *note = new QLabel(this);
  note->setObjectName(QStringLiteral("lbNote"));
  note->setStyleSheet(QStringLiteral("color: #e0a040;"));
  // The box ranges alone are not enough, since 16 x 16 would give 256. 16 x 8 = 128 still passes;
  // 16 x 9 = 144 shows the note and disables the button.
  auto check = [this, note] {
    const bool ok = rows() * cols() <= 128;
    note->setText(ok ? QString() : QStringLiteral("屏幕总数不能超过128"));
    btOk->setEnabled(ok);
  };
  // valueChanged fires on changes only, so the check does not run for the starting 3 x 3, where an
  // empty note and an enabled button are already right.
  connect(edRow, qOverload<int>(&QSpinBox::valueChanged), this, check);
  connect(edCol, qOverload<int>(&QSpinBox::valueChanged), this, check);
  connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOk);
  buttons->addWidget(btCancel);
  auto *v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addWidget(note);
  v->addLayout(buttons);
}

int TfrmWallSet::rows() const { return edRow->value(); }
int TfrmWallSet::cols() const { return edCol->value(); }

}  // namespace morvane
