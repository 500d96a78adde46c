// Keys: the Qt key table, the focus keeper's hand-over to its key handler,
// the last key's data, the character keys and the key state.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <vector>

#include "WidgetsTestSupport.h"
#include "widgets/FocusKeeper.h"
#include "widgets/VirtualKeys.h"

namespace quor {
// Builds Qt key events by hand or through QTest and compares what the widgets code makes of them
// with expected TVirtualKey pairs. The pure lookups run from tables of rows; the rest send events
// to the keeper or the edit of a KeyWindow and then read its two records, LastKeyData or
// AsyncKeyDown. LastKeyData and the key state outlive a single event, so each check has to follow
// its own event directly. PrintTo sits in the namespace of TVirtualKey so that GoogleTest finds it
// and failed comparisons show the pair, both numbers in hex.
void PrintTo(const TVirtualKey& k, std::ostream* os) { *os << "(0x" << std::hex << k.Key << ", " << int(k.Shift) << ")"; }
namespace {

class Keys : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so this runs before any body creates a widget.
  Keys() { test::StartWidgetsTests(); }
};

TEST_F(Keys, QtKeysGiveTheirVirtualKeyAndShiftBits) {
  using M = Qt::KeyboardModifiers;
  const M none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier,
          pad = Qt::KeypadModifier;
  // The modifiers are part of the lookup, not just copied into the shift bits: Key_Asterisk with
  // Shift is the 8 key, while with the keypad flag it is VK_MULTIPLY. The keypad flag itself
  // leaves no bit in the result, as Key_5 with it gives VK_NUMPAD0 + 5 and shift 0.
  struct Row {
    int Key;
    M Mods;
    TVirtualKey Want;
  } rows[] = {
      {Qt::Key_A, none, {'A', 0}},
      {Qt::Key_Z, shift, {'Z', kShiftBit}},
      {Qt::Key_1, none, {'1', 0}},
      {Qt::Key_Exclam, shift, {'1', kShiftBit}},  // Shift+1
      {Qt::Key_ParenRight, shift, {'0', kShiftBit}},
      {Qt::Key_Asterisk, shift, {'8', kShiftBit}},
      {Qt::Key_5, pad, {VK_NUMPAD0 + 5, 0}},
      {Qt::Key_0, pad | shift, {VK_NUMPAD0, kShiftBit}},
      {Qt::Key_Asterisk, pad, {VK_MULTIPLY, 0}},
      {Qt::Key_Plus, pad, {VK_ADD, 0}},
      {Qt::Key_Minus, pad, {VK_SUBTRACT, 0}},
      {Qt::Key_Comma, pad, {VK_DECIMAL, 0}},
      {Qt::Key_Enter, pad, {VK_RETURN, 0}},
      {Qt::Key_Home, pad, {VK_HOME, 0}},  // keypad 7 with Num Lock off
      {Qt::Key_Plus, shift, {VK_OEM_PLUS, kShiftBit}},
      {Qt::Key_Equal, none, {VK_OEM_PLUS, 0}},
      {Qt::Key_Less, shift, {VK_OEM_COMMA, kShiftBit}},
      {Qt::Key_Underscore, shift, {VK_OEM_MINUS, kShiftBit}},
      {Qt::Key_Question, shift, {VK_OEM_2, kShiftBit}},
      {Qt::Key_BraceRight, shift, {VK_OEM_6, kShiftBit}},
      {Qt::Key_Left, ctrl, {VK_LEFT, kCtrlBit}},
      {Qt::Key_PageDown, none, {VK_NEXT, 0}},
      {Qt::Key_F5, alt, {VK_F1 + 4, kAltBit}},
      {Qt::Key_F12, ctrl | shift, {VK_F1 + 11, kCtrlBit | kShiftBit}},
      {Qt::Key_Delete, ctrl | alt, {VK_DELETE, kCtrlBit | kAltBit}},
      {Qt::Key_Insert, none, {VK_INSERT, 0}},
      {Qt::Key_Backspace, none, {VK_BACK, 0}},
      {Qt::Key_Backtab, shift, {VK_TAB, kShiftBit}},
      {Qt::Key_Escape, none, {VK_ESCAPE, 0}},
      {Qt::Key_Space, none, {VK_SPACE, 0}},
      {Qt::Key_Eacute, none, {0, 0}},  // no key of its own
  };
  for (const Row& r : rows) {
    // The event carries no text, so the result can come only from the key code and the modifiers.
    QKeyEvent e(QEvent::KeyPress, r.Key, r.Mods);
    EXPECT_EQ(VirtualKeyOf(e), r.Want) << "Qt key 0x" << std::hex << r.Key << " modifiers " << r.Mods.toInt();
  }
}

// A window with a focus keeper beside an edit, recording what reaches the
// window itself.
class KeyWindow : public QWidget {
 public:
  KeyWindow() {
    edit = new QLineEdit(this);
    edit->setGeometry(10, 10, 80, 20);
    // The handler records a key before it answers, so X shows up in handled as well as in
    // reachedWindow. True ends the key at the keeper; false lets it go on to this window.
    keeper = new TFocusKeeper(this, [this](uint16_t key, uint8_t shift) {
      handled.push_back({key, shift});
      return key != 'X';  // X is left to the window
    });
    resize(200, 100);
  }
  // The base class is not called and the event stays accepted, so a key that arrives here is
  // recorded and travels no further.
  void keyPressEvent(QKeyEvent* e) override { reachedWindow.push_back(e->key()); }

