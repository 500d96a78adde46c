// Message boxes and input boxes, as the program's modules ask for them. The
// shell installs the real dialogs; tests install a scripted fake. Until one
// is installed, messages go to stderr and questions and file dialogs are
// answered No/Cancel.
#pragma once
#include <cstdint>
#include <string>

namespace quor {

// Flags added to a Yes/No box (icon and default button).
enum TPromptFlags : uint32_t {
  kPromptIconError = 0x10,
  kPromptIconQuestion = 0x20,
  kPromptIconWarning = 0x30,
  kPromptIconInformation = 0x40,
  kPromptDefaultButton2 = 0x100,
};

// The answers of a Yes/No/Cancel box.
enum class TPromptAnswer { Yes, No, Cancel };

// The answers of a question asked for each of several files in turn: the
// two answers for all hold for the files after it.
enum class TPromptAllAnswer { Yes, No, NoToAll, YesToAll };

// What a file dialog shows.
struct TFileDialogOptions {
  std::string Title;
  std::string Filter;         // Qt's form: "Name (*.ext);;Other (*.x)"
  std::string DefaultSuffix;  // added to a chosen name without one
  std::string InitialFolder;
  std::string Name;           // the dialog's object name
  // A save dialog asks before a chosen file that exists is replaced,
  // unless the caller asks itself.
  bool ConfirmOverwrite = true;
  bool operator==(const TFileDialogOptions&) const = default;
};

class TPrompts {
 public:
  virtual ~TPrompts() = default;
  // A message box with an OK button; an empty caption gives the program's
  // default caption.
  virtual void Message(const std::string& text, const std::string& caption) = 0;
  // A Yes/No box owned by owner (a window of the shell, or none); true for Yes.
  virtual bool YesNo(void* owner, const std::string& text, const std::string& caption,
                     uint32_t flags) = 0;
  // A Yes/No/Cancel box owned by owner. Prompts without one answer Cancel
  // (nothing is lost when nobody can answer).
  virtual TPromptAnswer YesNoCancel(void* owner, const std::string& text, const std::string& caption) {
    (void)owner;
    (void)text;
    (void)caption;
    return TPromptAnswer::Cancel;
  }
  // A box with the buttons Yes, No, No to all and Yes to all. Prompts
  // without one answer No (nothing is replaced when nobody can answer).
  virtual TPromptAllAnswer YesNoToAll(void* owner, const std::string& text, const std::string& caption) {
    (void)owner;
    (void)text;
    (void)caption;
    return TPromptAllAnswer::No;
  }
  // An input box showing value; true when confirmed (value then holds the
  // typed text), false when cancelled.
  virtual bool InputQuery(const std::string& caption, const std::string& prompt,
                          std::string& value) = 0;
  // An open or a save file dialog; true when confirmed (fileName then holds
  // the chosen file), false when cancelled.
  virtual bool OpenFileDialog(const TFileDialogOptions& options, std::string& fileName) = 0;
  virtual bool SaveFileDialog(const TFileDialogOptions& options, std::string& fileName) = 0;
  // A folder chooser with caption; true when confirmed (folder then holds the
  // chosen folder). Prompts without one answer Cancel.
  virtual bool SelectFolderDialog(const std::string& caption, std::string& folder) {
    (void)caption;
    (void)folder;
    return false;
  }
};

// The prompts in use; never null.
TPrompts& Prompts();
// Installs prompts (null restores the stderr fallback). The caller keeps
// ownership and installs null before destroying them.
void SetPrompts(TPrompts* prompts);

}  // namespace quor
