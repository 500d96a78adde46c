// The graphic objects of a laid-out page: every visible item but the staff
// lines, brackets and bar numbers. The staff formatter makes each object
// with its final layout coordinates (in the frame of its system) and hangs
// it in a chain of the page model; painting walks the chains and each
// object draws itself on the current page writer. Objects bound to a song
// symbol carry it, for hit-testing and to show its selection. Main thread,
// inside the song's display lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "song/SongQueries.h"

namespace quor {

struct TSymbolNode;
struct barheadtyp;
struct TRehearsalMark;
class TPartStaff;

class TMusGraphic {
 public:
  virtual ~TMusGraphic() = default;
  TMusGraphic() = default;
  TMusGraphic(const TMusGraphic&) = delete;
  TMusGraphic& operator=(const TMusGraphic&) = delete;

  virtual void Draw() {}
  // Called for each part staff of the system for objects of a system-level
  // chain, first set for the first part staff only: by default the object
  // is drawn once.
  virtual void DrawOnStaff(TPartStaff& staff, bool first) {
    (void)staff;
    if (first) Draw();
  }

  TMusGraphic* Next = nullptr;
};

// A singly linked chain of graphics through Next, owned through its first
// object; new objects go in front. Freed iteratively.
class TGraphicChain {
 public:
  TGraphicChain() = default;
  ~TGraphicChain() { Free(); }
  TGraphicChain(const TGraphicChain&) = delete;
  TGraphicChain& operator=(const TGraphicChain&) = delete;
  TGraphicChain(TGraphicChain&& o) noexcept : First(o.First) { o.First = nullptr; }
  TGraphicChain& operator=(TGraphicChain&& o) noexcept {
    if (this != &o) {
      Free();
      First = o.First;
      o.First = nullptr;
    }
    return *this;
  }

  void Push(std::unique_ptr<TMusGraphic> g) {
    g->Next = First;
    First = g.release();
  }
  void Free();
  // Unlinks and frees every graphic for which pred answers true.
  template <class Pred>
  int32_t RemoveIf(Pred pred) {
    int32_t n = 0;
    TMusGraphic** link = &First;
    while (*link) {
      TMusGraphic* g = *link;
      if (pred(*g)) {
        *link = g->Next;
        delete g;
        ++n;
      } else {
        link = &g->Next;
      }
    }
    return n;
  }

  TMusGraphic* First = nullptr;
};

// ---- Objects not bound to a symbol ----

class TMultirestObject : public TMusGraphic {
 public:
  TMultirestObject() = default;
  // The bar from x, width wide: the rest's ends a quarter of it inside.
  TMultirestObject(int32_t x, int32_t width, int32_t y, int32_t count);
  void Draw() override;
  int32_t X1 = 0, X2 = 0, Count = 0, Y = 0;
};

class TMeterobject : public TMusGraphic {
 public:
  void Draw() override;
  int32_t NumX = 0, DenX = 0, Y = 0, Numerator = 0, Denominator = 0;
  uint8_t AsSymbol = 0;
};

// A key signature, with the naturals that cancel the key before it.
class TFixedaccis : public TMusGraphic {
 public:
  void Draw() override;
  int32_t OldKey = 0, Key = 0, X = 0, SharpY = 0, FlatY = 0;
};

// Key and time of a digit staff (numbered notation).
class TAsianKeyMeter : public TMusGraphic {
 public:
  void Draw() override;
  int32_t X = 0, Y = 0, HalfHeight = 0;
  uint8_t KeyShown = 0, MeterShown = 0;
  std::string KeyText;  // "1=" or "6="
  char KeyLetter = 'C';
  int32_t KeyAccidental = 0;  // -2..2
  int32_t Numerator = 0, Denominator = 0;
  int32_t AccidentalX = 0, LetterX = 0, NumeratorX = 0, DenominatorX = 0;
};

class TRehearsalmarkObject : public TMusGraphic {
 public:
  void Draw() override;
  int32_t X = 0, Y = 0;
  const TRehearsalMark* Mark = nullptr;
};

// ---- Objects bound to a song symbol ----

class TSymbolGraphic : public TMusGraphic {
 public:
  // Selected symbols draw in the selection colour; EndDraw adds the handle
  // at (X, Y) and goes back to normal colours.
  bool BeginDraw();
  void EndDraw();

  TSymbolNode* Symbol = nullptr;  // none for clefs the formatter made
  barheadtyp* Bar = nullptr;
  uint8_t SystemLevel = 0;
  int32_t X = 0, Y = 0;
};

// SpanKind of objects that may run across systems.
enum : uint8_t { kSpanInside = 0, kSpanContinues = 1, kSpanBegunBefore = 2, kSpanBoth = 3 };

class TClefObject : public TSymbolGraphic {
 public:
  void Draw() override;
  int32_t StaffNo = 1;
  TPartStaff* Staff = nullptr;
  std::unique_ptr<TClefChangeRec> Clef;
  uint8_t FromSong = 0;
  uint8_t AtSystemStart = 0;
};

class TCrescObject : public TSymbolGraphic {
 public:
  void Draw() override;
  uint8_t SpanKind = 0;
  int32_t X2 = 0, OpenStart = 0, OpenEnd = 0;
};

class TSlurObject : public TSymbolGraphic {
 public:
  void Draw() override;
  uint8_t SpanKind = 0;
  int32_t C1X = 0, C1Y = 0, C2X = 0, C2Y = 0, EndX = 0, EndY = 0, ClipLeft = 0, ClipRight = 0;
};

// Ties and dynamic slurs: elliptic arcs.
class TTransposingSlurObject : public TSymbolGraphic {
 public:
  void Draw() override;
  uint8_t SpanKind = 0;
  int32_t EndX = 0, EndY = 0, ClipLeft = 0, ClipRight = 0;
  int32_t Direction = 1;
  long double Curvature = 0;
  uint8_t Small = 0;
};

class TLineObject : public TSymbolGraphic {
 public:
  void Draw() override;
  uint8_t SpanKind = 0;
  int32_t X2 = 0, Y2 = 0;
};

class TBasicSymbObject : public TSymbolGraphic {
 public:
  void Draw() override;
};

// An invisible anchor that can be selected.
class TGuiderSymbObject : public TSymbolGraphic {
 public:
  void Draw() override;
};

class TSimileObject : public TSymbolGraphic {
 public:
  void Draw() override;
  uint8_t TwoBar = 0;
};

class TTextObject : public TSymbolGraphic {
 public:
  void Draw() override;
  int16_t Alignment = 0;
  uint16_t Font = 0;
  uint8_t Hyphen = 0;
  int32_t HyphenX = 0, HyphenY = 0;
};

class TBarLineSymb : public TSymbolGraphic {
 public:
  void DrawOnStaff(TPartStaff& staff, bool first) override;
};

// Endings: start, continuation and end.
class THouseObject : public TSymbolGraphic {
 public:
  void Draw() override;
  int32_t X2 = 0;
};

class TTempomarkingObject : public TSymbolGraphic {
 public:
  void Draw() override;
  int32_t Number = 0;  // beats per minute; 0: note equals note
  int32_t NoteValue = 4, NoteValue2 = 4;
  uint8_t Dotted = 0, Dotted2 = 0;
};

// Bytes of a symbol's data block at a fixed offset; 0 where the block
// ends before them.
uint8_t SymbolDataByte(const TSymbolNode& symbol, size_t offset);
uint16_t SymbolDataWord(const TSymbolNode& symbol, size_t offset);
int32_t SymbolDataInt32(const TSymbolNode& symbol, size_t offset);

}  // namespace quor