  // Both children belong to the window as their QObject parent and are deleted with it.
  QLineEdit* edit;
  TFocusKeeper* keeper;
  std::vector<TVirtualKey> handled;
  std::vector<int> reachedWindow;
};

TEST_F(Keys, TheFocusKeeperHandsKeysToItsHandlerAndPassesTheRestOn) {
  KeyWindow w;
  // The keeper lies left of the window's visible area but is not hidden, since a hidden widget
  // could not take the focus. isVisibleTo answers for the case that w is shown, so the test need
  // not show it.
  EXPECT_EQ(w.keeper->x(), -100);
  EXPECT_TRUE(w.keeper->isVisibleTo(&w));
  EXPECT_EQ(w.keeper->focusPolicy() & Qt::TabFocus, Qt::TabFocus);

  QTest::keyClick(w.keeper, Qt::Key_Left);
  QTest::keyClick(w.keeper, Qt::Key_Exclam, Qt::ShiftModifier);
  QTest::keyClick(w.keeper, Qt::Key_X);
  // Shift itself comes first, as a key of its own.
  EXPECT_EQ(w.handled,
            (std::vector<TVirtualKey>{{VK_LEFT, 0}, {VK_SHIFT, kShiftBit}, {'1', kShiftBit}, {'X', 0}}));
  // Only the key the handler left reaches the window.
  EXPECT_EQ(w.reachedWindow, std::vector<int>{Qt::Key_X});
}

TEST_F(Keys, TheArrowKeysDoNotMoveTheFocus) {
  KeyWindow w;
  w.show();
  w.activateWindow();
  // A widget has the focus only while its window is active, so hasFocus below would fail without
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.keeper->setFocus();
  ASSERT_TRUE(w.keeper->hasFocus());
  // Sent to the focus widget, as the keyboard would.
  for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down})
    QTest::keyClick(static_cast<QWidget*>(nullptr), k);
  EXPECT_TRUE(w.keeper->hasFocus());
  // Five clicks give five entries: the releases are not handed to the handler, and no arrow went
  // to the edit instead.
  EXPECT_EQ(w.handled.size(), 5u);
}

