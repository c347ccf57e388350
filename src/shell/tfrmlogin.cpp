/*
 * Shows the two login dialogs: TfrmLogin for the server login and TfrmRelogin for a change of user
 * checked by a local function. TfrmLogin fills its fields on the first show, passes them to
 * LoginLogic and closes only on success; a failure leaves it open with one message box. It has no
 * window frame, so it paints its own background and moves itself by mouse. Both dialogs report
 * their result through QDialog's accept and reject.
 */
#include "shell/tfrmlogin.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include "media/ui/cjkfont.h"
#include "widgets/msgbox.h"
#include "widgets/theme.h"

namespace morvane {
namespace {

constexpr int kLoginW = 519;
constexpr int kLoginH = 295;
constexpr int kBannerW = 200;

// The parent owns the label. Its transparent background lets the painted gradient of TfrmLogin
// show through.
QLabel *fieldLabel(const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setStyleSheet(QStringLiteral("color: #9fb4cc; background: transparent;"));
  return l;
}

void defaultBox(QWidget *parent, const QString &text) {
  msgOk(parent, appTitle(), text);
}

}  // namespace

TfrmLogin::TfrmLogin(LoginLogic logic, QWidget *parent)
    : QDialog(parent), m_logic(std::move(logic)) {
  setObjectName(QStringLiteral("TfrmLogin"));
  setWindowTitle(appTitle());
  // Without a frame there is no title bar to drag, which is why the mouse handlers below move the
  // window. The fixed size lets paintEvent work with fixed positions.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(kLoginW, kLoginH);
  // Failure texts go through this function object; Login shows no box when it is empty.
  m_box = [this](const QString &t) { defaultBox(this, t); };

  // Creation order is also the tab order: name, password, server, port, then the buttons. The
  // starting name and port last only until loadValues replaces them on the first show.
  Edit1 = new QLineEdit(QStringLiteral("888888"), this);
  Edit2 = new QLineEdit(this);
  Edit2->setEchoMode(QLineEdit::Password);
  Edit3 = new QLineEdit(this);
  RzNumericEdit1 = new QSpinBox(this);
  // The same bounds as LoginLogic::login accepts, so a port from this field is not turned down
  // there.
  RzNumericEdit1->setRange(0, 65535);
  RzNumericEdit1->setValue(16688);
  RzNumericEdit1->setButtonSymbols(QAbstractSpinBox::NoButtons);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit3->setObjectName(QStringLiteral("Edit3"));
  RzNumericEdit1->setObjectName(QStringLiteral("RzNumericEdit1"));
  Edit1->addAction(uiIcon(QStringLiteral("user")), QLineEdit::LeadingPosition);
  Edit2->addAction(uiIcon(QStringLiteral("lock")), QLineEdit::LeadingPosition);
  Edit3->addAction(uiIcon(QStringLiteral("host")), QLineEdit::LeadingPosition);

  Image2 = new QPushButton(QStringLiteral("登  录"), this);
  Image3 = new QPushButton(QStringLiteral("取  消"), this);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image3->setObjectName(QStringLiteral("Image3"));
  Image2->setProperty("accent", true);
  for (QPushButton *b : {Image2, Image3}) {
    // With auto-default on, Enter while Image3 has the focus would click it and reject the dialog.
    b->setAutoDefault(false);
    b->setMinimumSize(96, 30);
    b->setCursor(Qt::PointingHandCursor);
  }
  connect(Image2, &QPushButton::clicked, this, [this] { Login(); });
  connect(Image3, &QPushButton::clicked, this, &QDialog::reject);
  // Enter in a field reaches keyPressEvent below (the line edits pass it on).

  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(9);
  grid->addWidget(fieldLabel(QStringLiteral("用户名称"), this), 0, 0);
  // Name and password span columns 1 to 3; the server row splits the same width between the
  // stretching host field and the narrow port field.
  grid->addWidget(Edit1, 0, 1, 1, 3);
  grid->addWidget(fieldLabel(QStringLiteral("用户密码"), this), 1, 0);
  grid->addWidget(Edit2, 1, 1, 1, 3);
  grid->addWidget(fieldLabel(QStringLiteral("服务器"), this), 2, 0);
  grid->addWidget(Edit3, 2, 1);
  grid->addWidget(fieldLabel(QStringLiteral("端口"), this), 2, 2);
  grid->addWidget(RzNumericEdit1, 2, 3);
  grid->setColumnStretch(1, 1);
  RzNumericEdit1->setFixedWidth(62);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Image2);
  buttons->addSpacing(8);
  buttons->addWidget(Image3);

