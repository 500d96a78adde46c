// The value label of drags, menu items with tags, dropped files and the
// multi-I/O notice.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "WidgetsTestSupport.h"
#include "widgets/MultiIoNotice.h"
#include "widgets/WindowUtils.h"

namespace quor {
namespace {

// Tries the small helpers around windows and menus, each test with widgets of its own and only the
// application shared. The value label, the menu items and the dropped files are checked straight
// after the call. The multi-I/O notice is modal and holds its caller until a button is pressed, so
// that test queues the press before it opens the notice.
class SmallWidgets : public ::testing::Test {
 protected:
  SmallWidgets() { test::StartWidgetsTests(); }
};

TEST_F(SmallWidgets, TheInfoWindowSitsOnTheTopLevelWindowAtTheControlsPoint) {
  QWidget form;
  form.resize(400, 300);
  QWidget panel(&form);
  panel.setGeometry(50, 40, 200, 200);
  TInfoWin* info = CreateInfoWin(&panel, 10, 20, "Velocity 64");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->parentWidget(), &form);
  // The point is given in the panel's coordinates and the label lives on the form: 50 + 10 across
  // and 40 + 20 down give (60, 60).
  EXPECT_EQ(info->pos(), QPoint(60, 60));
  EXPECT_EQ(info->text(), "Velocity 64");
  EXPECT_EQ(info->alignment(), Qt::AlignCenter);
  EXPECT_EQ(info->frameShape(), QFrame::Box);
  EXPECT_EQ(info->backgroundRole(), QPalette::ToolTipBase);
  const QSize size = info->size();
  info->SetTxt("Velocity 127, a longer text");
  EXPECT_EQ(info->text(), "Velocity 127, a longer text");
  EXPECT_EQ(info->size(), size);  // no automatic sizing
  EXPECT_EQ(CreateInfoWin(nullptr, 0, 0, "x"), nullptr);
}

TEST_F(SmallWidgets, MenuItemsCarryTheirTagToTheHandler) {
  QObject owner;
  intptr_t chosen = -1;
  // The handler gets the item itself and reads the tag from it. chosen starts at -1, so 42 proves
  // that the handler ran.
  QAction* a = NewMenuItem(&owner, "Piano", true, [&](QAction* item) { chosen = MenuItemTag(item); }, 42);
  QAction* b = NewMenuItem(&owner, "Organ", false, nullptr, 7);
  EXPECT_EQ(a->parent(), &owner);
  EXPECT_EQ(a->text(), "Piano");
  EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(MenuItemTag(b), 7);
  a->trigger();
  EXPECT_EQ(chosen, 42);
}

TEST_F(SmallWidgets, DroppedFilesKeepTheirWholeNames) {
  // 5 + 300 + 4 = 309 characters, which must come back uncut.
  const std::string longName = "/tmp/" + std::string(300, 'n') + ".qvr";
  QMimeData drop;
  // The web address is no local file and is left out of the list.
  drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(longName)), QUrl("https://example.org/song.mid"),
                QUrl::fromLocalFile("/home/me/Song two.mid")});
  std::vector<std::string> list{"kept"};
  DroppedFileList(&drop, list);
  // Names are added behind what the list already holds.
  EXPECT_EQ(list, (std::vector<std::string>{"kept", longName, "/home/me/Song two.mid"}));
  std::vector<std::string> none;
  EXPECT_TRUE(DroppedFileList(nullptr, none).empty());
}

// Presses a button of the modal notice as soon as it shows.
void PressWhenShown(QDialogButtonBox::StandardButton which) {
  // A zero timer fires once events are next handled, which is inside the notice's own loop. The
  // button is captured by value because this function has returned by then.
  QTimer::singleShot(0, [which] {
    auto* form = dynamic_cast<TVstMulitIOWarningForm*>(QApplication::activeModalWidget());
    ASSERT_TRUE(form);
    auto* buttons = form->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(which), Qt::LeftButton);
  });
}

TEST_F(SmallWidgets, TheMultiIoNoticeGoesOnOnlyOnOk) {
  QWidget mixer;
  // Queued first, since the next call does not return until a button is pressed.
  PressWhenShown(QDialogButtonBox::Ok);
  EXPECT_TRUE(ShowVstMultiIOWarning(&mixer));
  PressWhenShown(QDialogButtonBox::Cancel);
  EXPECT_FALSE(ShowVstMultiIOWarning(&mixer));
}

}  // namespace
}  // namespace quor