TEST_F(Keys, LastKeyDataKeepsTheRepeatBitAndTheTypedText) {
  KeyWindow w;
  QKeyEvent first(QEvent::KeyPress, Qt::Key_Less, Qt::ShiftModifier, QStringLiteral("<"), false);
  // sendEvent delivers before it returns, so LastKeyData already describes this key on the next
  // line.
  QCoreApplication::sendEvent(w.keeper, &first);
  EXPECT_FALSE(LastKeyData.IsRepeat());
  EXPECT_EQ(LastKeyData.Data & 0xFFFF, 1u);  // the repeat count
  EXPECT_TRUE(KeyTypedChar(LastKeyData, '<'));
  EXPECT_FALSE(KeyTypedChar(LastKeyData, '>'));

  QKeyEvent again(QEvent::KeyPress, Qt::Key_Less, Qt::ShiftModifier, QStringLiteral("<"), true);
  QCoreApplication::sendEvent(w.keeper, &again);
  EXPECT_TRUE(LastKeyData.IsRepeat());
  EXPECT_NE(LastKeyData.Data & kKeyDataRepeatBit, 0u);

  // A German layout types "<" on a key of its own, without Shift: the text
  // still tells it.
  QKeyEvent german(QEvent::KeyPress, Qt::Key_Less, Qt::NoModifier, QStringLiteral("<"), false);
  QCoreApplication::sendEvent(w.keeper, &german);
  EXPECT_TRUE(KeyTypedChar(LastKeyData, '<'));

  // This event has no text, so the "<" of the key before must not linger in LastKeyData.
  QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
  QCoreApplication::sendEvent(w.keeper, &arrow);
  EXPECT_FALSE(KeyTypedChar(LastKeyData, '<'));
  EXPECT_NE(LastKeyData.Data & kKeyDataAltBit, 0u);
}

TEST_F(Keys, CharacterKeysComeFromTheUsLayout) {
  InitCharKeys();
  EXPECT_EQ(CharKeyLess, (TVirtualKey{VK_OEM_COMMA, kShiftBit}));
  EXPECT_EQ(CharKeyGreater, (TVirtualKey{VK_OEM_PERIOD, kShiftBit}));
  EXPECT_EQ(CharKeyPlus, (TVirtualKey{VK_OEM_PLUS, kShiftBit}));
  EXPECT_EQ(CharKeyMinus, (TVirtualKey{VK_OEM_MINUS, 0}));
  EXPECT_EQ(CharKeyUnderscore, (TVirtualKey{VK_OEM_MINUS, kShiftBit}));

  struct Row {
    char Ch;
    bool Known;
    TVirtualKey Want;
  } rows[] = {{'a', true, {'A', 0}}, {'Q', true, {'Q', kShiftBit}}, {'7', true, {'7', 0}},
              {'&', true, {'7', kShiftBit}}, {' ', true, {VK_SPACE, 0}}, {'"', true, {VK_OEM_7, kShiftBit}},
              {'\t', false, {0, 0}}, {'\x80', false, {0, 0}}};
  for (const Row& r : rows) {
    // Starts from a value no row expects, so the rows with Known false also prove that both
    // outputs are set to 0 rather than left alone.
    TVirtualKey k{1, 1};
    EXPECT_EQ(CharToVirtualKey(r.Ch, k.Key, k.Shift), r.Known) << r.Ch;
    EXPECT_EQ(k, r.Want) << r.Ch;
  }
}

TEST_F(Keys, AsyncKeyDownFollowsPressReleaseAndFocusLoss) {
  KeyWindow w;
  InstallKeyStateFilter();
  EXPECT_EQ(AsyncKeyDown(VK_SHIFT), 0);
  // The key goes to the edit, not the keeper: the state follows keys sent to other widgets too.
  QTest::keyPress(w.edit, Qt::Key_Shift);
  EXPECT_EQ(AsyncKeyDown(VK_SHIFT), 0x8001);
  QTest::keyRelease(w.edit, Qt::Key_Shift);
  EXPECT_EQ(AsyncKeyDown(VK_SHIFT), 0);

  QTest::keyPress(w.keeper, Qt::Key_A);
  QTest::keyPress(w.keeper, Qt::Key_Control);
  // Both keys are held at once, each with its own state. A is asked again below without a new
  // press and still gives 0x8001, so reading does not clear the low bit.
  EXPECT_EQ(AsyncKeyDown('A'), 0x8001);
  EXPECT_EQ(AsyncKeyDown(VK_CONTROL), 0x8001);
  // An auto-repeat's release does not let the key up.
  QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(), true);
  QCoreApplication::sendEvent(w.keeper, &repeatUp);
  EXPECT_EQ(AsyncKeyDown('A'), 0x8001);

  // Neither key has been released here. Once another application is active the releases would go
  // there, so the deactivation itself has to let every held key up.
  QEvent deactivate(QEvent::ApplicationDeactivate);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &deactivate);
  EXPECT_EQ(AsyncKeyDown('A'), 0);
  EXPECT_EQ(AsyncKeyDown(VK_CONTROL), 0);
}

}  // namespace
}  // namespace quor
