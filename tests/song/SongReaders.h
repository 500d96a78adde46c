// The two readers an edit must never disturb, for the threads suites: a
// player thread rendering the song under the playback lock and a layout
// thread walking one part's ties under the display lock. Both run from
// construction until destruction (joined there, also when a test returns
// early); Broken() counts tie links found half made.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/RecordingPlayer.h"

namespace quor::test {

class TSongReaders {
 public:
  // bothWays: a note's TiePrev must point back too, not only its TieNext.
  TSongReaders(Museq_A& song, int32_t part, bool bothWays)
      : player_([this, &song] {
          TRecordingPlayer p;
          while (!stop_.load()) {
            p.Clear();
            song.RenderRange(0, &p, 0, 8 * 3072, 0, 1);
            ++renders_;
          }
        }),
        layout_([this, &song, part, bothWays] {
          while (!stop_.load()) {
            TLockGuard g(song.DisplayLock);
            for (barheadtyp* b = song.Head; b; b = b->Next)
              for (TNoteRec* n : ListOf(PartFirstNote(b, part)))
                if ((n->TieNext && n->TieNext->TiePrev != n) ||
                    (bothWays && n->TiePrev && n->TiePrev->TieNext != n))
                  ++broken_;
            ++layouts_;
          }
        }) {
    // Each has read once before the edits start.
    while (renders_.load() == 0 || layouts_.load() == 0) std::this_thread::yield();
  }
  ~TSongReaders() { Stop(); }
  TSongReaders(const TSongReaders&) = delete;
  TSongReaders& operator=(const TSongReaders&) = delete;

  void Stop() {
    stop_ = true;
    if (player_.joinable()) player_.join();
    if (layout_.joinable()) layout_.join();
  }
  int Broken() const { return broken_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> broken_{0}, renders_{0}, layouts_{0};
  std::thread player_, layout_;
};

}  // namespace quor::test
