// Spin boxes, the gear, the trash icon, the yes/no captions and the crash hook.
#include <QDoubleSpinBox>
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QTextLayout>
#include <QWheelEvent>

#include <fstream>
#include <sstream>

#include "app/crash_hook.h"
#include "app/gear.h"
#include "app/shared_widgets.h"
#include "platform/paths.h"
#include "window_support.h"

namespace window_test {
namespace {

class SharedWidgets : public WindowFixture {};

TEST_F(SharedWidgets, SpinBoxArrowsFollowTheBoxAndTheWheelChangesNothing) {
  QWidget page;
  auto* sb = app::make_scroll_safe(new QSpinBox(&page));
  sb->setRange(0, 5);
  sb->setValue(5);
  sb->resize(100, 30);
  page.show();
  auto* overlay = qobject_cast<app::SpinBoxArrowOverlay*>(sb->property("_arrow_overlay").value<QObject*>());
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->btn_up->geometry(), QRect(80, 1, 18, 14));
  EXPECT_EQ(overlay->btn_down->geometry(), QRect(80, 15, 18, 14));
  sb->resize(60, 41);
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay->btn_up->geometry(), QRect(40, 1, 18, 19));
  EXPECT_EQ(overlay->btn_down->geometry(), QRect(40, 20, 18, 20));
  EXPECT_EQ(sb->buttonSymbols(), QAbstractSpinBox::NoButtons);
  EXPECT_EQ(sb->focusPolicy(), Qt::StrongFocus);

  // Up at the maximum stays; the click leaves focus where it was.
  QTest::mouseClick(overlay->btn_up, Qt::LeftButton);
  EXPECT_EQ(sb->value(), 5);
  QTest::mouseClick(overlay->btn_down, Qt::LeftButton);
  EXPECT_EQ(sb->value(), 4);
  EXPECT_EQ(overlay->btn_down->focusPolicy(), Qt::NoFocus);
  // Read by their use, never as "black up-pointing triangle".
  EXPECT_EQ(overlay->btn_up->accessibleName(), tq("common.spin_up"));
  EXPECT_EQ(overlay->btn_down->accessibleName(), tq("common.spin_down"));
  EXPECT_EQ(tq("common.spin_up"), "Increase");

