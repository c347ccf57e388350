/*
 * Lets the user pick an object and a time range, lists the matching log records, and exports or
 * prints the list. search() shows the local foot-switch rows, sends the query and returns without
 * waiting; the answer comes later as a message to onMessage(), which checks it against m_sent, the
 * query kept since sending. setObject() sets m_object and the text in RzEdit1 together. Export and
 * print read their data back from lvLog through rows(), so they give what the list shows. Until
 * setModel() has run, the selection dialog has nothing to offer.
 */
#include "syslog/tfrmlog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>

#include "core/app.h"
#include "core/logsink.h"
#include "core/oletime.h"
#include "model/dispatch.h"
#include "syslog/tfrmnvsselect.h"
#include "widgets/fileexplorer.h"
#include "widgets/msgbox.h"
#include "widgets/qtmessagetarget.h"

namespace morvane {

namespace {

constexpr int kAnswerWaitSeconds = 60;

// Milliseconds are left out, so both ends of the range are whole seconds.
double oleOf(const QDate &d, const QTime &t) {
  return oleFromLocal(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

QLabel *label(const char *text, QWidget *parent) {
  return new QLabel(QString::fromUtf8(text), parent);
}

}  // namespace

TfrmLog::TfrmLog(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TfrmLog"));
  if (gApp) m_runDir = gApp->frundir;
  // Must exist before the first search: handle() dereferences it, and its handle goes into the
  // command as the place to answer to.
  m_target = new QtMessageTarget(
      this, [this](uint32_t m, uintptr_t w, intptr_t l) { onMessage(m, w, l); });
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lvLog = new QTreeWidget(this);
  lvLog->setObjectName(QStringLiteral("lvLog"));
  lvLog->setRootIsDecorated(false);
  lvLog->setUniformRowHeights(true);
  lvLog->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvLog->setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid #2a3442; "
                                      "border-bottom: 1px solid #2a3442; }"));
  QStringList caps;
  for (const std::string &c : logCaptions()) caps << QString::fromStdString(c);
  lvLog->setHeaderLabels(caps);
  // The literal 5 here, in addRow(), rows() and paintReport() is the number of captions, of widths
  // and of LogRow::columns(); a new column has to change them together.
  for (int i = 0; i < 5; ++i) lvLog->header()->resizeSection(i, kLogColumnWidths[i]);
  lay->addWidget(lvLog, 1);

