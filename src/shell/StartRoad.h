// What the program's start shares: a song file, an older song or a MIDI
// file opened into a song laid out for the score view, and the program's
// Qt dialogs behind the prompts.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace quor {

class Museq_D;
class TPrompts;

// Opens a song file, an older song or a MIDI file into a new song laid
// out for the score view; none (with error) when it is none of them.
std::unique_ptr<Museq_D> OpenSongForWindow(const std::filesystem::path& file, std::string& error);

// Message boxes, questions and file dialogs as Qt dialogs.
std::unique_ptr<TPrompts> MakeQtPrompts();

}  // namespace quor
