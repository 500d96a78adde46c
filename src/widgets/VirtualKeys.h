// Keys as the program's key handling knows them: virtual-key codes with the
// shift bits 1 Shift, 2 Alt, 4 Ctrl, made from Qt's key events by one table
// (the US layout's keys); the data of the last key a focus keeper received;
// the character keys the arrange window compares with; and the key state
// kept by an application event filter.
#pragma once
#include <QtGlobal>
#include <Qt>

#include <cstdint>
#include <string>

class QKeyEvent;

namespace quor {

// Virtual-key codes.
constexpr uint16_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04;
constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14;
constexpr uint16_t VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;
constexpr uint16_t VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F;
// '0'..'9' are 0x30..0x39, 'A'..'Z' are 0x41..0x5A.
constexpr uint16_t VK_APPS = 0x5D;
constexpr uint16_t VK_NUMPAD0 = 0x60;  // ..VK_NUMPAD9 = 0x69
constexpr uint16_t VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D;
constexpr uint16_t VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F;
constexpr uint16_t VK_F1 = 0x70;  // ..VK_F24 = 0x87
constexpr uint16_t VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
constexpr uint16_t VK_OEM_1 = 0xBA;       // ; :
constexpr uint16_t VK_OEM_PLUS = 0xBB;    // = +
constexpr uint16_t VK_OEM_COMMA = 0xBC;   // , <
constexpr uint16_t VK_OEM_MINUS = 0xBD;   // - _
constexpr uint16_t VK_OEM_PERIOD = 0xBE;  // . >
constexpr uint16_t VK_OEM_2 = 0xBF;       // / ?
constexpr uint16_t VK_OEM_3 = 0xC0;       // ` ~
constexpr uint16_t VK_OEM_4 = 0xDB;       // [ {
constexpr uint16_t VK_OEM_5 = 0xDC;       // \ |
constexpr uint16_t VK_OEM_6 = 0xDD;       // ] }
constexpr uint16_t VK_OEM_7 = 0xDE;       // ' "

// Shift bits of the key handlers.
constexpr uint8_t kShiftBit = 1, kAltBit = 2, kCtrlBit = 4;

struct TVirtualKey {
  uint16_t Key = 0;   // 0: the key has no virtual key
  uint8_t Shift = 0;  // kShiftBit | kAltBit | kCtrlBit
  bool operator==(const TVirtualKey&) const = default;
};

// The shift bits of Qt's modifiers.
uint8_t ShiftBitsOf(Qt::KeyboardModifiers modifiers);
// The virtual key of a Qt key (Qt::KeypadModifier picks the keypad's keys);
// 0 for a key without one. The shifted characters of the US layout's keys
// give their key ("!" is '1', "<" is VK_OEM_COMMA).
uint16_t VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);
// Both of a key event.
TVirtualKey VirtualKeyOf(const QKeyEvent& event);

// The key data of the last key-down a focus keeper received: the 32-bit
// key data (repeat count 1, scan code in bits 16-23, bit 29 with Alt, bit 30
// for an auto-repeat) and the text the key typed.
struct TKeyData {
  uint32_t Data = 0;
  std::string Text;  // UTF-8; empty for keys that type nothing
  bool IsRepeat() const { return (Data & (1u << 30)) != 0; }
};
constexpr uint32_t kKeyDataRepeatBit = 1u << 30;
constexpr uint32_t kKeyDataAltBit = 1u << 29;
extern TKeyData LastKeyData;
// The key data of an event, as a focus keeper stores it.
TKeyData KeyDataOf(const QKeyEvent& event);
// Whether the key typed exactly the character ch (any keyboard layout).
bool KeyTypedChar(const TKeyData& key, char ch);

// The character keys: the virtual key and shift bits that type "<", ">",
// "+", "-" and "_". X11 cannot say which key of the active layout types a
// character, so these come from the US layout; compare the typed text with
// KeyTypedChar where the layout matters.
extern TVirtualKey CharKeyLess, CharKeyGreater, CharKeyPlus, CharKeyMinus, CharKeyUnderscore;
// The US layout's key for a printable ASCII character and the shift bits
// that type it; false (both 0) for other characters.
bool CharToVirtualKey(char ch, uint16_t& vkey, uint8_t& shift);
// Fills the five character keys.
void InitCharKeys();

// 0x8001 (pressed bit 15, copied into bit 0) while the key or mouse button
// is down, else 0. Keys are tracked by an application event filter (made
// on the first call, by StartWidgets or by a focus keeper) and all count as
// up again when the application loses the focus.
int32_t AsyncKeyDown(uint16_t vkey);
// Installs the key state filter on the running application (once).
void InstallKeyStateFilter();

}  // namespace quor
