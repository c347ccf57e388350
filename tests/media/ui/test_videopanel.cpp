/*
 * Drives a real grid widget with 64 windows and checks what a user would see: geometry, painted
 * pixels, labels, mouse and drop handling. Each test starts from a fresh 1000 x 600 panel inside a
 * shown host, chooses a layout with setnVideo, and then calls the panel or sends Qt events to a
 * window's video area. Painting is checked by grabbing the widget into an image and reading single
 * pixels. Byte counts and decoded pictures may come from other threads, while the widgets
 * themselves stay on the test's main thread.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <thread>

#include "media/ui/tvideopanel.h"
#include "test_support/qt_test_app.h"
#include "widgets/theme.h"

namespace morvane {
namespace {

// A shown 1000x600 grid with its 64 windows.
class VideoPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(1000, 600);
    // Owned by the host through Qt's parent relation, so the fixture must not delete it.
    panel = new tVideoPanel(&host);
    panel->setGeometry(0, 0, 1000, 600);
    panel->SethasChaild(true);
    panel->setkeycolor(Qt::black);
    panel->setPreviewselectBack([this](int i) { selections.push_back(i); });
    host.show();
    test::processEvents();
  }

  QRect geometryOf(int i) const { return panel->frameWidget(i)->geometry(); }
  // VideoRect stores edges with an exclusive right and bottom, whereas QRect takes a size, so
  // width and height are passed instead of the corner.
  static QRect asQRect(const VideoRect &r) { return QRect(r.left, r.top, r.width(), r.height()); }

  // Waits (bounded) until `pred` holds while Qt runs timers and events.
  template <class Pred>
  bool waitFor(Pred pred) {
    return test::pumpUntil(pred, 5000);
  }

  // Members are initialised in the order they are declared, so this has to stay above host:
  // creating a QWidget without an application object aborts the program.
  QApplication *app = test::qtApp();  // before any widget
  QWidget host;
  tVideoPanel *panel = nullptr;
  std::vector<int> selections;
};

TEST_F(VideoPanelTest, FourWindowLayoutPlacesFramesAndVideoAreas) {
  panel->setnVideo(4);
  // Window 3 spans 501..999 by 301..599, which gives 498 x 298.
  EXPECT_EQ(geometryOf(3), QRect(QPoint(501, 301), QSize(498, 298)));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(panel->frameWidget(i)->isVisible(), i < 4) << i;
  // The video area leaves the top 12 pixels of the frame to the labels.
  EXPECT_EQ(panel->videoWidget(3)->geometry(), QRect(0, 12, 498, 286));
  // Its surface asks the decoders for pictures of its own size.
  EXPECT_EQ(panel->getchild(3)->targetSize().width, 498);
  EXPECT_EQ(panel->getchild(3)->targetSize().height, 286);
}

TEST_F(VideoPanelTest, OutOfRangeCountsAndIndexesAreIgnored) {
  panel->setnVideo(9);
  // Neither 0 nor 65 may disturb the 9 chosen before.
  panel->setnVideo(0);
  panel->setnVideo(65);
  EXPECT_EQ(panel->nVideo(), 9);
  EXPECT_EQ(panel->getchild(64), nullptr);
  EXPECT_EQ(panel->getchild(-1), nullptr);
  EXPECT_NE(panel->getchild(63), nullptr);
  // The pointer is just a recognisable non-null value that is never dereferenced here. Getting
  // null back shows it was not stored.
  panel->setjqchild(64, reinterpret_cast<tJqPewInfo *>(0x10));
  EXPECT_EQ(panel->getJQchild(64), nullptr);
  EXPECT_EQ(panel->getFlowinfo(64), -1);
  panel->setcur(70);
  EXPECT_EQ(panel->cur(), 0);
}

TEST_F(VideoPanelTest, SelectionDrawsTheLimeFrameAndTellsTheOwnerOnce) {
  panel->setnVideo(4);
  panel->setcur(3);
  panel->setcur(3);  // already selected: nothing
  // Two calls, one notification: the owner hears about changes, not about repeated choices.
  ASSERT_EQ(selections, std::vector<int>({3}));
  EXPECT_TRUE(panel->selectvisible());
  // The frame is drawn into the grid: the pixel left of window 3's left edge is lime.
  const QImage img = panel->grab().toImage();
  EXPECT_EQ(img.pixelColor(500, 400), QColor(0, 255, 0));
  EXPECT_EQ(img.pixelColor(999, 400), QColor(0, 255, 0));
  EXPECT_NE(img.pixelColor(500, 100), QColor(0, 255, 0));  // not around window 1
}

TEST_F(VideoPanelTest, TheApplicationStyleSheetDoesNotRecolourTheGrid) {
  // Set on the host, so the rules cascade down to the panel and compete with its own colours.
  host.setStyleSheet(themeStyleSheet());
  panel->setnVideo(4);
  panel->setcur(1);
  panel->setlbouts(1, QStringLiteral("WWWWWWWW"));
  test::processEvents();
  const QImage img = panel->grab().toImage();
  EXPECT_EQ(img.pixelColor(500, 100), QColor(0, 255, 0));   // selection frame
  // Row 0 is the one-pixel margin above the windows, where the grid itself shows through.
  EXPECT_EQ(img.pixelColor(600, 0), QColor(Qt::black));     // the grid's own colour
  EXPECT_EQ(img.pixelColor(450, 305), QColor(50, 50, 50));  // caption strip of window 2
  // The caption text keeps its grey: look for a pixel of that colour in window 1's strip.
  bool grey = false;
  for (int x = 502; x < 600 && !grey; ++x)
    for (int y = 2; y < 12 && !grey; ++y) {
      // Accepts a range of neutral greys because font smoothing blends the strokes with the strip.
      // The strip's own grey of 50 is below the range, so the background cannot satisfy the check.
      const QColor c = img.pixelColor(x, y);
      grey = c.red() > 110 && c.red() < 160 && c.red() == c.green() && c.green() == c.blue();
    }
  EXPECT_TRUE(grey);
}

TEST_F(VideoPanelTest, ClickOnAWindowSelectsIt) {
  panel->setnVideo(4);
  // The click goes to the video area, not to the panel, so it also proves that a child passes the
  // selection on to the grid.
  QTest::mouseClick(panel->videoWidget(2), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(panel->cur(), 2);
  EXPECT_EQ(selections, std::vector<int>({2}));
}

TEST_F(VideoPanelTest, DoubleClickTogglesFullSizeAndTheSameLayoutReturnsToTheGrid) {
  panel->setnVideo(4);
  // The double click both selects the window and enlarges it over the whole grid, where the
  // caption strip still takes 12 of the 600 rows.
  QTest::mouseDClick(panel->videoWidget(1), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(panel->cur(), 1);
  EXPECT_EQ(panel->FullScreen(), 1);
  EXPECT_EQ(geometryOf(1), QRect(0, 0, 1000, 600));
  EXPECT_EQ(panel->videoWidget(1)->geometry(), QRect(0, 12, 1000, 588));
  EXPECT_FALSE(panel->frameWidget(0)->isVisible());
  // At full size there is no room around the window for the selection frame, so it is hidden
  // although window 1 stays selected.
  EXPECT_FALSE(panel->selectvisible());

  // Choosing the current layout again leaves full size.
  panel->setnVideo(4);
  EXPECT_EQ(panel->FullScreen(), 0);
  EXPECT_EQ(geometryOf(1), asQRect(panel->layoutRect(1)));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(panel->frameWidget(i)->isVisible());
  EXPECT_TRUE(panel->selectvisible());

  // And a second double-click toggles back as well.
  panel->toggleFullSize(1);
  panel->toggleFullSize(1);
  EXPECT_EQ(panel->FullScreen(), 0);
  EXPECT_EQ(geometryOf(1), asQRect(panel->layoutRect(1)));
}

TEST_F(VideoPanelTest, FullSizeSurvivesAResizeOfTheGrid) {
  panel->setnVideo(9);
  panel->fullid(4);
  // A resize recomputes the layout, which must not put the enlarged window back into its cell or
  // show the others again.
  panel->resize(800, 500);
  test::processEvents();
  EXPECT_EQ(panel->FullScreen(), 1);
  EXPECT_EQ(geometryOf(4), QRect(0, 0, 800, 500));
  EXPECT_FALSE(panel->frameWidget(0)->isVisible());
}

TEST_F(VideoPanelTest, RateLabelShowsKilobytesOrNothingWhenIdle) {
  panel->setnVideo(4);
  // Labels show whole kilobytes: 51200 / 1024 = 50, and 1023 rounds down to 0. A counter of -1
  // marks an idle window and gives an empty label, unlike an active one that received nothing.
  panel->setFlowinfo(0, 51200);
  panel->setFlowinfo(1, -1);
  panel->setFlowinfo(2, 1023);
  panel->addFlowinfo(1, 5000);  // an idle window stays idle
  panel->refreshFlowinfo();
  EXPECT_EQ(panel->getlflowinfo(0), "50KB/s");
  EXPECT_EQ(panel->getlflowinfo(1), "");
  EXPECT_EQ(panel->getlflowinfo(2), "0KB/s");
  // Refreshing shows the bytes gathered since the last refresh and resets the counter, but leaves
  // -1 alone so that idle is not mistaken for a rate of 0.
  EXPECT_EQ(panel->getFlowinfo(0), 0);  // counting starts again
  EXPECT_EQ(panel->getFlowinfo(1), -1);
  panel->addFlowinfo(0, 2048);
  panel->refreshFlowinfo();
  EXPECT_EQ(panel->getlflowinfo(0), "2KB/s");
}

TEST_F(VideoPanelTest, RateCountersTakeBytesFromOtherThreads) {
  panel->setnVideo(1);
  // Starts the counter at 0, since additions to an idle window are ignored.
  panel->setFlowinfo(0, 0);
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i) panel->addFlowinfo(0, 1024);
  });
  std::thread b([&] {
    for (int i = 0; i < 1000; ++i) panel->addFlowinfo(0, 1024);
  });
  a.join();
  b.join();
  panel->refreshFlowinfo();
  // Two threads add 1000 times 1024 bytes each, so any lost update would show as less than 2000.
  EXPECT_EQ(panel->getlflowinfo(0), "2000KB/s");
}

TEST_F(VideoPanelTest, CaptionAndSpeedText) {
  panel->setnVideo(4);
  panel->setlbouts(2, QStringLiteral("大门"));
  EXPECT_EQ(panel->getlbouts(2), QStringLiteral("大门"));
  panel->SetSpeedinfo(2, QStringLiteral("2X"));
  // The speed is appended to the caption after four dashes, and getlbouts returns the combined
  // text.
  EXPECT_EQ(panel->getlbouts(2), QStringLiteral("大门----2X"));
}

TEST_F(VideoPanelTest, ADecoderThreadsPictureIsPaintedOnTheUiThread) {
  panel->setnVideo(4);
  VideoSurface *s = panel->getchild(1);
  // Read here, before the thread starts, so the producer works with a fixed size and touches no
  // widget.
  const PictureSize size = s->targetSize();
  std::thread producer([&] {
    VideoPicture *pic = s->acquire(size);
    ASSERT_NE(pic, nullptr);
    uint8_t *p = pic->bits();
    // Pixels are written as packed 32-bit values in the order blue, green, red, alpha, so 200 in
    // the third byte must show as red.
    for (int i = 0; i < size.width * size.height; ++i) {
      p[i * 4 + 0] = 0;    // B
      p[i * 4 + 1] = 0;    // G
      p[i * 4 + 2] = 200;  // R
      p[i * 4 + 3] = 255;
    }
    s->publish(pic);
  });
  producer.join();
  // The producer has already finished, but the picture appears only once the event loop runs here,
  // hence the bounded wait instead of a direct check.
  ASSERT_TRUE(waitFor([&] {
    return panel->videoWidget(1)->grab().toImage().pixelColor(100, 100) == QColor(200, 0, 0);
  }));
  // An area without a picture keeps its "no signal" background.
  EXPECT_EQ(panel->videoWidget(0)->grab().toImage().pixelColor(2, 2), QColor(20, 20, 20));
}

TEST_F(VideoPanelTest, SinpicSavesTheSelectedWindowAsShownAsBmp) {
  panel->setnVideo(4);
  // The file is made from the selected window, so the selection decides what the checks below see.
  panel->setcur(2);
  panel->setlbouts(2, QStringLiteral("camera 2"));
  QTemporaryDir dir;
  const QString file = dir.filePath("shot.bmp");
  ASSERT_TRUE(panel->sinpic(file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A BMP file starts with these two letters, so the format is checked apart from the file name.
  EXPECT_EQ(f.read(2), QByteArray("BM"));
  f.close();
  const QImage img(file);
  // The size is that of the whole frame, 298 rows and not 286, so the caption strip is part of the
  // picture.
  EXPECT_EQ(img.size(), QSize(498, 298));
  EXPECT_EQ(img.pixelColor(5, 100), QColor(20, 20, 20));  // the video area
  // Sampled in the last column, away from the caption text at the left.
  EXPECT_EQ(img.pixelColor(497, 2), QColor(50, 50, 50));  // the caption strip's frame colour
}

TEST_F(VideoPanelTest, DropIsForwardedWithTheTargetWindow) {
  panel->setnVideo(4);
  int dropped = -1;
  panel->setDropHandler([&](int w, QDropEvent *) { dropped = w; });
  bool asked = false;
  panel->setDragOverHandler([&](int w, QDragMoveEvent *) {
    asked = (w == 3);
    return true;
  });
  // Both events keep a pointer to this object, so it must outlive them.
  QMimeData mime;
  // An enter event is also a move event in Qt, so the drag-over handler answers it, and its true
  // result is what accepts the drag.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel->videoWidget(3), &enter);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel->videoWidget(3), &drop);
  // The handler gets the index of the window under the pointer, although the event was sent to
  // that window's inner video area.
  EXPECT_EQ(dropped, 3);
}

}  // namespace
}  // namespace morvane