  sb->setFocus();
  QWheelEvent wheel(QPointF(10, 10), sb->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(sb, &wheel);
  EXPECT_EQ(sb->value(), 4);
  EXPECT_FALSE(wheel.isAccepted());
}

// A figure in a table cell keeps its sign in front in a right-to-left language, as the cards
// show it ("-33.0000", never "33.0000-"); in a left-to-right one nothing changes.
TEST_F(SharedWidgets, TableFiguresKeepTheirSignInFrontInEveryDirection) {
  app::FigureCellDelegate cells;
  struct Case {
    QString figure;
    int sign, digit;  // positions in the figure
  };
  const Case cases[] = {{"-33.0000", 0, 1}, {"+1.20%", 0, 1}, {"-$6.00", 0, 2}, {"-0.5000 USDT", 0, 1}};
  for (const Qt::LayoutDirection dir : {Qt::LeftToRight, Qt::RightToLeft}) {
    QGuiApplication::setLayoutDirection(dir);
    for (const Case& c : cases) {
      SCOPED_TRACE((dir == Qt::RightToLeft ? "rtl " : "ltr ") + c.figure.toStdString());
      const QString shown = cells.displayText(c.figure, QLocale::c());
      const int shift = static_cast<int>(shown.size() - c.figure.size());
      EXPECT_EQ(shift, dir == Qt::RightToLeft ? 1 : 0);
      // Laid out as a cell lays it out: in the direction of the language.
      QTextLayout layout(shown, QFont());
      QTextOption option;
      option.setTextDirection(dir);
      layout.setTextOption(option);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      const QList<QGlyphRun> sign = layout.glyphRuns(c.sign + shift, 1);
      const QList<QGlyphRun> digit = layout.glyphRuns(c.digit + shift, 1);
      ASSERT_FALSE(sign.isEmpty());
      ASSERT_FALSE(digit.isEmpty());
      EXPECT_LT(sign.front().boundingRect().left(), digit.front().boundingRect().left());
    }
    EXPECT_EQ(cells.displayText(QString("DCA 1"), QLocale::c()), "DCA 1");
  }
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(SharedWidgets, GearTurnsAboutItsCentreWithAHole) {
  const QImage g = app::_render_gear_pixmap(0).toImage();
  ASSERT_EQ(g.size(), QSize(26, 26));
  EXPECT_EQ(qAlpha(g.pixel(13, 13)), 0);    // the hole
  EXPECT_GT(qAlpha(g.pixel(20, 13)), 200);  // tooth 0, right of the centre
  EXPECT_EQ(qAlpha(g.pixel(0, 0)), 0);      // nothing beyond the outer radius
  EXPECT_EQ(qAlpha(g.pixel(24, 13)), 0);
  // About 18 degrees below the tooth, at radius 7.9, lies a gap; turned clockwise by 22.5
  // degrees, the tooth covers it.
  const QImage turned = app::_render_gear_pixmap(22.5).toImage();
  EXPECT_LT(qAlpha(g.pixel(20, 15)), 60);
  EXPECT_GT(qAlpha(turned.pixel(20, 15)), 200);
  EXPECT_LT(qAlpha(turned.pixel(20, 13)), 60);
}

TEST_F(SharedWidgets, TrashIconDrawsItsLid) {
  const QImage img = app::_make_trash_icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(img.size(), QSize(18, 18));
  EXPECT_GT(qAlpha(img.pixel(8, 5)), 100);  // lid
  EXPECT_EQ(qAlpha(img.pixel(1, 16)), 0);
  const QImage big =
      app::_make_trash_icon("#ff0000", 36).pixmap(36, 36).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(big.pixel(17, 10)), 100);  // lid from (6, 10) to (29, 10)
  EXPECT_EQ(qRed(big.pixel(17, 10)), 255);
}

TEST_F(SharedWidgets, YesNoCaptionsFollowTheLanguage) {
  struct C {
    const char* code;
    const char* yes;
    const char* no;
  };
  for (C c : {C{"nl", "Ja", "Nee"}, C{"pl", "Tak", "Nie"}, C{"ja", "Yes", "No"}, C{"en", "Yes", "No"}}) {
    SCOPED_TRACE(c.code);
    i18n::set_language(c.code);
    asker->on_box = [&](QMessageBox& box) {
      EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8(c.yes));
      EXPECT_EQ(box.button(QMessageBox::No)->text(), QString::fromUtf8(c.no));
      EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::No));
      return int(QMessageBox::Yes);
    };
    EXPECT_EQ(app::_ask_yesno(*asker, nullptr, "T", "Q?", true), QMessageBox::Yes);
  }
  i18n::set_language("en");
}

TEST_F(SharedWidgets, CrashHookAppendsARecordAndShowsTheBox) {
  std::vector<std::string> boxes;
  app::set_crash_box([&](const std::string& t) { boxes.push_back(t); });
  for (int i = 0; i < 2; ++i) app::_handle_exception(std::make_exception_ptr(std::runtime_error("boom")));
  app::set_crash_box({});
  std::ifstream in(platform::data_folder() / "crash.log");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const std::string sep = "\n" + std::string(60, '=') + "\n";
  ASSERT_EQ(text.rfind(sep, 0), 0u);
  EXPECT_EQ(text.find(sep, 1) != std::string::npos, true);
  // Two empty lines between one record's error text and the next separator.
  EXPECT_NE(text.find("std::runtime_error: boom\n\n" + sep), std::string::npos) << text;
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("Onverwachte fout:\n\n", 0), 0u);
  EXPECT_NE(boxes[0].find("boom"), std::string::npos);
}

}  // namespace
}  // namespace window_test
