/*
 * Asks for the range, type and place of a download and turns the answer into DownloadRequest
 * values; nothing is fetched here. For a single file, sDevName has to be set before setRange,
 * which builds the proposed name from it, and confirm has to succeed before tasks, because it adds
 * the extension that a device file's path needs. The batch dialog has no range of its own:
 * tasksFor takes the times from each recording row. Both start their requests in baseRequest and
 * add times and path themselves. A chosen folder is saved through the application object, if there
 * is one.
 */
#include "playback/tfrmplaydown.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <cstdlib>
#include <filesystem>

#include "core/app.h"
#include "core/oletime.h"
#include "model/nodes.h"
#include "widgets/msgbox.h"

namespace morvane {

namespace {

// The pickers hold local time in whole seconds, so fractions of a second in a recording's time
// don't survive the way through the dialog.
double oleOf(const QDate &d, const QTime &t) {
  return oleFromLocal(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

// Setting date and time raises a change signal for each, which is why setRange blocks the name
// proposal around this.
void setPickers(QDateEdit *d, QTimeEdit *t, double v) {
  const OleParts p = oleToParts(v);
  d->setDate(QDate(p.year, p.month, p.day));
  t->setTime(QTime(p.hour, p.minute, p.second));
}

// Ends in a slash, since file names are appended directly. Without HOME it is a folder under the
// working directory.
std::string defaultFolder() {
  const char *home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/JQDownload/";
}

// Fills what both dialogs have in common; begin, end and path are left to the caller. Without a
// device the name comes from the row's camera.
DownloadRequest baseRequest(tNatNvsDev *dev, const RecordingRow &row, int type) {
  DownloadRequest r;
  r.dev = dev;
  r.devName = dev ? dev->name() : row.camera;
  r.device = row.device;
  r.entry = row.entry;
  r.deviceEntry = row.deviceEntry;
  r.cutType = type;
  return r;
}

}  // namespace

TfrmPlayDown::TfrmPlayDown(QWidget *parent, std::string recordPath)
    : QDialog(parent), m_recordPath(recordPath.empty() ? defaultFolder() : std::move(recordPath)) {
  // back() needs a non-empty string, which the initializer ensures by putting the default folder
  // in place of an empty path.
  if (m_recordPath.back() != '/') m_recordPath += '/';
  setObjectName(QStringLiteral("frmPlayDown"));
  setWindowTitle(QStringLiteral("历史录像下载"));
  auto *g = new QGridLayout(this);
  // The pickers are passed as references to pointers, so the lambda sets the dialog's own members.
  // Changing either picker proposes a new name.
  auto picker = [&](int row, const QString &label, QDateEdit *&d, QTimeEdit *&t, const char *dn, const char *tn) {
    g->addWidget(new QLabel(label, this), row, 0);
    d = new QDateEdit(this);
    d->setObjectName(QString::fromLatin1(dn));
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    t = new QTimeEdit(this);
    t->setObjectName(QString::fromLatin1(tn));
    t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    g->addWidget(d, row, 1);
    g->addWidget(t, row, 2);
    connect(d, &QDateEdit::dateChanged, this, [this] { proposeName(); });
    connect(t, &QTimeEdit::timeChanged, this, [this] { proposeName(); });
  };
  picker(0, QStringLiteral("起始时间"), dtBegin, dtBeginT, "dtBegin", "dtBeginT");
  picker(1, QStringLiteral("结束时间"), dtEnd, dtEndT, "dtEnd", "dtEndT");
  g->addWidget(new QLabel(QStringLiteral("文件类型"), this), 2, 0);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->addItems({QStringLiteral("TS"), QStringLiteral("原始数据")});
  g->addWidget(ComboBox1, 2, 1, 1, 2);
  g->addWidget(new QLabel(QStringLiteral("文件保存"), this), 3, 0);
  // Stands until the first proposeName replaces it.
  Edit1 = new QLineEdit(QStringLiteral("D:\\JQdownload"), this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  g->addWidget(Edit1, 3, 1);
  auto *browse = new QPushButton(QStringLiteral("..."), this);
  browse->setObjectName(QStringLiteral("SpeedButton1"));
  g->addWidget(browse, 3, 2);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString proposed = QString::fromStdString(m_recordPath) +
                             QString::fromStdString(downloadName("", sDevName, begin(), end(), ""));
    const QString f = QFileDialog::getSaveFileName(this, QString(), proposed, QStringLiteral("*.MP4"));
    if (f.isEmpty()) return;
    Edit1->setText(f);
    // For "/v/a/x" this gives "/v/a/". Later proposals and the pieces of a platform file go to
    // this folder too.
    sPath = std::filesystem::path(f.toStdString()).parent_path().string() + "/";
    m_recordPath = sPath;
    if (gApp) gApp->SaveRecordPath(sPath);
  });
  auto *ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("Button1"));
  ok->setDefault(true);
  auto *cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("Button2"));
  g->addWidget(ok, 4, 1);
  g->addWidget(cancel, 4, 2);
  connect(ok, &QPushButton::clicked, this, [this] {
    // When confirm refuses, the dialog stays open with its input.
    if (confirm()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(316, 164);
}

// Without m_filling each of the setters could propose a name, some from the new begin and the old
// end. The name is proposed once, when all four pickers are set, even if their values didn't
// change.
void TfrmPlayDown::setRange(double b, double e) {
  m_filling = true;
  setPickers(dtBegin, dtBeginT, b);
  setPickers(dtEnd, dtEndT, e);
  m_filling = false;
  proposeName();
}

double TfrmPlayDown::begin() const { return oleOf(dtBegin->date(), dtBeginT->time()); }
double TfrmPlayDown::end() const { return oleOf(dtEnd->date(), dtEndT->time()); }
// Any index but 1 counts as TS, also -1 for no selection.
int TfrmPlayDown::type() const { return ComboBox1->currentIndex() == 1 ? 1 : 0; }
QString TfrmPlayDown::fileName() const { return Edit1->text(); }

// Replaces whatever is in the field, so a name typed by hand is lost when a picker changes.
void TfrmPlayDown::proposeName() {
  if (m_filling) return;
  Edit1->setText(QString::fromStdString(downloadName(m_recordPath, sDevName, begin(), end(), "")));
}

// Each successful call appends the extension: "/v/gate" becomes "/v/gate.H264" for raw data. Call
// it once per accepted dialog.
bool TfrmPlayDown::confirm() {
  if (Edit1->text().isEmpty()) {
    msgOk(this, QStringLiteral("提示"), QStringLiteral("请指定保存文件。"));
    return false;
  }
  Edit1->setText(Edit1->text() + (type() == 1 ? QStringLiteral(".H264") : QStringLiteral(".TS")));
  return true;
}

// The row decides the form of the result. A device file uses the text of Edit1 as its path. A
// platform file takes only the folder from m_recordPath and names each piece by its own times, so
// the file name in Edit1 has no effect there.
std::vector<DownloadRequest> TfrmPlayDown::tasks(tNatNvsDev *dev, const RecordingRow &row) const {
  std::vector<DownloadRequest> out;
  const std::string ext = type() == 1 ? ".H264" : ".TS";
  if (row.device) {
    DownloadRequest r = baseRequest(dev, row, type());
    r.begin = begin();
    r.end = end();
    r.path = Edit1->text().toStdString();
    out.push_back(r);
    return out;
  }
  for (const Segment &piece : halfHourPieces(begin(), end())) {
    DownloadRequest r = baseRequest(dev, row, type());
    // The dialog's name goes before the one from the device, and the path below is built from it.
    if (!sDevName.empty()) r.devName = sDevName;
    r.begin = piece.begin;
    r.end = piece.end;
    r.path = downloadName(m_recordPath, r.devName, piece.begin, piece.end, ext);
    out.push_back(r);
  }
  return out;
}

TtfrmMuitiDownlodad::TtfrmMuitiDownlodad(QWidget *parent, tApp *app) : QDialog(parent), m_app(app) {
  setObjectName(QStringLiteral("tfrmMuitiDownlodad"));
  setWindowTitle(QStringLiteral("文件批量下载"));
  auto *g = new QGridLayout(this);
  g->addWidget(new QLabel(QStringLiteral("文件类型"), this), 0, 0);
  ComboBox1 = new QComboBox(this);
  ComboBox1->addItems({QStringLiteral("TS"), QStringLiteral("原始数据")});
  g->addWidget(ComboBox1, 0, 1, 1, 2);
  g->addWidget(new QLabel(QStringLiteral("文件保存"), this), 1, 0);
  // The last saved folder is offered first; a missing application object or an empty path gives
  // the default.
  const std::string start = app && !app->fRecordPath.empty() ? app->fRecordPath : defaultFolder();
  Edit1 = new QLineEdit(QString::fromStdString(start), this);
  g->addWidget(Edit1, 1, 1);
  auto *browse = new QPushButton(QStringLiteral("..."), this);
  g->addWidget(browse, 1, 2);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString d = QFileDialog::getExistingDirectory(this, QStringLiteral("选择文件夹"), Edit1->text());
    if (d.isEmpty()) return;
    Edit1->setText(d.endsWith('/') ? d : d + '/');
    // Saved as soon as the folder is picked, even if the dialog is cancelled afterwards.
    if (m_app) m_app->SaveRecordPath(Edit1->text().toStdString());
  });
  auto *ok = new QPushButton(QStringLiteral("确定"), this);
  auto *cancel = new QPushButton(QStringLiteral("取消"), this);
  g->addWidget(ok, 2, 1);
  g->addWidget(cancel, 2, 2);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int TtfrmMuitiDownlodad::type() const { return ComboBox1->currentIndex() == 1 ? 1 : 0; }

// The field can be edited by hand, so an empty text and a missing last slash are both put right
// here. The check for empty must come first, as back() needs a character.
std::string TtfrmMuitiDownlodad::folder() const {
  std::string f = Edit1->text().toStdString();
  if (f.empty()) f = defaultFolder();
  if (f.back() != '/') f += '/';
  return f;
}

// Also creates the device's folder, so calling it changes the disk. For folder "/v/" and a device
// named Gate the file goes to "/v/Gate/".
std::vector<DownloadRequest> TtfrmMuitiDownlodad::tasksFor(tNatNvsDev *dev, const RecordingRow &row) const {
  DownloadRequest r = baseRequest(dev, row, type());
  const std::string sub = folder() + safeComponent(r.devName) + "/";
  std::error_code ec;
  // With the error code a failure doesn't throw, and the task is returned all the same.
  std::filesystem::create_directories(sub, ec);
  // The whole recording is one task here, without the half-hour pieces of the other dialog.
  r.begin = row.begin;
  r.end = row.end;
  r.path = downloadName(sub, r.devName, row.begin, row.end, type() == 1 ? ".H264" : ".TS");
  return {r};
}

}  // namespace morvane