  auto *bar = new QWidget(this);
  auto *h = new QHBoxLayout(bar);
  h->setContentsMargins(6, 4, 6, 6);
  cbbDevtype = new QComboBox(bar);
  cbbDevtype->setObjectName(QStringLiteral("cbbDevtype"));
  cbbDevtype->addItems({QStringLiteral("服务器"), QStringLiteral("摄像机"), QStringLiteral("报警输入")});
  RzEdit1 = new QLineEdit(bar);
  RzEdit1->setObjectName(QStringLiteral("RzEdit1"));
  RzEdit1->setReadOnly(true);
  RzEdit1->setMinimumWidth(220);
  btSelect = new QPushButton(QStringLiteral("..."), bar);
  btSelect->setObjectName(QStringLiteral("btSelect"));
  btSelect->setFixedWidth(44);
  cbbLogtype = new QComboBox(bar);
  cbbLogtype->setObjectName(QStringLiteral("cbbLogtype"));
  cbbLogtype->addItems({QStringLiteral("报警"), QStringLiteral("录像"), QStringLiteral("操作")});
  const QDate today = QDate::currentDate();
  dtBegin = new QDateEdit(today, bar);
  dtBegin->setObjectName(QStringLiteral("dtBegin"));
  dtBeginT = new QTimeEdit(QTime(0, 0, 0), bar);
  dtBeginT->setObjectName(QStringLiteral("dtBeginT"));
  dtEnd = new QDateEdit(today, bar);
  dtEnd->setObjectName(QStringLiteral("dtEnd"));
  // Taken once, when the window is made. The end of the range does not move on by itself, so later
  // events need a later end time set by hand.
  dtEndT = new QTimeEdit(QTime::currentTime(), bar);
  dtEndT->setObjectName(QStringLiteral("dtEndT"));
  for (QDateEdit *d : {dtBegin, dtEnd}) {
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    d->setCalendarPopup(true);
  }
  for (QTimeEdit *t : {dtBeginT, dtEndT}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  btFind = new QPushButton(QStringLiteral("查找"), bar);
  btFind->setObjectName(QStringLiteral("btFind"));
  btExcel = new QPushButton(QStringLiteral("Excel导出"), bar);
  btExcel->setObjectName(QStringLiteral("btExcel"));
  btPrint = new QPushButton(QStringLiteral("打印"), bar);
  btPrint->setObjectName(QStringLiteral("btPrint"));
  h->addWidget(label("设备类型", bar));
  h->addWidget(cbbDevtype);
  h->addWidget(label("设备对象", bar));
  h->addWidget(RzEdit1);
  h->addWidget(btSelect);
  h->addWidget(label("日志类型", bar));
  h->addWidget(cbbLogtype);
  h->addWidget(label("起始时间", bar));
  h->addWidget(dtBegin);
  h->addWidget(dtBeginT);
  h->addWidget(label("结束时间", bar));
  h->addWidget(dtEnd);
  h->addWidget(dtEndT);
  h->addStretch(1);
  h->addWidget(btFind);
  h->addWidget(btExcel);
  h->addWidget(btPrint);
  lay->addWidget(bar);

  // Connected after the boxes are filled, since addItems() already moves the index from -1 to 0
  // and setObject() needs RzEdit1. A change of type drops the object, because one chosen as a
  // camera does not fit a query for a server or an input.
  connect(cbbDevtype, &QComboBox::currentIndexChanged, this, [this] { setObject(LogObject{}); });
  connect(btSelect, &QPushButton::clicked, this, [this] { chooseObject(); });
  connect(btFind, &QPushButton::clicked, this, [this] { search(); });
  connect(btExcel, &QPushButton::clicked, this, [this] { exportExcel(); });
  connect(btPrint, &QPushButton::clicked, this, [this] { print(); });
}

TfrmLog::~TfrmLog() = default;

void TfrmLog::setModel(tDeviceMan *man, const DevTree *tree) {
  m_man = man;
  m_tree = tree;
}

MsgHandle TfrmLog::handle() const { return m_target->handle(); }

// Keeps the object and its text in step. search() tests the text, so an object for which
// objectText() gives "" counts as not chosen.
void TfrmLog::setObject(const LogObject &o) {
  m_object = o;
  RzEdit1->setText(QString::fromStdString(objectText(o)));
}

// The old choice is cleared before the dialog opens, so cancelling leaves no object rather than
// the former one.
void TfrmLog::chooseObject() {
  setObject(LogObject{});
  TfrmNvsSelect dlg(cbbDevtype->currentIndex(), m_man, m_tree, this);
  if (dlg.exec() == QDialog::Accepted) setObject(dlg.result);
}

void TfrmLog::addRow(const LogRow &r) {
  auto *item = new QTreeWidgetItem(lvLog);
  const auto cols = r.columns();
  for (int i = 0; i < 5; ++i) item->setText(i, QString::fromStdString(cols[static_cast<size_t>(i)]));
}

// The steps run from local to remote: foot-switch rows are listed even when no object is chosen or
// the query cannot be sent, and false then tells the caller that no answer will follow from this
// call.
bool TfrmLog::search() {
  lvLog->clear();
  const QDate b = dtBegin->date();
  // The directory and the file name are joined as they are, so m_runDir has to end with a
  // separator. The begin date alone picks the file; a range over several days still reads one.
  for (const LogRow &r : readFootSwitchFile(m_runDir + footSwitchFileName(b.year(), b.month(), b.day())))
    addRow(r);
  if (RzEdit1->text().isEmpty()) return false;
  // Kept as a member because onMessage() compares the echoed query with it. A new search
  // overwrites it, so a late answer to the former query no longer matches.
  m_sent = buildLogQuery(m_object, cbbDevtype->currentIndex(), cbbLogtype->currentIndex(),
                         oleOf(b, dtBeginT->time()), oleOf(dtEnd->date(), dtEndT->time()));
  if (!m_sent) return false;
  auto cmd = buildLogCommand(m_object, handle());
  if (!cmd || !cmd->via->sendcmdX(cmd->cmd, &*m_sent, sizeof *m_sent)) {
    AddLogText("log query not sent");
    return false;
  }
  // Shown only after a successful send; onMessage() takes it down when the matching answer
  // arrives.
  if (gApp) gApp->showwaiting(true, "正在查询日志，请等待.......", nullptr, handle(), kAnswerWaitSeconds);
  return true;
}

// wParam carries the address of the reply bytes, whose length replyBytesLength() finds, and lParam
// the node that answered, which answerRows() needs for the object texts. Without a pending query
// the message is ignored.
void TfrmLog::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != WM_StateMain || !wParam || !m_sent) return;
  const auto *bytes = reinterpret_cast<const uint8_t *>(wParam);
  auto answer = parseLogAnswer(bytes, replyBytesLength(bytes), *m_sent);
  // A block that is too short or echoes another query changes nothing: the list, m_sent and the
  // waiting notice stay, so the right answer can still come in after it.
  if (!answer) {
    AddLogText("log answer dropped: not the last query");
    return;
  }
  // Removes the foot-switch rows of search() as well. Updates are held back while rows are added,
  // as an answer can have thousands of them and each would otherwise ask for a repaint.
  lvLog->clear();
  lvLog->setUpdatesEnabled(false);
  for (const LogRow &r : answerRows(*answer, reinterpret_cast<const tNatNvsNodebase *>(lParam)))
    addRow(r);
  lvLog->setUpdatesEnabled(true);
  // From here on a second copy of the same answer fails the check at the top and cannot refill the
  // list.
  m_sent.reset();
  if (gApp) gApp->showwaiting(false);
}