  auto *title = new QLabel(QStringLiteral("用户登录"), this);
  title->setStyleSheet(QStringLiteral(
      "color: #e6edf5; font-size: 13pt; font-weight: bold; background: transparent;"));
  auto *form = new QVBoxLayout;
  // The left margin clears the painted banner: 200 + 26 = 226, which leaves 519 - 226 - 26 = 267
  // pixels for the form.
  form->setContentsMargins(kBannerW + 26, 34, 26, 26);
  form->addWidget(title);
  form->addSpacing(14);
  form->addLayout(grid);
  form->addStretch();
  form->addLayout(buttons);
  setLayout(form);
}

// The password field is left alone, as no saved password is read here. setValue clamps to the
// range of the spin box, so a saved port of 70000 would show as 65535.
void TfrmLogin::loadValues() {
  const ClientLoginIni v = m_logic.initialValues();
  Edit1->setText(QString::fromStdString(v.name));
  Edit3->setText(QString::fromStdString(v.serverip));
  RzNumericEdit1->setValue(v.serverport);
}

void TfrmLogin::showEvent(QShowEvent *event) {
  // Only the first show loads and centres; a later one keeps what was typed and where the window
  // was moved.
  if (!m_loaded) {
    m_loaded = true;
    loadValues();
    // The available area leaves out task bars. With 1920 x 1040 at the origin, the centre (959,
    // 519) less (259, 147) puts the window at (700, 372).
    if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
      move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    Edit2->setFocus();
  }
  QDialog::showEvent(event);
}

bool TfrmLogin::Login() {
  // The exchange blocks; keep a second Enter from starting another one meanwhile.
  setEnabled(false);
  // Only the host is trimmed; spaces in the name and password are passed on as typed. The call
  // blocks the UI thread until the exchange ends.
  const bool ok = m_logic.login(Edit1->text().toStdString(), Edit2->text().toStdString(),
                                Edit3->text().trimmed().toStdString(), RzNumericEdit1->value());
  // Must come before the focus call below, as a disabled widget cannot take the keyboard focus.
  setEnabled(true);
  if (ok) {
    accept();
    return true;
  }
  // One box that says what failed; then the password is ready to be typed again.
  const std::string &why = m_logic.failureText();
  if (m_box)
    m_box(why.empty() ? QStringLiteral("登录失败，检查用户名称及密码。") : QString::fromStdString(why));
  Edit2->setFocus();
  Edit2->selectAll();
  return false;
}

void TfrmLogin::keyPressEvent(QKeyEvent *event) {
  // Return is the main key and Enter the one on the number pad. Returning here keeps QDialog from
  // handling them as well; other keys go on to it, so Escape still rejects.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Login();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmLogin::mousePressEvent(QMouseEvent *event) {
  // Borderless: the background moves the window.
  if (event->button() == Qt::LeftButton) m_dragFrom = event->globalPosition().toPoint() - pos();
  QDialog::mousePressEvent(event);
}

void TfrmLogin::mouseMoveEvent(QMouseEvent *event) {
  // Move events name no single button, so the held ones are tested through buttons().
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - m_dragFrom);
  QDialog::mouseMoveEvent(event);
}

