// The configuration dialogs as the operator uses them, offscreen: answers arrive through the
// message bus, the controls are driven as widgets, and what goes out is read from a recording
// command link of the device model. With MORVANE_SHOT_DIR set the dialogs are also saved as
// pictures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cstring>
#include <mutex>

#include "devconfig/batchdialogs.h"
#include "devconfig/previewpanel.h"
#include "devconfig/sensordialogs.h"
#include "devconfig/tfrmparamcopy.h"
#include "devconfig/tfrmremotedevparam.h"
#include "fixture.h"
#include "model/dispatch.h"
#include "test_support/qt_test_app.h"
#include "test_support/screenshot_util.h"
#include "test_support/tree_fixture.h"
#include "widgets/theme.h"

namespace devtest {
namespace {

// The server link of the fixture model: keeps every command it is given.
class RecordingLink : public CmdLink {
 public:
  bool isActive() const override { return true; }
  bool start() override { return true; }
  bool reconnect() override { return true; }
  // Keeps a copy of the bytes, so a test can read a packet after the sender's buffer is gone. The
  // lock is shared with commands(), and success is reported for every packet.
  bool send(const void *p, size_t n) override {
    std::lock_guard lk(m);
    const auto *b = static_cast<const uint8_t *>(p);
    sent.emplace_back(b, b + n);
    return true;
  }
  void release() override {}
  // Copies the command from the head of each packet and leaves out the payload behind it. A test
  // that needs the payload size looks at `sent` directly. Each packet must be at least as long as
  // tRemoteCtrl.
  std::vector<tRemoteCtrl> commands() {
    std::lock_guard lk(m);
    std::vector<tRemoteCtrl> out;
    for (auto &s : sent) {
      tRemoteCtrl c;
      std::memcpy(&c, s.data(), sizeof c);
      out.push_back(c);
    }
    return out;
  }
  std::mutex m;
  std::vector<Bytes> sent;
};

// One server with a four-channel DH device, a single-channel device and an alarm host with two
// inputs and four outputs. All the tests here start from it, and their expected row counts and
// names follow from these numbers.
struct Site {
  logictest::Model model;
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  tNatNvsDev *dev = nullptr;
  tdevsensor *host = nullptr;
  Site() {
    // Comes first because Qt widgets need an application object before they are created.
    test::qtApp();
    // pictures are taken in the program's own look
    static const bool themed = [] {
      // Runs once per process, as the initialiser of a static, so later Sites do not load the
      // resources and the theme again.
      if (qEnvironmentVariableIsEmpty("MORVANE_SHOT_DIR")) return false;
      initUiResources();
      applyTheme(*test::qtApp());
      return true;
    }();
    (void)themed;
    // From here on the commands for this server end up in `link`, where the tests read them back.
    model.server->fIOClient = link;
    dev = model.addDevice("一号楼", 1, 4);
    dev->fNatDevInfo.devtype = dtDH;
    model.addDevice("大门", 2, 1);
    tRDDevSensor h{};
    h.guid = guidN(60);
    setFixedUtf8(h.fname, "报警主机一");
    setFixedText(h.fip, "192.168.1.200");
    h.fport = 4001;
    h.ftypeid = 3;
    h.finput = 2;
    h.foutput = 4;
    model.server->fdevsensors.push_back(std::make_unique<tdevsensor>(model.server, h));
    host = model.server->fdevsensors.back().get();
    for (int i = 0; i < 2; ++i) {
      host->fInlist.push_back(std::make_unique<tSensorIN>(host));
      setFixedUtf8(host->fInlist.back()->fRDSensorIN.fname, "防区" + std::to_string(i + 1));
      host->fInlist.back()->fRDSensorIN.fport = i;
    }
    for (int i = 0; i < 4; ++i) {
      host->fOutlist.push_back(std::make_unique<tSensorOut>(host));
      setFixedUtf8(host->fOutlist.back()->fRDSensorOut.fname, "继电器" + std::to_string(i + 1));
    }
    // These three vectors get two elements each, matching the two inputs created above.
    host->fraycapinfos.resize(2);
    host->frayOutinfos.resize(2);
    host->fInEditlist.assign(2, 0);
  }
};

// Delivers an answer the way the dialogs receive one: payload and command go as heap copies inside
// the two message parameters, with deleteBytesAndCommand passed along to free both. Pumping the
// event loop for 50 ms lets the handler run before the caller checks anything.
void post(MsgHandle h, const tRemoteCtrl &cmd, const Bytes &data) {
  MessageBus::instance().postMessage(h, WM_StateMain,
                                     reinterpret_cast<uintptr_t>(newReplyBytes(data.data(), data.size())),
                                     reinterpret_cast<intptr_t>(new tRemoteCtrl(cmd)),
                                     &deleteBytesAndCommand);
  test::pumpFor(50);
}

// A DH record in which the sub stream's sizes depend on the main one. The main mask has bits 0, 3
// and 18, and the three words behind it are the sub masks for those entries in the same order. The
// stored main code 18 is the third entry, so the third mask applies and offers codes 3 and 4; the
// stored sub code 4 is among them.
tonvifparam dhRecord() {
  tonvifparam r = sampleRecord();
  uint32_t m = (1u << 0) | (1u << 3) | (1u << 18);
  std::memcpy(r.fmastjqPro.fJqRul, &m, 4);
  const uint32_t subs[] = {1u << 3, 1u << 4, (1u << 3) | (1u << 4)};
  std::memcpy(r.fmastjqPro.fJqRul + 4, subs, sizeof subs);
  r.fmastjqPro.fWidth = 18;
  r.fsubjqPro.fWidth = 4;
  setFixedText(r.fonvifDev.fdevver, "V2.6");
  setFixedText(r.fonvifDev.fdevsri, "DH-001");
  r.fAlarmRayx.MotionRay.Level = 3;
  return r;
}

void shot(QWidget &w, const char *name) {
  if (qEnvironmentVariableIsEmpty("MORVANE_SHOT_DIR")) return;
  w.grab().save(test::shotDir() + "/" + QString::fromLatin1(name));
}

TEST(ParamDialog, FillsFromTheAnswerAndAppliesOnce) {
  Site s;
  TfrmRemoteDEVParamOnvif dlg(nullptr, nullptr);
  dlg.init(s.dev, 2);
  ASSERT_TRUE(dlg.sendRead());
  auto cmds = s.link->commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].ftype, 96);
  EXPECT_EQ(cmds[0].fsubtype, 117);
  EXPECT_EQ(cmds[0].fneedback, 1);
  EXPECT_EQ(cmds[0].fport, 2);
  EXPECT_EQ(cmds[0].fHwnd, dlg.handle());
  dlg.show();

