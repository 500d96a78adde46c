/*
 * Two line edits for numbers, one for 32-bit integers and one for real values, each with a lower
 * and an upper limit. While the user types, a validator and RefusesKey keep out characters that
 * cannot belong to a number, but the limits are not enforced yet. Commit, run on Return and on
 * loss of focus, writes the clamped value back into the box, while value() clamps what it reads
 * without touching the text. Texts set by the program go through SetText, which bypasses the
 * filter and emits Changed at most once.
 */
#include "widgets/MyEdits.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QValidator>

#include <cmath>
#include <functional>

namespace quor {

// Passes only the characters of a number, whatever brought them in (keys,
// paste, drop); the box's own texts pass as they are.
class TNumberFilter : public QValidator {
 public:
  TNumberFilter(QObject* parent, std::function<QString(const QString&)> filter)
      : QValidator(parent), filter_(std::move(filter)) {}

  State validate(QString& input, int& pos) const override {
    if (bypass) return Acceptable;
    QString kept = filter_(input);
    if (kept != input) {
      // The cursor keeps its place among the characters that stay.
      int before = static_cast<int>(filter_(input.left(pos)).size());
      input = kept;
      pos = std::min(before, static_cast<int>(input.size()));
    }
    return Acceptable;
  }

  bool bypass = false;

 private:
  std::function<QString(const QString&)> filter_;
};

namespace {

QChar DecimalSeparator() {
  QString d = QLocale().decimalPoint();
  return d.isEmpty() ? QChar('.') : d.front();
}

// Keeps digits, a "-" as the first character when allowed, and the other
// characters allowed.
QString FilterNumber(const QString& s, bool minus, const QString& others) {
  QString out;
  for (QChar c : s) {
    // isDigit also accepts the digits of other scripts, so the range test limits it to 0 to 9.
    if (c.isDigit() && c.unicode() < 128) {
      out += c;
    } else if (c == '-') {
      if (minus && out.isEmpty()) out += c;
    } else if (others.contains(c)) {
      out += c;
    }
  }
  return out;
}

// Whether a typed key would bring in a character the filter drops; such a
// key is swallowed whole, leaving the selection as it was.
template <class Edit>
bool RefusesKey(const Edit* e, const QKeyEvent* event) {
  const QString typed = event->text();
  // Keys without printable text, such as Backspace or Return, and Ctrl shortcuts go to the line
  // edit unchecked.
  if (typed.isEmpty() || !typed.front().isPrint() || (event->modifiers() & Qt::ControlModifier)) return false;
  QString t = e->text();
  int from = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
  int len = e->hasSelectedText() ? static_cast<int>(e->selectedText().size()) : 0;
  // Builds the text the key would produce, with the selection replaced. Typing "-" at the start of
  // "-5" gives "--5", which the filter would cut to "-5", so the key is refused.
  t.replace(from, len, typed);
  return e->FilterText(t) != t;
}

// Sets a box's text without the typing filter.
template <class Edit>
void SetUnfiltered(Edit* e, TNumberFilter* f, const QString& text) {
  // The validator also runs on texts set by the program, so it has to be switched off around the
  // call.
  f->bypass = true;
  e->QLineEdit::setText(text);
  f->bypass = false;
}

}  // namespace

// ---- TIntegerEdit

TIntegerEdit::TIntegerEdit(QWidget* parent) : QLineEdit(parent) {
  filter_ = new TNumberFilter(this, [this](const QString& s) { return Filter(s); });
  setValidator(filter_);
  connect(this, &QLineEdit::textChanged, this, &TIntegerEdit::OnTextChanged);
}

QString TIntegerEdit::Filter(const QString& s) const { return FilterNumber(s, lolim_ < 0, QString()); }

void TIntegerEdit::keyPressEvent(QKeyEvent* event) {
  // The value is clamped before the line edit handles the key, so whoever hears its
  // editingFinished finds a value within the limits.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) Commit();
  if (RefusesKey(this, event)) return event->accept();
  QLineEdit::keyPressEvent(event);
}

void TIntegerEdit::focusOutEvent(QFocusEvent* event) {
  Commit();
  QLineEdit::focusOutEvent(event);
}

// Answers the number in the box before clamping. An empty box reads as 0, and a lone "-" as the
// last value read. The result is 64 bits wide so that 99999999999 stays above the upper limit
// instead of wrapping; last_ takes over just values that fit 32 bits.
int64_t TIntegerEdit::TypedValue() const {
  const QString t = text();
  if (t.isEmpty()) return 0;
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok);
  if (ok) {
    if (v >= INT32_MIN && v <= INT32_MAX) last_ = static_cast<int32_t>(v);
    return v;
  }
  // More digits than 64 bits hold are beyond either limit; anything else
  // that is no number reads as the last value read.
  if (t.size() > 1 && FilterNumber(t, true, QString()) == t) return t.startsWith('-') ? INT64_MIN : INT64_MAX;
  return last_;
}

// The lower limit is applied last and wins if the two limits ever cross. With both limits in the
// 32-bit range, the cast cannot lose anything.
int32_t TIntegerEdit::Clamped(int64_t v) const {
  if (v > hilim_) v = hilim_;
  if (v < lolim_) v = lolim_;
  return static_cast<int32_t>(v);
}

int32_t TIntegerEdit::value() const { return Clamped(TypedValue()); }

