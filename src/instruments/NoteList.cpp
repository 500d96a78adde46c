/*
 * Turns note list text, or the channel events of a MIDI file, into one vector of timed messages in
 * time order. Both readers empty the vector first, append in source order and finish with a stable
 * sort, so messages with equal times keep the order they were read in. A failure sets the error
 * text and empties the vector again, so a caller never sees half a list.
 */
#include "instruments/NoteList.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "files/MidiFiles.h"

namespace quor {

namespace {

// Cuts the first token off line and leaves the remainder there. An empty result means that only
// blanks were left. Carriage return counts as a blank, so text with CRLF line ends parses alike.
std::string_view NextToken(std::string_view& line) {
  size_t b = line.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) {
    line = {};
    return {};
  }
  size_t e = line.find_first_of(" \t\r", b);
  std::string_view t = line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  line = e == std::string_view::npos ? std::string_view{} : line.substr(e);
  return t;
}

// The whole token must be used up, so "12x" fails, and so does "0x90" in base 16, because
// from_chars takes no prefix.
template <class T>
bool ParseNumber(std::string_view t, T& v, int base = 10) {
  if (t.empty()) return false;
  const char* end = t.data() + t.size();
  std::from_chars_result r;
  if constexpr (std::is_floating_point_v<T>)
    r = std::from_chars(t.data(), end, v);
  else
    r = std::from_chars(t.data(), end, v, base);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

bool ParseNoteList(std::string_view text, std::vector<TTimedMessage>& messages, std::string& error) {
  messages.clear();
  int32_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::string_view rest = line;
    std::string_view first = NextToken(rest);
    if (first.empty() || first[0] == '#') continue;
    std::string_view st = NextToken(rest), d1t = NextToken(rest), d2t = NextToken(rest);
    double ms = 0;
    uint32_t status = 0, d1 = 0, d2 = 0;
    auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(lineNo) + ": " + what;
      messages.clear();
      return false;
    };
    // from_chars also reads "nan", which would pass both range comparisons, hence the isfinite
    // test.
    if (!ParseNumber(first, ms) || !std::isfinite(ms) || ms < 0 || ms > kMaxNoteListMs)
      return fail("time must be 0 to 3600000 ms");
    if (!ParseNumber(st, status, 16) || status < 0x80 || status > 0xEF) return fail("status must be hex 80 to EF");
    // A missing field arrives as an empty token, which ParseNumber refuses, so lines that are too
    // short end here as well.
    if (!ParseNumber(d1t, d1) || !ParseNumber(d2t, d2) || d1 > 127 || d2 > 127)
      return fail("data bytes must be 0 to 127");
    if (!NextToken(rest).empty()) return fail("more than four fields");
    // "0 90 60 100" packs to 0x643C90: 100 is 0x64, 60 is 0x3C.
    messages.push_back({ms, status | d1 << 8 | d2 << 16});
  }
  std::stable_sort(messages.begin(), messages.end(),
                   [](const TTimedMessage& a, const TTimedMessage& b) { return a.Ms < b.Ms; });
  return true;
}

bool MidiFileMessages(const TMidiFileContainer& file, std::vector<TTimedMessage>& messages, std::string& error) {
  messages.clear();
  // The tempo map: (tick, beats per minute) from the start.
  std::vector<std::pair<int32_t, double>> tempi{{0, file.InitialTempo > 0 ? file.InitialTempo : 120.0}};
  for (int32_t i = 0; i < file.Extras.Count(); ++i) {
    const TExtraObject* x = file.Extras.Items(i);
    if (x->Kind == kExtraTempo && x->Tempo() > 0) tempi.emplace_back(std::max(x->Tick, 0), x->Tempo());
  }
  // Being stable, the sort keeps the initial tempo ahead of a tempo item at tick 0; its span is
  // then empty and the item rules from the start.
  std::stable_sort(tempi.begin(), tempi.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Adds up the time of each tempo span before tick. With 120 beats per minute at first and 60
  // from the second quarter on, an event three quarters in lies at 500 + 2 * 1000 = 2500 ms.
  auto msOf = [&](int32_t tick) {
    double ms = 0;
    for (size_t i = 0; i < tempi.size(); ++i) {
      const int32_t from = tempi[i].first;
      if (tick <= from) break;
      const int32_t to = i + 1 < tempi.size() ? std::min(tempi[i + 1].first, tick) : tick;
      ms += double(to - from) * 60000.0 / (tempi[i].second * kMidiTicksPerQuarter);
    }
    return ms;
  };
  for (int32_t c = 0; c < file.Count(); ++c) {
    const TMidiChanContainer* ch = file.Channel(c);
    if (!ch) continue;
    for (int32_t i = 0; i < ch->Events.Count(); ++i) {
      const TChanEvent e = ch->Events.Event(i);
      if (e.Status < 0x80 || e.Status > 0xEF) continue;
      const double ms = msOf(std::max(e.Tick, 0));
      if (ms > kMaxNoteListMs) {
        error = "an event lies past one hour";
        messages.clear();
        return false;
      }
      messages.push_back({ms, uint32_t{e.Status} | uint32_t{e.Data1} << 8 | uint32_t{e.Data2} << 16});
    }
  }
  std::stable_sort(messages.begin(), messages.end(),
                   [](const TTimedMessage& a, const TTimedMessage& b) { return a.Ms < b.Ms; });
  return true;
}

}  // namespace quor