  tRemoteCtrl ans{};
  ans.ftype = DVM_RemoteParamDev;
  ans.fsubtype = 1;
  ParamAnswer a;
  a.rec = dhRecord();
  // The same bytes are posted three times: one byte short, under sub-type 117, and whole under
  // sub-type 1. edit() stays null until the third, so a refused answer leaves the dialog ready for
  // a good one.
  Bytes b = encodeParamAnswer(a);
  post(dlg.handle(), ans, Bytes(b.begin(), b.end() - 1));  // short: dropped
  EXPECT_EQ(dlg.edit(), nullptr);
  ans.fsubtype = 117;
  post(dlg.handle(), ans, b);  // another sub-type: dropped
  EXPECT_EQ(dlg.edit(), nullptr);
  ans.fsubtype = 1;
  post(dlg.handle(), ans, b);
  ASSERT_NE(dlg.edit(), nullptr);
  EXPECT_EQ(dlg.edVersion->text(), QStringLiteral("V2.6"));
  EXPECT_EQ(dlg.edSerial->text(), QStringLiteral("DH-001"));
  EXPECT_EQ(dlg.Edit2->text(), QStringLiteral("一号楼-2"));
  ASSERT_EQ(dlg.Cb_CIF->count(), 3);
  EXPECT_EQ(dlg.Cb_CIF->currentText(), QStringLiteral("1080"));
  EXPECT_EQ(dlg.Cb_CIF1->currentText(), QStringLiteral("QCIF"));

