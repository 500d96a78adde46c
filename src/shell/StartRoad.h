// The program's start while it has no main window of its own: the
// application, the modules' start, the notation window, and the file
// named on the command line opened into it (a song file, an older song or
// a MIDI file). The program runs until the window is closed.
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

// Runs the program: argv[1], when given, is the file to open. Uses the
// running application when there is one. Answers the exit code.
int RunProgram(int argc, char** argv);

}  // namespace quor
