/*
 * Places the count-in's metronome clicks before time zero and renders the song ahead in windows
 * that each stay inside one span. RenderAhead keeps its place in TRenderPosition from call to
 * call: it cuts the requested length at span ends, moves on to the next loop pass or span, and
 * hands every track the same tick range and offset. GenerateCountIn takes its starting time from
 * CountInPreRoll. PlayingMapStatus only reads the segments and lists what is left to play.
 */
#include "engine/PlayerRender.h"

#include <algorithm>
#include <cmath>

#include "song/PlayerServices.h"
#include "song/QuorPlayTrack.h"

namespace quor {

// A quarter note is 768 ticks. At 4/4, tempo 120 and one bar, a tick lasts 6e8 / (768 * 120) =
// 6510.4 units, so 3072 ticks give 20000000, or 2 s.
int64_t CountInPreRoll(const TCountInSettings& c) {
  if (c.Denominator <= 0 || c.BeatsPerBar <= 0 || c.Bars < 0 || !(c.Tempo > 0)) return 0;
  const double ticksPerBeat = std::round(4.0 / c.Denominator * 768.0);
  if (ticksPerBeat <= 0) return 0;
  const double tickTime = 6e8 / (ticksPerBeat * c.Tempo);
  return std::llround(tickTime * (ticksPerBeat * c.BeatsPerBar * c.Bars + c.ExtraTicks));
}

int64_t GenerateCountIn(const TCountInSettings& c, const TMetronomeSettings& m, IPlayerServices& senders) {
  const int64_t preRoll = CountInPreRoll(c);
  // Valid settings can also give a pre-roll of 0, such as 0 bars without extra ticks, so the
  // settings themselves are tested again.
  if (preRoll == 0 && !(c.Denominator > 0 && c.BeatsPerBar > 0 && c.Bars >= 0 && c.Tempo > 0)) return 0;
  const double ticksPerBeat = std::round(4.0 / c.Denominator * 768.0);
  if (ticksPerBeat <= 0) return 0;
  const double tickTime = 6e8 / (ticksPerBeat * c.Tempo);
  const int64_t length = std::llround(tickTime * m.TickLen);
  // The pre-roll is rounded, so after the last beat the beat time may lie a
  // fraction below 0; a click there would round onto the song's first beat.
  // Only clicks that fall due before 0 belong to the count-in. Each beat's
  // time is taken from the start, so no rounding error adds up over the bars.
  const double beatTime = ticksPerBeat * tickTime;
  for (int32_t n = 0;; ++n) {
    const int64_t at = std::llround(-double(preRoll) + n * beatTime);
    if (at >= 0) break;
    const bool accent = n % c.BeatsPerBar == 0;
    if (m.IsMidi) {
      const uint8_t key = static_cast<uint8_t>((accent ? m.DownBeatPitch : m.OtherBeatPitch) & 0x7F);
      const uint8_t velocity = static_cast<uint8_t>((accent ? m.DownBeatVelocity : m.OtherBeatVelocity) & 0x7F);
      senders.SendChannelMessage(m.PChan, 0, static_cast<int32_t>(at), 1, key, velocity);
      senders.SendChannelMessage(m.PChan, 0, static_cast<int32_t>(at + length), 1, key, 0);
    } else {
      senders.SendMetronomeClick(accent ? 1 : 0, static_cast<uint8_t>(m.InternVolume & 0x7F), at, 0);
    }
  }
  return preRoll;
}

bool RenderAhead(TRenderPosition& p, TSegmentSequence& segments, const TTempoMap& tempo,
                 std::span<TQuorPlayTrack* const> tracks, IPlayerServices& senders, IRenderHost& host) {
  if (segments.Count() == 0) return false;
  int64_t remaining = p.RenderLength;
  while (remaining > 0) {
    uint8_t flags = p.RenderFlags;
    // The flags belong to one window, so they are taken and cleared here.
    p.RenderFlags = 0;
    TSegmentRec* s = &segments.GetItem(p.CurSegment);
    int64_t into = p.RenderFrom - s->PlayTime;
    if (into >= s->LengthTime) {
      // A loop of no length cannot play a pass: it ends like any other span.
      if (s->IsLoop && s->LengthTime > 0) {
        s->NextLoopPass();
        host.PostSpanCallback(s->PlayTick, s->StartTick + s->LengthTicks);
      } else {
        host.PostSpanCallback(s->PlayEndTick(), s->StartTick + s->LengthTicks);
        if (p.CurSegment + 1 >= segments.Count()) {
          host.EndOfPlay();
          return false;
        }
        ++p.CurSegment;
        s = &segments.GetItem(p.CurSegment);
      }
      into = p.RenderFrom - s->PlayTime;
      flags = 2;
      host.SegmentsChanged(segments, p.CurSegment);
    }
    if (into >= s->LengthTime) {  // a span of no length: on to the next
      // The crossing flag is put back so that the next window rendered still carries it.
      p.RenderFlags = flags;
      continue;
    }
    if (into < 0) {  // never render before the span
      p.RenderFrom = s->PlayTime;
      into = 0;
    }
    // With 2000000 left in the span and 5000000 remaining, this window takes 2000000 and the next
    // turn of the loop goes on with 3000000 after the crossing.
    const int64_t until = std::min(into + remaining, s->LengthTime);
    // The next window of this pass starts from the same time value that ends this one, so the two
    // share their boundary tick.
    const int32_t from = tempo.RefTimeToTick(s->StartTime + into);
    const int32_t to = tempo.RefTimeToTick(s->StartTime + until);
    // Added to a song tick, this gives its tick on the play line.
    const int64_t offset = s->PlayTick - s->StartTick;
    for (size_t i = 0; i < tracks.size(); ++i)
      tracks[i]->RenderRange(flags, &senders, from, to, offset, static_cast<int32_t>(i + 1));
    p.RenderFrom += until - into;
    remaining -= until - into;
  }
  host.PromoteRenderedEvents();
  return true;
}

std::unique_ptr<TPlayingMapStaus> PlayingMapStatus(const TSegmentSequence& segments, int32_t segment,
                                                   int32_t currentTick, int64_t barStartTick, int32_t numerator,
                                                   int32_t denominator) {
  if (currentTick < 0 || segment < 0 || segment >= segments.Count()) return nullptr;
  auto st = std::make_unique<TPlayingMapStaus>();
  st->CurrentTick = currentTick;
  st->TickInBar = static_cast<int32_t>(currentTick - barStartTick);
  st->Numerator = numerator;
  st->Denominator = denominator;
  const TSegmentRec& cur = segments.GetItem(segment);
  const int32_t curEnd = cur.StartTick + cur.LengthTicks;
  st->SegmentStarts.push_back(currentTick);
  st->SegmentLengths.push_back(std::max(0, curEnd - currentTick));
  if (cur.IsLoop) {
    // A loop that starts at 3072 and is 6144 ticks long, left at tick 6144, gives starts {6144,
    // 3072} and lengths {3072, 6144}.
    st->SegmentStarts.push_back(cur.StartTick);
    st->SegmentLengths.push_back(cur.LengthTicks);
    st->LoopIndex = 1;
    return st;
  }
  for (int32_t i = segment + 1; i < segments.Count(); ++i) {
    const TSegmentRec& s = segments.GetItem(i);
    // Read before the push, so it is the index this span is about to get; a later loop does not
    // replace it.
    if (s.IsLoop && st->LoopIndex < 0) st->LoopIndex = static_cast<int32_t>(st->SegmentStarts.size());
    st->SegmentStarts.push_back(s.StartTick);
    st->SegmentLengths.push_back(s.LengthTicks);
  }
  return st;
}

}  // namespace quor
