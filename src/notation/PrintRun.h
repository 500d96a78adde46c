// The print run without a window: the score and the chosen parts of a song
// laid out for the paper of a printer (a PDF printer too) and printed page
// by page, as the notation window prints.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class QPrinter;

namespace quor {

class Museq_D;
struct TPrintJobSettings;

struct TPrintRunHooks {
  // Asked before every page (it may wait for events); true ends the run.
  std::function<bool()> Stop;
  // Whether the run was ended, asked between the score and each part.
  std::function<bool()> Cancelled;
  // Names the score or the part that is printed next.
  std::function<void(const std::string&)> Info;
  // The page writer's scale changed with the view printed next.
  std::function<void()> Rescaled;
};

// The song's paper from the printer when it has a printable area, else
// the built-in page; the song is laid out again for it.
void SetSongPaper(Museq_D& song, QPrinter* printer);

// Prints job (its FirstBar..LastBar) on printer with the page geometry in
// force; the song is flagged as printing while it runs and shows the view
// it showed after. False when the printer cannot be started.
bool PrintSongPages(Museq_D& song, QPrinter& printer, const TPrintJobSettings& job, const TPrintRunHooks& hooks);

}  // namespace quor