void TIntegerEdit::setValue(int32_t v) { SetText(QString::number(v)); }

// The line edit may report two changes here, the new text and its clamped form; inChange_ holds
// both back. With an upper limit of 100, setting "200" over "100" ends as "100" again, and Changed
// is not emitted.
void TIntegerEdit::SetText(const QString& t) {
  const QString before = text();
  inChange_ = true;
  SetUnfiltered(this, filter_, t);
  const int64_t v = TypedValue();
  if (Clamped(v) != v) SetUnfiltered(this, filter_, QString::number(Clamped(v)));
  inChange_ = false;
  if (text() != before) emit Changed();
}

void TIntegerEdit::Commit() {
  const int64_t v = TypedValue();
  // An empty box stays empty when 0 lies within the limits; with a lower limit of 1 it becomes
  // "1".
  if (Clamped(v) != v) setValue(Clamped(v));
}

void TIntegerEdit::setLolim(int32_t v) {
  if (v == lolim_) return;
  lolim_ = v;
  // A new limit rewrites the box at once, but just when the present value breaks it.
  if (TypedValue() < lolim_) setValue(lolim_);
}

void TIntegerEdit::setHilim(int32_t v) {
  if (v == hilim_) return;
  hilim_ = v;
  if (TypedValue() > hilim_) setValue(hilim_);
}

void TIntegerEdit::OnTextChanged() {
  if (inChange_) return;
  emit Changed();
}

// ---- TExtendedEdit

TExtendedEdit::TExtendedEdit(QWidget* parent) : QLineEdit(parent) {
  filter_ = new TNumberFilter(this, [this](const QString& s) { return Filter(s); });
  setValidator(filter_);
  connect(this, &QLineEdit::textChanged, this, &TExtendedEdit::OnTextChanged);
}

QString TExtendedEdit::Filter(const QString& s) const {
  // The point is accepted besides the locale's own separator; TypedValue treats both alike.
  QString others = QStringLiteral(".");
  others += DecimalSeparator();
  return FilterNumber(s, lolim_ < 0 || !HasLimits(), others);
}

long double TExtendedEdit::TypedValue() const {
  QString t = text();
  if (t.isEmpty()) return 0;
  const QChar sep = DecimalSeparator();
  for (QChar& c : t) {
    // With a comma as decimal separator, "1.5" is read as "1,5". A text that still does not parse,
    // such as "1.2.3", gives the last value read.
    if (c == ',' || c == '.') c = sep;
  }
  bool ok = false;
  double v = QLocale().toDouble(t, &ok);
  if (ok && std::isfinite(v)) last_ = v;
  return last_;
}

long double TExtendedEdit::Clamped(long double v) const {
  if (!HasLimits()) return v;
  if (v > hilim_) v = hilim_;
  if (v < lolim_) v = lolim_;
  return v;
}

long double TExtendedEdit::value() const { return Clamped(TypedValue()); }

namespace {

// A real value rounded to hundredths in its shortest form.
QString ValueText(long double v) {
  // For 2.346 this rounds 234.6 to 235 and gives "2.35"; 1.50 comes out as "1.5", since the 'g'
  // format drops trailing zeros.
  long double r = std::nearbyint(v * 100.0L) / 100.0L;
  QString s = QString::number(static_cast<double>(r), 'g', 15);
  s.replace('.', DecimalSeparator());
  return s;
}

}  // namespace

void TExtendedEdit::setValue(long double v) { SetText(ValueText(v)); }

void TExtendedEdit::SetText(const QString& t) {
  const QString before = text();
  inChange_ = true;
  SetUnfiltered(this, filter_, t);
  const long double v = TypedValue();
  if (Clamped(v) != v) SetUnfiltered(this, filter_, ValueText(Clamped(v)));
  inChange_ = false;
  if (text() != before) emit Changed();
}

void TExtendedEdit::Commit() {
  const long double v = TypedValue();
  if (Clamped(v) != v) setValue(Clamped(v));
}

void TExtendedEdit::setLolim(long double v) {
  if (v == lolim_) return;
  lolim_ = v;
  // While HasLimits() is false the limit is merely stored and the text stays as it is.
  if (HasLimits() && TypedValue() < lolim_) setValue(lolim_);
}

void TExtendedEdit::setHilim(long double v) {
  if (v == hilim_) return;
  hilim_ = v;
  if (HasLimits() && TypedValue() > hilim_) setValue(hilim_);
}

void TExtendedEdit::OnTextChanged() {
  if (inChange_) return;
  emit Changed();
}

void TExtendedEdit::focusOutEvent(QFocusEvent* event) {
  // The clamping comes first because the base class emits editingFinished while handling the loss
  // of focus.
  Commit();
  QLineEdit::focusOutEvent(event);
}

void TExtendedEdit::keyPressEvent(QKeyEvent* event) {
  // Return commits in either mode; CallExitOnReturnKey decides whether the line edit or the parent
  // gets the key afterwards.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Commit();
    if (CallExitOnReturnKey) {
      QLineEdit::keyPressEvent(event);  // editingFinished
    } else {
      event->ignore();  // left to the dialog (its default button)
    }
    return;
  }
  if (RefusesKey(this, event)) return event->accept();
  QLineEdit::keyPressEvent(event);
}

}  // namespace quor
