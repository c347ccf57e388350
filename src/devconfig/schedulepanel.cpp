/*
 * Edits one day of a week schedule directly in an array the caller owns. Control signals go to
 * edit(), which writes a single field through a WeekSchedule built over that array, while
 * showDay() copies the other way, from the array to the controls. The m_filling flag keeps these
 * two directions from feeding each other. The buttons work on the selected day and then refresh
 * the rows. Until setWeek() supplies an array the panel is disabled and edits are ignored.
 */
#include "devconfig/schedulepanel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "devconfig/logic/schedule.h"

namespace morvane {

namespace {

// Hours are created with a maximum of 24 rather than 23, so that 24:00 can be entered as the end
// of a day.
QSpinBox *spin(QWidget *parent, int max) {
  auto *s = new QSpinBox(parent);
  s->setRange(0, max);
  s->setFixedWidth(46);
  s->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  return s;
}

}  // namespace

SchedulePanel::SchedulePanel(std::filesystem::path templateDir, QWidget *parent)
    : QWidget(parent), m_dir(std::move(templateDir)) {
  setObjectName(QStringLiteral("plTime"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(4);
  auto *h = new QHBoxLayout;
  outer->addLayout(h);
  auto *rows = new QGridLayout;
  rows->setHorizontalSpacing(2);
  rows->setVerticalSpacing(4);
  for (int s = 0; s < cnDaySlots; ++s) {
    m_enable[s] = new QCheckBox(QString::number(s + 1) + QStringLiteral(":"), this);
    m_bh[s] = spin(this, 24);
    m_bm[s] = spin(this, 59);
    m_eh[s] = spin(this, 24);
    m_em[s] = spin(this, 59);
    m_sub[s] = new QCheckBox(QStringLiteral("子码流"), this);
    int c = 0;
    rows->addWidget(m_enable[s], s, c++);
    rows->addWidget(m_bh[s], s, c++);
    rows->addWidget(new QLabel(QStringLiteral("时"), this), s, c++);
    rows->addWidget(m_bm[s], s, c++);
    rows->addWidget(new QLabel(QStringLiteral("分-----"), this), s, c++);
    rows->addWidget(m_eh[s], s, c++);
    rows->addWidget(new QLabel(QStringLiteral("时"), this), s, c++);
    rows->addWidget(m_em[s], s, c++);
    rows->addWidget(new QLabel(QStringLiteral("分"), this), s, c++);
    rows->addWidget(m_sub[s], s, c++);
    connect(m_enable[s], &QCheckBox::toggled, this, [this, s](bool on) { edit(s, 0, on); });
    connect(m_sub[s], &QCheckBox::toggled, this, [this, s](bool on) { edit(s, 5, on); });
    // The field numbers are the cases of edit(): 0 is the enable box, 1 to 4 are begin hour, begin
    // minute, end hour and end minute, and 5 is the sub-stream box. The order of this list must
    // match them.
    int f = 1;
    for (QSpinBox *b : {m_bh[s], m_bm[s], m_eh[s], m_em[s]}) {
      connect(b, &QSpinBox::valueChanged, this, [this, s, f](int v) { edit(s, f, v); });
      ++f;
    }
  }
  rows->setRowStretch(cnDaySlots, 1);
  h->addLayout(rows);
  auto *right = new QHBoxLayout;
  right->setSpacing(4);
  m_days = new QListWidget(this);
  m_days->setObjectName(QStringLiteral("lbWeek"));
  for (int d = 0; d < cnWeekDays; ++d) m_days->addItem(QString::fromUtf8(dayName(d)));
  m_days->setFixedWidth(76);
  m_days->setFixedHeight(7 * 22 + 8);
  // Row 0 is selected before the signal is connected, so showDay() does not run while the panel is
  // half built.
  m_days->setCurrentRow(0);
  connect(m_days, &QListWidget::currentRowChanged, this, [this] { showDay(); });
  h->addWidget(m_days, 0, Qt::AlignTop);
  // The wrapper gives the four buttons the same frame: nothing happens without a week, and the
  // rows are refreshed afterwards because the action may have rewritten the day. The actions read
  // m_week when clicked, so they follow a later setWeek().
  auto button = [&](const char *name, const char *text, std::function<void()> fn) {
    auto *b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumWidth(76);
    connect(b, &QPushButton::clicked, this, [this, fn] {
      if (!m_week) return;
      fn();
      showDay();
      if (changed) changed();
    });
    right->addWidget(b);
  };
  button("btWeekSame", "一周相同", [this] { WeekSchedule(m_week).copyDayToWeek(day()); });
  button("btClear", "清除", [this] { WeekSchedule(m_week).clearDay(day()); });
  button("btLoadTpl", "装载模板", [this] { WeekSchedule(m_week).loadTemplate(m_dir, day()); });
  button("btSaveTpl", "保存模板", [this] { WeekSchedule(m_week).saveTemplate(m_dir, day()); });
  right->addStretch(1);
  outer->addLayout(right);
  setWeek(nullptr, false);
}

// currentRow() is -1 when no row is selected; clamping it to 0 keeps the array index in showDay()
// from going negative.
int SchedulePanel::day() const { return std::max(0, m_days->currentRow()); }

void SchedulePanel::setDay(int d) { m_days->setCurrentRow(d); }

// Only the pointer is kept, so the array must hold a full week and outlive its use here. Call this
// again after changing the array from outside, since the panel does not notice that by itself.
void SchedulePanel::setWeek(tTimePoint *week, bool withSub) {
  m_week = week;
  m_withSub = withSub;
  for (auto *s : m_sub) s->setVisible(withSub);
  setEnabled(week != nullptr);
  showDay();
}

// The flag is needed because setChecked() and setValue() emit the same signals as the user's
// input. Without it, merely choosing another day would write fields back and report a change.
void SchedulePanel::showDay() {
  m_filling = true;
  for (int s = 0; s < cnDaySlots; ++s) {
    // Days lie one after another in the array: with six slots a day, day 2 and slot 3 give index
    // 15. Without a week, a default slot is shown.
    const tTimePoint t = m_week ? m_week[day() * cnDaySlots + s] : tTimePoint{};
    m_enable[s]->setChecked(t.fenable);
    m_sub[s]->setChecked(t.fchannel);
    // Times are minutes since midnight, so 510 shows as 8 and 30, and 1440 as 24 and 0.
    m_bh[s]->setValue(static_cast<int>(t.fbegin / 60));
    m_bm[s]->setValue(static_cast<int>(t.fbegin % 60));
    m_eh[s]->setValue(static_cast<int>(t.fend / 60));
    m_em[s]->setValue(static_cast<int>(t.fend % 60));
  }
  m_filling = false;
}

void SchedulePanel::edit(int s, int field, int value) {
  if (m_filling || !m_week) return;
  WeekSchedule w(m_week);
  const int d = day();
  bool ok = true;
  // The four time setters can refuse a value, while the two check boxes leave ok true. With a
  // begin of 08:30, hour 24 would mean 24:30, so it is refused and the control returns to 8.
  switch (field) {
    case 0: w.setEnabled(d, s, value); break;
    case 1: ok = w.setBeginHour(d, s, value); break;
    case 2: ok = w.setBeginMinute(d, s, value); break;
    case 3: ok = w.setEndHour(d, s, value); break;
    case 4: ok = w.setEndMinute(d, s, value); break;
    case 5: w.setSub(d, s, value); break;
    default: break;
  }
  if (!ok) showDay();  // a time past 24:00 is refused: the controls show the slot again
  if (changed) changed();
}

}  // namespace morvane