TextRows TfrmLog::rows() const {
  TextRows out;
  for (int i = 0; i < lvLog->topLevelItemCount(); ++i) {
    std::vector<std::string> r;
    for (int c = 0; c < 5; ++c) r.push_back(lvLog->topLevelItem(i)->text(c).toStdString());
    out.push_back(std::move(r));
  }
  return out;
}

// The name alone decides the format, and the comparison is case-sensitive: "a.txt" gives text,
// "a.TXT" a workbook. The size test comes first because size() - 4 would wrap around for a shorter
// name.
bool TfrmLog::writeExport(const std::string &file, std::string *error) const {
  const bool text = file.size() >= 4 && file.compare(file.size() - 4, 4, ".txt") == 0;
  return text ? writeLogText(file, logCaptions(), rows(), error)
              : writeLogXlsx(file, logCaptions(), rows(), error);
}

void TfrmLog::exportExcel() {
  QString filter;
  QString f = QFileDialog::getSaveFileName(
      this, QStringLiteral("Excel导出"), QString(),
      QStringLiteral("Excel 工作簿(*.xlsx);;文本文件(*.txt)"), &filter);
  if (f.isEmpty()) return;
  // The chosen filter rules over the typed ending: "report.txt" under the workbook filter becomes
  // "report.txt.xlsx". The ending must be right here, since writeExport() goes by it.
  const bool text = filter.contains(QLatin1String("*.txt"));
  if (!f.endsWith(text ? QLatin1String(".txt") : QLatin1String(".xlsx"))) f += text ? ".txt" : ".xlsx";
  std::string err;
  // The file is opened only if it was written. Both failures show the same message; the log gets a
  // line only when the writer gave a reason.
  if (!writeExport(f.toStdString(), &err) || !openWithDesktop(f.toStdString())) {
    if (!err.empty()) AddLogText("log export: " + err);
    QMessageBox::critical(this, QStringLiteral("Error"), QString::fromUtf8(kLogExcelError));
  }
}