  // choosing CIF rebuilds the sub list from its mask
  dlg.showPage(1);
  dlg.Cb_CIF->setCurrentIndex(1);
  // CIF is at position 1 of the main list, so the second sub mask counts. It is 1 << 4, a single
  // bit and therefore a single entry.
  EXPECT_EQ(dlg.Cb_CIF1->count(), 1);
  dlg.edTimeLeft->setValue(33);
  EXPECT_FALSE(dlg.lbPending->text().isEmpty());
  dlg.btApply->click();
  ASSERT_EQ(dlg.lastWrites().size(), 1u);
  EXPECT_EQ(dlg.lastWrites()[0].fsubtype, 32);
  cmds = s.link->commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1].ftype, 97);
  // 68 bytes of command, then the whole 4484-byte record: for a DH device one changed OSD field
  // sends the complete record.
  EXPECT_EQ(s.link->sent[1].size(), 68u + 4484);
  dlg.btApply->click();
  EXPECT_TRUE(dlg.lastWrites().empty()) << "nothing changed since";
  EXPECT_TRUE(dlg.lbPending->text().isEmpty());

  // a later answer does not overwrite the edits
  post(dlg.handle(), ans, b);
  EXPECT_EQ(dlg.edit()->edonvifparam.fTimeOSD.left, 33);
  dlg.showPage(2, 0);
  shot(dlg, "params-alarm.png");
  dlg.reject();
}

