/*
 * Turns text into a list of records, six numbers each, looked up by index. The file loader gathers
 * the bytes and passes them to the parser, which takes tokens six at a time, checks them and
 * appends a record for each full group behind the zero record at index 0. Bad input ends the
 * reading but keeps the records already made, and the message goes to the trace and to the
 * caller's string if there is one.
 */
#include "layout/FontRefs.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>

#include "platform/DebugTrace.h"
#include "platform/Rounding.h"

namespace quor {

// The pointer goes into the vector, so a later Add can leave it dangling.
const TFontRef* TFontRefList::Symbol(int32_t n) const {
  if (n < 0 || n >= Count()) return nullptr;
  return &items_[static_cast<size_t>(n)];
}

namespace {

// Numbers separated by blanks and line ends.
class TTokens {
 public:
  explicit TTokens(std::string_view text) : text_(text) {}
  bool Next(std::string_view& token) {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
    if (pos_ >= text_.size()) return false;
    size_t start = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    token = text_.substr(start, pos_ - start);
    return true;
  }
  int32_t Line() const { return line_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int32_t line_ = 1;
};

bool ParseInt(std::string_view t, int64_t& v) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  // Eighteen characters cannot overflow 64 bits, so longer tokens are refused before conversion.
  if (t.empty() || t.size() > 18) return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && p == t.data() + t.size();
}

// A decimal real: digits with an optional sign, point and exponent.
bool ParseReal(std::string_view t, double& v) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 64) return false;
  // from_chars would also take words such as inf and nan; this filter lets only the characters of
  // a decimal number through.
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != 'e' && c != 'E' && c != '+') {
      return false;
    }
  }
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  return ec == std::errc() && p == t.data() + t.size() && std::isfinite(v);
}

constexpr double kMaxRef = 1e6;  // hot spots beyond any cell are damage

}  // namespace

std::unique_ptr<TFontRefList> ParseFontRefList(std::string_view text, std::string* problem) {
  auto list = std::make_unique<TFontRefList>();
  list->Add(TFontRef{});
  TTokens tokens(text);
  auto stop = [&](const std::string& why) {
    std::string msg = "mustoson.dta line " + std::to_string(tokens.Line()) + ": " + why + "; " +
                      std::to_string(list->Count() - 1) + " symbols read";
    DebugTrace(msg);
    if (problem) *problem = msg;
  };
  std::string_view tok[6];
  while (true) {
    int got = 0;
    while (got < 6 && tokens.Next(tok[got])) ++got;
    if (got == 0) break;
    // Tested only once another token has been read, so a table of exactly 65535 symbols ends
    // without a problem.
    if (list->Count() - 1 >= TFontRefList::kMaxSymbols) {
      stop("more than 65535 symbols");
      break;
    }
    int64_t code = 0, ox = 0, oy = 0;
    double width = 0, rx = 0, ry = 0;
    // A short last group has its tokens checked too, so a bad one is reported as such and not as
    // an incomplete symbol.
    if (!ParseInt(tok[0], code) || (got > 1 && !ParseInt(tok[1], ox)) || (got > 2 && !ParseInt(tok[2], oy)) ||
        (got > 3 && !ParseReal(tok[3], width)) || (got > 4 && !ParseReal(tok[4], rx)) ||
        (got > 5 && !ParseReal(tok[5], ry))) {
      stop("not a number");
      break;
    }
    if (code < 0 || code > 65535 || ox < -128 || ox > 127 || oy < -128 || oy > 127 || width < 0 ||
        RoundEvenD(width) > 255 || std::fabs(rx) > kMaxRef || std::fabs(ry) > kMaxRef) {
      stop("value out of range");
      break;
    }
    if (got < 6) {
      stop("incomplete last symbol");
      break;
    }
    TFontRef r;
    r.Code = static_cast<uint16_t>(code);
    r.OffsetX = static_cast<int8_t>(ox);
    r.OffsetY = static_cast<int8_t>(oy);
    r.Width = width;
    r.WidthRounded = static_cast<uint8_t>(RoundEvenD(width));
    r.RefX = RoundEvenD(rx);
    r.RefY = RoundEvenD(ry);
    list->Add(r);
  }
  return list;
}

std::unique_ptr<TFontRefList> LoadFontRefListFrom(const std::filesystem::path& file, std::string* problem) {
  constexpr std::streamoff kMaxFile = 16 << 20;  // far beyond 65,535 symbols
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::string msg = "music symbol table not found: " + file.string();
    DebugTrace(msg);
    if (problem) *problem = msg;
    // This list lacks even record 0, so Symbol(0) gives null here, unlike after a parse.
    return std::make_unique<TFontRefList>();
  }
  std::string text;
  char buf[65536];
  while (in && static_cast<std::streamoff>(text.size()) < kMaxFile) {
    in.read(buf, sizeof buf);
    // The last read usually falls short and fails, yet its bytes count: gcount says how many
    // arrived.
    text.append(buf, static_cast<size_t>(in.gcount()));
  }
  return ParseFontRefList(text, problem);
}

}  // namespace quor
