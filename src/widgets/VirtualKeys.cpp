/*
 * Turns Qt key events into virtual-key codes with shift bits, and answers whether a key or mouse
 * button is down now. Key events go through one table, VirtualKeyOf, which both the event
 * conversion and the key state filter use, so the two agree on codes. CharToVirtualKey goes the
 * other way, from a character to a key of the US layout, and InitCharKeys fills the shared
 * character keys from it. The filter is a child of the application object and records presses and
 * releases in a bit set that AsyncKeyDown reads, installing the filter first if needed.
 */
#include "widgets/VirtualKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <bitset>

namespace quor {

TKeyData LastKeyData;
// These hold key 0 and no shift bits until InitCharKeys has run, so call it before comparing with
// them.
TVirtualKey CharKeyLess, CharKeyGreater, CharKeyPlus, CharKeyMinus, CharKeyUnderscore;

// Other modifiers, such as Meta and the keypad flag, are dropped. Ctrl+Shift gives 4 | 1 = 5.
uint8_t ShiftBitsOf(Qt::KeyboardModifiers modifiers) {
  uint8_t bits = 0;
  if (modifiers & Qt::ShiftModifier) bits |= kShiftBit;
  if (modifiers & Qt::AltModifier) bits |= kAltBit;
  if (modifiers & Qt::ControlModifier) bits |= kCtrlBit;
  return bits;
}

namespace {

// Returns 0 for a key the keypad does not change, which sends the caller on to the main table.
// Key_5 gives 0x60 + 5 = 0x65.
uint16_t KeypadKeyOf(int k) {
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint16_t>(VK_NUMPAD0 + (k - Qt::Key_0));
  switch (k) {
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    case Qt::Key_Period:
    case Qt::Key_Comma: return VK_DECIMAL;
    case Qt::Key_Slash: return VK_DIVIDE;
    default: return 0;  // Enter, and the cursor keys with Num Lock off, are the main keys'
  }
}

}  // namespace

uint16_t VirtualKeyOf(int k, Qt::KeyboardModifiers modifiers) {
  // The keypad goes first because Qt uses the same key codes for both blocks: without this step
  // keypad * would come out as '8' and keypad + as VK_OEM_PLUS. Keypad Enter gets 0 here and
  // becomes VK_RETURN below.
  if (modifiers & Qt::KeypadModifier) {
    if (uint16_t vk = KeypadKeyOf(k)) return vk;
  }
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<uint16_t>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint16_t>('0' + (k - Qt::Key_0));
  // Both ranges are contiguous, so the offset carries over: Key_F5 gives 0x70 + 4 = 0x74.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<uint16_t>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    // The shifted top row of the US layout.
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    // Punctuation, plain and shifted.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return VK_OEM_PLUS;
    case Qt::Key_Comma:
    case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Period:
    case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Slash:
    case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return VK_OEM_7;
    // Editing, cursor and other keys.
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab; the key stays VK_TAB and the Shift bit tells the two
    // apart.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Help: return VK_HELP;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    default: return 0;
  }
}

TVirtualKey VirtualKeyOf(const QKeyEvent& event) {
  return {VirtualKeyOf(event.key(), event.modifiers()), ShiftBitsOf(event.modifiers())};
}

TKeyData KeyDataOf(const QKeyEvent& event) {
  TKeyData d;
  // The mask keeps the scan code within bits 16-23, clear of the flag bits above. Scan code 0x26
  // with Alt gives 0x20260001.
  d.Data = 1u | ((event.nativeScanCode() & 0xFFu) << 16);
  if (event.modifiers() & Qt::AltModifier) d.Data |= kKeyDataAltBit;
  if (event.isAutoRepeat()) d.Data |= kKeyDataRepeatBit;
  d.Text = event.text().toStdString();
  return d;
}

// Text is UTF-8 and the size is in bytes, so a non-ASCII character, which takes two or more, never
// matches.
bool KeyTypedChar(const TKeyData& key, char ch) { return key.Text.size() == 1 && key.Text[0] == ch; }