TEST(ParamDialog, MotionAreaByCtrlDragAndFamilyControls) {
  Site s;
  TfrmRemoteDEVParamOnvif dlg(nullptr, nullptr);
  dlg.init(s.dev, 0);
  dlg.show();
  tRemoteCtrl ans{};
  ans.ftype = DVM_RemoteParamDev;
  ans.fsubtype = 1;
  ParamAnswer a;
  a.rec = dhRecord();
  a.rec.fAlarmRayx.fbyDetected[10][10] = 1;  // an earlier area
  post(dlg.handle(), ans, encodeParamAnswer(a));
  dlg.showPage(2, 0);
  ASSERT_TRUE(dlg.cbSetArea->isEnabled());
  dlg.cbSetArea->setChecked(true);
  PreviewPanel *p = dlg.plCamaraPreview;
  QTest::mousePress(p, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 20));
  // Built by hand because QTest::mouseMove takes neither buttons nor modifiers, and this drag has
  // to arrive with the left button and Ctrl held.
  QMouseEvent move(QEvent::MouseMove, QPointF(50, 35), p->mapToGlobal(QPointF(50, 35)),
                   Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
  QCoreApplication::sendEvent(p, &move);
  QTest::mouseRelease(p, Qt::LeftButton, Qt::ControlModifier, QPoint(50, 35));
  const auto span = markedSpan(dlg.edit()->grid());
  ASSERT_TRUE(span);
  // Mouse points are x, y while cells are row, column: (20, 20) falls in row 1, column 1 and (50,
  // 35) in row 2, column 3.
  EXPECT_EQ(span->r1, 1);
  EXPECT_EQ(span->c1, 1);
  EXPECT_EQ(span->r2, 2);
  EXPECT_EQ(span->c2, 3);
  EXPECT_EQ(dlg.edit()->grid()[10][10], 0) << "the earlier area is cleared";
  EXPECT_TRUE(p->hasShapes());
  // Showing and drawing exclude each other. Ticking cbShowArea unticks cbSetArea but keeps the
  // rectangle on the panel; unticking it removes the rectangle.
  dlg.cbShowArea->setChecked(true);
  EXPECT_FALSE(dlg.cbSetArea->isChecked());
  EXPECT_TRUE(p->hasShapes());
  dlg.cbShowArea->setChecked(false);
  EXPECT_FALSE(p->hasShapes());
  // a drag without Ctrl draws nothing
  dlg.cbSetArea->setChecked(true);
  QTest::mousePress(p, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QTest::mouseRelease(p, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
  // The span still ends at row 2, from the first drag; one to y = 200 would have reached much
  // further down.
  EXPECT_EQ(markedSpan(dlg.edit()->grid())->r2, 2);
  dlg.reject();

  // The family is switched on the same device before a second dialog is opened. No answer is
  // posted to that one, so the control states checked below come from init() and show() alone.
  s.dev->fNatDevInfo.devtype = dtOnvif;
  TfrmRemoteDEVParamOnvif onvif(nullptr, nullptr);
  onvif.init(s.dev, 0);
  onvif.show();
  EXPECT_FALSE(onvif.cbSetArea->isEnabled()) << "ONVIF never sends the grid";
  EXPECT_FALSE(onvif.Cb_RateType->isVisibleTo(&onvif));
  EXPECT_FALSE(onvif.cbShowName->isEnabled());
  onvif.reject();
}

TEST(CopyDialog, ChosenPagesToChosenCamerasEachReadBack) {
  Site s;
  tonvifparam src = dhRecord();
  // Slots are stored six to a day starting with Sunday, so Monday's first is 1 * 6 + 0 = 6. It
  // carries Id 7 and runs from minute 60 to minute 120, that is 01:00 to 02:00.
  src.fweekSchTime[6] = {7, 60, 120, 0, 1};  // Monday, slot 1
  ParamEdit from = loadedEdit(dtDH, src);
  // The source is channel index 0, which is why it is missing from the list and item 0 is channel
  // 1.
  TfrmParamCopy dlg(s.dev->readportbyidx(0), from.values({}), nullptr);
  ASSERT_EQ(dlg.lvCameras->count(), 4) << "the other three channels and the single-channel device";
  dlg.cbRecord->setChecked(true);
  dlg.lvCameras->item(0)->setCheckState(Qt::Checked);  // 一号楼-1
  dlg.lvCameras->item(1)->setCheckState(Qt::Checked);  // 一号楼-2: will not answer
  // A short limit, because the second target is left without an answer and the test has to wait
  // for it to expire.
  dlg.setTimeout(200);
  dlg.btCopy->click();
  auto cmds = s.link->commands();
  // Two cameras are ticked but one read is out: the targets are handled one after the other, each
  // starting with a read of its present record.
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].ftype, 96);
  EXPECT_EQ(cmds[0].fport, 1);
  tRemoteCtrl ans{};
  ans.ftype = DVM_RemoteParamDev;
  ans.fsubtype = 1;
  ans.fguid = s.dev->fNatDevInfo.guid;
  ParamAnswer a;
  a.rec = dhRecord();
  post(dlg.handle(), ans, encodeParamAnswer(a));
  cmds = s.link->commands();
  ASSERT_EQ(cmds.size(), 3u) << "the schedule write, then the read-back";
  EXPECT_EQ(cmds[1].ftype, 97);
  EXPECT_EQ(cmds[1].fsubtype, 64);
  EXPECT_EQ(cmds[2].ftype, 96);
  // The second answer plays the read-back. It differs from the first in the copied slot alone, and
  // its Id is 0 where the source had 7. The line counting one copied item shows that the check
  // ignores this difference.
  a.rec.fweekSchTime[6] = src.fweekSchTime[6];
  a.rec.fweekSchTime[6].Id = 0;  // the target keeps its own Id
  post(dlg.handle(), ans, encodeParamAnswer(a));
  ASSERT_GE(dlg.lvResults->count(), 1);
  EXPECT_TRUE(dlg.lvResults->item(0)->text().endsWith(QStringLiteral("已复制 1 项"))) << dlg.lvResults->item(0)->text().toStdString();
  // Waits for the second target's 200 ms to run out; the summary is filled in only when no target
  // is left.
  ASSERT_TRUE(test::pumpUntil([&] { return !dlg.lbSummary->text().isEmpty(); }, 5000));
  EXPECT_TRUE(dlg.lvResults->item(1)->text().endsWith(QStringLiteral("无应答")));
  EXPECT_EQ(dlg.lbSummary->text(), QStringLiteral("已复制到 1 / 2 个摄像机"));
}

