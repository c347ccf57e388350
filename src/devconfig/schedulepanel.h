#pragma once
// The week schedule panel of the parameter and alarm-input dialogs: six slot rows (check box,
// begin hour and minute, end hour and minute, "子码流" on the recording page), the day list and
// "一周相同", "清除", "装载模板", "保存模板". Every change goes into the week it shows at once.
// UI thread only.

#include <QWidget>
#include <filesystem>
#include <functional>

#include "core/records.h"

class QCheckBox;
class QListWidget;
class QSpinBox;

namespace morvane {

class SchedulePanel : public QWidget {
  Q_OBJECT
 public:
  // `templateDir`: where RDModule.dat is kept (the program directory).
  SchedulePanel(std::filesystem::path templateDir, QWidget *parent);
  // Shows `week` (not owned; null shows nothing editable); `withSub` shows the "子码流" column.
  void setWeek(tTimePoint *week, bool withSub);
  int day() const;
  void setDay(int day);
  // Called after each change.
  std::function<void()> changed;

 private:
  void showDay();
  void edit(int slot, int field, int value);

  std::filesystem::path m_dir;
  tTimePoint *m_week = nullptr;
  bool m_withSub = false;
  bool m_filling = false;
  QCheckBox *m_enable[cnDaySlots]{};
  QSpinBox *m_bh[cnDaySlots]{}, *m_bm[cnDaySlots]{}, *m_eh[cnDaySlots]{}, *m_em[cnDaySlots]{};
  QCheckBox *m_sub[cnDaySlots]{};
  QListWidget *m_days = nullptr;
};

}  // namespace morvane