bool CharToVirtualKey(char ch, uint16_t& vkey, uint8_t& shift) {
  vkey = 0;
  shift = 0;
  if (ch >= 'a' && ch <= 'z') {
    vkey = static_cast<uint16_t>(ch - 'a' + 'A');
    return true;
  }
  if (ch >= 'A' && ch <= 'Z') {
    vkey = static_cast<uint16_t>(ch);
    shift = kShiftBit;
    return true;
  }
  if (ch >= '0' && ch <= '9') {
    vkey = static_cast<uint16_t>(ch);
    return true;
  }
  // The US layout: each key's plain and shifted character.
  static constexpr struct {
    uint16_t Key;
    // The digits have 0 as their plain character because the range test above has already answered
    // them.
    char Plain, Shifted;
  } kKeys[] = {
      {'0', 0, ')'},          {'1', 0, '!'},          {'2', 0, '@'},          {'3', 0, '#'},
      {'4', 0, '$'},          {'5', 0, '%'},          {'6', 0, '^'},          {'7', 0, '&'},
      {'8', 0, '*'},          {'9', 0, '('},          {VK_SPACE, ' ', 0},     {VK_OEM_1, ';', ':'},
      {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'},
      {VK_OEM_2, '/', '?'},   {VK_OEM_3, '`', '~'},   {VK_OEM_4, '[', '{'},   {VK_OEM_5, '\\', '|'},
      {VK_OEM_6, ']', '}'},   {VK_OEM_7, '\'', '"'},
  };
  for (const auto& k : kKeys) {
    if (k.Plain != 0 && k.Plain == ch) {
      vkey = k.Key;
      return true;
    }
    if (k.Shifted == ch) {
      vkey = k.Key;
      shift = kShiftBit;
      return true;
    }
  }
  return false;
}

// The result of each lookup can be ignored, as all five characters are in the table. '-' and '_'
// get the same key, VK_OEM_MINUS, and differ only in the Shift bit.
void InitCharKeys() {
  auto fill = [](char ch, TVirtualKey& k) { CharToVirtualKey(ch, k.Key, k.Shift); };
  fill('<', CharKeyLess);
  fill('>', CharKeyGreater);
  fill('+', CharKeyPlus);
  fill('-', CharKeyMinus);
  fill('_', CharKeyUnderscore);
}

namespace {

// The keys down, by virtual key; fed by every key event the application
// delivers (a key passed on to a parent is seen again, which changes
// nothing).
class TKeyStateFilter : public QObject {
 public:
  using QObject::QObject;
  // The highest code VirtualKeyOf returns is VK_OEM_7, 0xDE, so 256 bits are enough; a larger code
  // would make set throw.
  std::bitset<256> Down;

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(event);
        // An auto-repeat comes as release and press; the key stays down.
        if (k->isAutoRepeat()) break;
        bool press = event->type() == QEvent::KeyPress;
        // Press and release are looked up separately. If Shift is let go first, Shift+1 is pressed
        // as Key_Exclam and released as Key_1; both map to '1', so the bit is cleared.
        if (uint16_t vk = VirtualKeyOf(k->key(), k->modifiers())) Down.set(vk, press);
        break;
      }
      // Releases made while another application has the focus never arrive here, so without the
      // reset those keys would stay down.
      case QEvent::ApplicationDeactivate:
        Down.reset();
        break;
      case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) Down.reset();
        break;
      default:
        break;
    }
    // The base class returns false, so events are only observed and still reach their receiver.
    return QObject::eventFilter(watched, event);
  }
};

// The pointer becomes null when the application deletes the filter, so a later application object
// gets a new one.
QPointer<TKeyStateFilter>& KeyFilter() {
  static QPointer<TKeyStateFilter> filter;
  return filter;
}

}  // namespace

void InstallKeyStateFilter() {
  auto* app = QCoreApplication::instance();
  if (!app || KeyFilter()) return;
  auto* f = new TKeyStateFilter(app);
  app->installEventFilter(f);
  KeyFilter() = f;
}

int32_t AsyncKeyDown(uint16_t vkey) {
  constexpr int32_t kDown = 0x8001;
  if (vkey == VK_LBUTTON || vkey == VK_RBUTTON || vkey == VK_MBUTTON) {
    // Mouse buttons are known only to a GUI application; with none, or a core one, they count as
    // up.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    Qt::MouseButton b = vkey == VK_LBUTTON ? Qt::LeftButton : vkey == VK_RBUTTON ? Qt::RightButton : Qt::MiddleButton;
    return (QGuiApplication::mouseButtons() & b) ? kDown : 0;
  }
  // A key already held when this first installs the filter counts as up until a new press is seen.
  InstallKeyStateFilter();
  auto& f = KeyFilter();
  // The filter is null when no application exists, and the range check must come before test,
  // which throws for 256 and above.
  return (f && vkey < 256 && f->Down.test(vkey)) ? kDown : 0;
}

}  // namespace quor