bool TfrmLog::paintReport(QPrinter &printer) const {
  QPainter p;
  if (!p.begin(&printer)) return false;
  // The painter's origin is the corner of the printable area, not of the sheet, so the rectangle
  // is moved to start at 0,0.
  const QRectF page = printer.pageRect(QPrinter::DevicePixel).translated(
      -printer.pageRect(QPrinter::DevicePixel).topLeft());
  const double dpi = printer.resolution();
  // Heights are parts of an inch, which keeps the layout the same at every resolution: at 1200 dpi
  // a row is 264 units, the title 540 and the footer 360.
  const double rowH = dpi * 0.22, titleH = dpi * 0.45, footH = dpi * 0.3;
  QFont title = p.font();
  title.setPointSizeF(16);
  title.setBold(true);
  QFont body = p.font();
  body.setPointSizeF(8);
  // the screen's widths leave the time too narrow on a portrait page
  constexpr int kPrintWidths[] = {60, 45, 110, 200, 180};
  // Widths are shares of their sum, 595, so the table always fills the page; the time column gets
  // 110/595, about 18%. x holds six edges for five columns, which makes x[c + 1] valid for the
  // last one.
  double total = 0;
  for (int w : kPrintWidths) total += w;
  std::vector<double> x{0};
  for (int w : kPrintWidths) x.push_back(x.back() + page.width() * w / total);
  const TextRows list = rows();
  // The 1 taken off is the caption row repeated on each page. On A4 with the margins of
  // setupPrinter(), 43 rows fit, leaving 42 for data. The lower bound of 1 prevents a division by
  // zero on a very small page.
  const int perPage = std::max(1, static_cast<int>((page.height() - titleH - footH) / rowH) - 1);
  // Rounds up: 100 rows at 42 a page give (100 + 41) / 42 = 3 pages. An empty list still prints
  // one page with title and captions.
  const int pages = std::max(1, static_cast<int>((list.size() + perPage - 1) / perPage));
  for (int pg = 0; pg < pages; ++pg) {
    // begin() has already opened the first page, so a new one is asked for only between pages.
    if (pg) printer.newPage();
    p.setFont(title);
    p.drawText(QRectF(0, 0, page.width(), titleH), Qt::AlignCenter, QStringLiteral("日志报表"));
    p.setFont(body);
    double y = titleH;
    // Draws one row at y and moves y down, so the order of the calls is the order on paper. Text
    // too long for its cell is cut with an ellipsis, allowing for 4 units of padding on either
    // side.
    auto rowOut = [&](const std::vector<std::string> &cols, bool head) {
      if (head) p.fillRect(QRectF(0, y, page.width(), rowH), QColor(0xd0, 0xd0, 0xd0));
      for (size_t c = 0; c < 5 && c < cols.size(); ++c) {
        const QRectF cell(x[c], y, x[c + 1] - x[c], rowH);
        p.drawRect(cell);
        const QString t = p.fontMetrics().elidedText(QString::fromStdString(cols[c]),
                                                     Qt::ElideRight, static_cast<int>(cell.width() - 8));
        p.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, t);
      }
      y += rowH;
    };
    rowOut(logCaptions(), true);
    for (int i = pg * perPage; i < std::min<int>((pg + 1) * perPage, static_cast<int>(list.size())); ++i)
      rowOut(list[static_cast<size_t>(i)], false);
    p.drawText(QRectF(0, page.height() - footH, page.width(), footH), Qt::AlignCenter,
               QStringLiteral("第 %1 页 / 共 %2 页").arg(pg + 1).arg(pages));
  }
  return p.end();
}

namespace {
void setupPrinter(QPrinter &printer) {
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  // The order is left, top, right, bottom.
  printer.setPageMargins(QMarginsF(20, 20, 12.7, 12.7), QPageLayout::Millimeter);
  printer.setDocName(QStringLiteral("日志报表"));
}
}  // namespace

// Prints to a ".part" file and renames it at the end, so an existing file of that name stays whole
// until the new one is complete.
bool TfrmLog::printToPdf(const std::string &file) const {
  const std::string tmp = file + ".part";
  {
    // The inner block ends the printer's life before the file is measured and renamed.
    QPrinter printer(QPrinter::HighResolution);
    setupPrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(tmp));
    if (!paintReport(printer)) return false;  // the file cannot be made
  }
  std::error_code ec;
  if (!std::filesystem::exists(tmp, ec) || std::filesystem::file_size(tmp, ec) == 0) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  // Replaces an older file of that name. If the rename fails, the part file is removed, so no half
  // result stays.
  std::filesystem::rename(tmp, file, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

void TfrmLog::print() {
  // An unset or empty variable leads to the preview.
  if (const char *pdf = std::getenv("MORVANE_PRINT_PDF"); pdf && *pdf) {
    if (!printToPdf(pdf))
      msgOk(this, appTitle(), QStringLiteral("无法写入文件: ") + QString::fromLocal8Bit(pdf));
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  setupPrinter(printer);
  QPrintPreviewDialog preview(&printer, this);
  preview.setWindowTitle(QStringLiteral("日志报表"));
  // The preview asks for the pages again whenever its settings change, so paintReport() must be
  // repeatable; it starts a new painter and reads the list each time.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this,
          [this](QPrinter *pr) { paintReport(*pr); });
  preview.exec();
}

}  // namespace morvane
