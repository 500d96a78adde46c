#include "shell/ProgramWindows.h"

#include "shell/AudioPackerForm.h"
#include "shell/NotesEditor.h"
#include "shell/views/NotationView.h"

namespace quor {

std::unique_ptr<TNotesWindow> TProgramWindowFactory::MakeNotesWindow(TWordPadForm& notes) {
  return std::make_unique<TNotesEditor>(notes);
}

std::unique_ptr<TPackerProgress> TProgramWindowFactory::MakePacker() { return std::make_unique<TAudioPackerForm>(); }

std::unique_ptr<INotationView> TProgramWindowFactory::MakeNotation() { return std::make_unique<TNotationView>(); }

}  // namespace quor