// Paints from back to front, so the order matters: form gradient, banner, grid, glow, logo and
// texts, then the frame and divider over their edges. The child widgets draw themselves on top
// afterwards.
void TfrmLogin::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // form side
  QLinearGradient bg(0, 0, 0, height());
  bg.setColorAt(0, QColor(0x1f, 0x26, 0x30));
  bg.setColorAt(1, QColor(0x14, 0x18, 0x1f));
  p.fillRect(rect(), bg);
  // banner: deep blue with a faint grid, as on a monitoring wall
  const QRect banner(0, 0, kBannerW, height());
  QLinearGradient bl(0, 0, kBannerW, height());
  bl.setColorAt(0, QColor(0x1b, 0x5d, 0x9c));
  bl.setColorAt(1, QColor(0x0d, 0x24, 0x42));
  p.fillRect(banner, bl);
  p.setPen(QColor(255, 255, 255, 18));
  for (int x = 0; x < kBannerW; x += 20) p.drawLine(x, 0, x, height());
  for (int y = 0; y < height(); y += 20) p.drawLine(0, y, kBannerW, y);
  // The glow fades to nothing 120 pixels from (100, 110). That is wider than the banner's half of
  // 100, so filling only the banner rectangle cuts it off at the edge.
  QRadialGradient glow(QPointF(kBannerW / 2.0, 110), 120);
  glow.setColorAt(0, QColor(0x4f, 0xb6, 0xff, 90));
  glow.setColorAt(1, QColor(0x4f, 0xb6, 0xff, 0));
  p.fillRect(banner, glow);
  const QPixmap logo = uiPixmap(QStringLiteral("logo"), 64, devicePixelRatioF());
  // Centres the 64-pixel logo: 200 / 2 - 32 = 68 on the left, 68 on the right.
  p.drawPixmap(kBannerW / 2 - 32, 58, logo);
  p.setPen(QColor(0xf2, 0xf6, 0xfa));
  p.setFont(cjkFont(QStringLiteral("微软雅黑"), 15));
  p.drawText(QRect(0, 136, kBannerW, 30), Qt::AlignCenter, QStringLiteral("中心客户端"));
  p.setPen(QColor(0xa8, 0xc8, 0xe8));
  p.setFont(cjkFont(QStringLiteral("微软雅黑"), 9));
  p.drawText(QRect(0, 168, kBannerW, 20), Qt::AlignCenter, QStringLiteral("视频监控平台"));
  p.setPen(QColor(0x7d, 0x9c, 0xbd));
  p.setFont(cjkFont(QString(), 8));
  p.drawText(QRect(0, height() - 30, kBannerW, 20), Qt::AlignCenter, QStringLiteral("Morvane"));
  // frame and the divider
  p.setPen(QColor(0x33, 0x3c, 0x48));
  // drawRect puts its right and bottom lines one pixel past the rectangle's size, so it is shrunk
  // by one to stay inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.fillRect(QRect(kBannerW, 0, 2, height()), QColor(0x3f, 0xa9, 0xf5));
}

// ---- TfrmRelogin ----------------------------------------------------------------------------

TfrmRelogin::TfrmRelogin(LocalLogin localLogin, QWidget *parent)
    : QDialog(parent), m_localLogin(std::move(localLogin)) {
  setObjectName(QStringLiteral("TfrmRelogin"));
  setWindowTitle(QStringLiteral("换身份登录"));
  setFixedSize(375, 192);
  m_box = [this](const QString &t) { defaultBox(this, t); };
  Edit1 = new QLineEdit(QStringLiteral("888888"), this);
  Edit2 = new QLineEdit(this);
  Edit2->setEchoMode(QLineEdit::Password);
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  // Here Enter works through QDialog's default button; TfrmLogin handles the key itself.
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, [this] { confirm(); });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  auto *grid = new QGridLayout;
  grid->addWidget(fieldLabel(QStringLiteral("用户名称"), this), 0, 0);
  grid->addWidget(Edit1, 0, 1);
  grid->addWidget(fieldLabel(QStringLiteral("用户密码"), this), 1, 0);
  grid->addWidget(Edit2, 1, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(28, 24, 28, 18);
  v->addLayout(grid);
  v->addStretch();
  v->addLayout(buttons);
}

bool TfrmRelogin::confirm() {
  // Without a check function every attempt fails. After a failure the dialog stays open and both
  // fields keep their text.
  if (m_localLogin && m_localLogin(Edit1->text().toStdString(), Edit2->text().toStdString())) {
    accept();
    return true;
  }
  if (m_box) m_box(QStringLiteral("验证失败，检查用户名称及密码。"));
  return false;
}

// The name as typed, untrimmed. It can still be read after accept(), which hides the dialog but
// keeps its fields.
QString TfrmRelogin::enteredName() const {
  return Edit1->text();
}

}  // namespace morvane