TEST(InputDialog, ReadOnceThenTheModelsCopy) {
  Site s;
  {
    TfrmSensorInSet dlg(nullptr, s.host, 1, nullptr);
    dlg.show();
    test::pumpFor(20);
    auto cmds = s.link->commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].ftype, 59);
    EXPECT_EQ(cmds[0].fsubtype, 3);
    EXPECT_EQ(cmds[0].fdevtype, 1);
    EXPECT_EQ(cmds[0].fport, 1);
    EXPECT_EQ(cmds[0].fneedback, 1);
    InputAnswer a;
    for (int i = 0; i < cnWeekSlots; ++i) a.sch[i].Id = 200u + static_cast<uint32_t>(i);
    a.output = {{s.host->fRDDevSensor.guid, 2}};
    tRemoteCtrl ans{};
    ans.ftype = 59;
    ans.fsubtype = 3;
    // The answer is no mirror of the request: type and sub-type agree, but fdevtype is 0 here and
    // 1 there, and fdata is set.
    ans.fdevtype = 0;
    ans.fdata = 1;
    post(dlg.handle(), ans, encodeInputAnswer(a));
    EXPECT_EQ(dlg.lbOutput->count(), 1);
    // The link's port 2 counts from zero, so it shows as the third relay.
    EXPECT_EQ(dlg.lbOutput->item(0)->text(), QStringLiteral("继电器3"));
    // This state is kept on the host and not in the dialog, so it is still there when the second
    // block opens a new one.
    EXPECT_TRUE(s.host->GetInEdited(1));
    shot(dlg, "input.png");
    dlg.edName->setText(QStringLiteral("后门"));
    dlg.accept();
    ASSERT_EQ(dlg.lastWrites().size(), 1u);
    EXPECT_EQ(dlg.lastWrites()[0].fsubtype, 7);
    EXPECT_EQ(dlg.newName(), "后门");
  }
  {
    TfrmSensorInSet again(nullptr, s.host, 1, nullptr);
    again.show();
    test::pumpFor(20);
    // The two commands are the read and the rename from the first block. The linked output still
    // appears below, although no answer was posted to this dialog.
    EXPECT_EQ(s.link->commands().size(), 2u) << "no second read";
    EXPECT_EQ(again.lbOutput->count(), 1);
    again.accept();
    EXPECT_TRUE(again.lastWrites().empty()) << "unchanged: nothing sent";
  }
}

TEST(HostDialog, RenamingOutputThreeSendsOneEntry) {
  Site s;
  TfrmSensorAdd dlg(s.host, nullptr);
  EXPECT_EQ(dlg.edName->text(), QStringLiteral("报警主机一"));
  EXPECT_EQ(dlg.cbModel->currentText(), QStringLiteral("ICreater"));
  EXPECT_TRUE(dlg.rbNet->isChecked());
  ASSERT_EQ(dlg.lvOut->rowCount(), 4);
  shot(dlg, "host.png");
  dlg.lvOut->item(2, 1)->setText(QStringLiteral("警灯"));
  dlg.accept();
  ASSERT_EQ(dlg.lastWrites().size(), 1u);
  const ParamWrite &w = dlg.lastWrites()[0];
  EXPECT_EQ(w.fsubtype, 2);
  EXPECT_EQ(w.fport, 1);
  // The first payload byte is the zero-based row of the renamed output, so the third one is sent
  // as 2.
  EXPECT_EQ(w.data[0], 2);
  // The model has the new name right after accept(), with no answer from the device.
  EXPECT_EQ(s.host->fOutlist[2]->name(), "警灯");
  EXPECT_EQ(s.link->commands().size(), 1u);
}

