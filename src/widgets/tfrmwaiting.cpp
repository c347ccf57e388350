/*
 * Shows a single wait window and takes it down on request, on cancel or when the timer ends it.
 * WaitingService leaves the decisions to m_timer: show() passes it the request, then brings the
 * window and the 10 ms QTimer in line with it. hide(), cancel() and tick() forward to the timer
 * and call afterClose() when it returns true, which removes the window unless the timer is open
 * again.
 */
#include "widgets/tfrmwaiting.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace morvane {

TfrmWaiting::TfrmWaiting(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TfrmWaiting"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(395, 137);
  setAttribute(Qt::WA_StyledBackground, false);
  Label1 = new QLabel(QString::fromUtf8(WaitTimer::kDefaultText), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setWordWrap(true);
  Label1->setStyleSheet(
      QStringLiteral("color: #e6edf5; font-size: 10.5pt; background: transparent;"));
  btCancall = new QPushButton(QStringLiteral("取消"), this);
  btCancall->setObjectName(QStringLiteral("btCancall"));
  btCancall->setFixedWidth(88);
  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(18, 22, 18, 16);
  v->addWidget(Label1, 1);
  auto *h = new QHBoxLayout;
  h->addStretch();
  h->addWidget(btCancall);
  h->addStretch();
  v->addLayout(h);
}

void TfrmWaiting::setText(const QString &text) {
  Label1->setText(text);
}
QString TfrmWaiting::text() const {
  return Label1->text();
}

void TfrmWaiting::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(0x2a, 0x4a, 0x6e));
  g.setColorAt(1, QColor(0x12, 0x1c, 0x2a));
  p.fillRect(rect(), g);
  // a thin busy bar along the top edge and a frame
  p.fillRect(QRect(0, 0, width(), 3), QColor(0x3f, 0xa9, 0xf5));
  p.setPen(QColor(0x3a, 0x55, 0x75));
  // The one-pixel pen draws the right and bottom edges one pixel outside the given rectangle; at
  // 395 wide the last visible column is 394.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

WaitingService::WaitingService(WaitTimer::Clock clock) : m_timer(std::move(clock)) {}

// Neither object has a parent, so they are deleted here. m_window is a QPointer and is null if the
// window has already gone.
WaitingService::~WaitingService() {
  delete m_tick;
  delete m_window.data();
}

void WaitingService::show(const QString &text, std::function<void()> onClose, int seconds) {
  const bool opened = m_timer.show(text.toStdString(), std::move(onClose), seconds);
  if (!m_window) {
    m_window = new TfrmWaiting;
    QObject::connect(m_window->btCancall, &QPushButton::clicked, m_window, [this] { cancel(); });
  }
  // The text comes from the timer, not from the argument, because the timer decides what an empty
  // text means.
  m_window->setText(QString::fromStdString(m_timer.text()));
  // An update of a visible window leaves its place and stacking alone.
  if (opened || !m_window->isVisible()) {
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
      const QRect a = screen->availableGeometry();
      // On a 1920x1080 area at the origin the centre is (959, 539); less 197 and 68 the window
      // lands at (762, 471).
      m_window->move(a.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
    m_window->show();
    m_window->raise();
  }
  if (!m_tick) {
    m_tick = new QTimer;
    m_tick->setInterval(10);
    QObject::connect(m_tick, &QTimer::timeout, [this] { tick(); });
  }
  m_tick->start();
}

void WaitingService::hide() {
  if (m_timer.hide()) afterClose();
}

void WaitingService::cancel() {
  if (m_timer.cancel()) afterClose();
}

void WaitingService::tick() {
  if (m_timer.tick()) afterClose();
}

void WaitingService::afterClose() {
  // The callback may have opened the dialog again: then the window stays with its new text.
  if (m_timer.isOpen()) {
    if (m_window) m_window->setText(QString::fromStdString(m_timer.text()));
    return;
  }
  if (m_tick) m_tick->stop();
  if (m_window) {
    m_window->hide();
    m_window->deleteLater();  // may be inside the cancel button's own signal
    // Cleared at once, so a show() before the deferred deletion builds a new window.
    m_window = nullptr;
  }
}

}  // namespace morvane
