// The start-up resources of the windows: the program's 17 mouse cursors,
// the small font of the mixer and arrange controls, the metronome
// display's beat images, and images from the program folder's
// "rtBitmaps/". StartWidgets loads them once the application runs; a
// missing file leaves a blank image (or the arrow cursor) and is named in
// one message, and the program goes on.
#pragma once
#include <QCursor>
#include <QFont>
#include <QPixmap>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/GdiFonts.h"

namespace quor {

// The cursors' indexes; ProgramCursorName gives each one's image name.
enum TProgramCursorIndex : int32_t {
  crCircledSpot = 1,
  crStraightArrow,
  crSoundInspect,
  crScissor1,
  crScissor2,
  crSideToSide,
  crUpDown,
  crFrontMove,
  crEndMove,
  crMoveAllDir,
  crBullsEye,
  crNoteCursor,
  crNoteNoNote,
  crDrawBrace,
  crDrawBracket,
  crDrawBarline,
  crRest,
};
inline constexpr int32_t kProgramCursorCount = 17;

// "crCircledSpot" for 1 ... "crRest" for 17; empty outside 1..17.
std::string_view ProgramCursorName(int32_t index);
// The point of the cursor's image that is the mouse position.
QPoint ProgramCursorHotSpot(int32_t index);
// Cursor 1..17 as loaded by StartWidgets; the arrow cursor before that,
// outside 1..17 and for a cursor whose image is missing.
QCursor ProgramCursor(int32_t index);

// An image of the program folder's "rtBitmaps/" (BMP or PNG); a null
// pixmap when the file is missing or unreadable.
QPixmap LoadProgramBitmap(std::string_view name);
// The same, transparent where it has the colour of its bottom-left pixel
// (tool bar and palette pictures).
QPixmap LoadTransparentProgramBitmap(std::string_view name);

// The metronome display's images "BeatDotNormal.bmp", "BeatDotHighLight.bmp",
// "SubdivNormal.bmp", "SubdivHighLight.bmp" (null before StartWidgets or
// when missing).
const QPixmap& BeatDotNormalBmp();
const QPixmap& BeatDotHighLightBmp();
const QPixmap& SubdivNormalBmp();
const QPixmap& SubdivHighLightBmp();

// "Small Fonts" at a 9-pixel character height (drawn with the face the
// substitution table gives it), as a drawing context's font and as a
// widget font.
TGdiFontRef SmallFont();
QFont SmallQFont();

// Loads the cursors, images and font, installs the key state filter and
// fills the character keys. Answers the image files that are missing (and
// names them in one message); a second call does nothing and answers none.
std::vector<std::string> StartWidgets();
// Releases what StartWidgets loaded (before the application ends).
void StopWidgets();
bool WidgetsStarted();

}  // namespace quor