TEST(CameraLinkDialog, ListsChannelsAndSingleChannelDevices) {
  Site s;
  TfrmCapWithEdit dlg(nullptr);
  dlg.fnvsDev = s.model.server;
  // The rows are the four channels of device 1 followed by the single-channel device. Port 3 of
  // device 1 is therefore row 3, and row 4 is device 2 at port 0.
  dlg.ray = {{logictest::devGuid(1), 3}};
  dlg.fill();
  ASSERT_EQ(dlg.lv->count(), 5);
  EXPECT_EQ(dlg.lv->item(3)->checkState(), Qt::Checked);
  dlg.lv->item(3)->setCheckState(Qt::Unchecked);
  dlg.lv->item(4)->setCheckState(Qt::Checked);
  dlg.accept();
  // accept() leaves in `ray` what is ticked at that moment: the link given at the start is gone
  // and the newly ticked one has taken its place.
  ASSERT_EQ(dlg.ray.size(), 1u);
  EXPECT_TRUE(sameLink(dlg.ray[0], trayinfo{logictest::devGuid(2), 0}));
}

TEST(BatchDialog, KindByKindThenDone) {
  Site s;
  TfrmBchset dlg(nullptr, nullptr);
  dlg.fdv = s.dev;
  dlg.fport = 3;
  dlg.setNames(QStringLiteral("中心平台"), QStringLiteral("一号楼-3"));
  dlg.CheckListBox1->item(1)->setCheckState(Qt::Checked);
  dlg.CheckListBox1->item(2)->setCheckState(Qt::Checked);
  shot(dlg, "batch.png");
  dlg.btRun->click();
  // Rows 1 and 2 are ticked, but only kind 1 has been sent. Each further kind waits until the one
  // in flight is answered with type 40 and its own sub-type.
  EXPECT_EQ(dlg.sent(), (std::vector<int>{1}));
  EXPECT_EQ(dlg.Label5->text(), QStringLiteral("正在执行：移动侦测时间段"));
  tRemoteCtrl ans{};
  ans.ftype = 40;
  ans.fsubtype = 2;  // not the kind in flight
  post(dlg.handle(), ans, {});
  EXPECT_EQ(dlg.sent(), (std::vector<int>{1}));
  ans.fsubtype = 1;
  post(dlg.handle(), ans, {});
  EXPECT_EQ(dlg.sent(), (std::vector<int>{1, 2}));
  ans.fsubtype = 2;
  post(dlg.handle(), ans, {});
  EXPECT_EQ(dlg.Label4->text(), QStringLiteral("执行完成。"));
  EXPECT_EQ(dlg.CheckListBox1->item(2)->text(), QStringLiteral("遮挡侦测时间段  (完成)"));
  // Row 0 was never ticked, so its text gets no suffix.
  EXPECT_EQ(dlg.CheckListBox1->item(0)->text(), QStringLiteral("录像时间段"));
  auto cmds = s.link->commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].fport, 3);
  EXPECT_TRUE(cmds[0].fguid == s.dev->fNatDevInfo.guid);

  // With no box ticked a run goes straight to the finished text and sends nothing.
  TfrmSensorBchset none(nullptr, nullptr);
  none.fdv = s.host;
  none.btRun->click();
  EXPECT_EQ(none.Label4->text(), QStringLiteral("执行完成。"));
  EXPECT_TRUE(none.sent().empty());
}

}  // namespace
}  // namespace devtest
