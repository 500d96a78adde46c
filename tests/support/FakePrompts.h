// Scripted prompts for tests: records every message and answers questions
// and input boxes from queues (an empty answer queue answers No / Cancel).
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/Prompts.h"

namespace quor::test {

// Stands in for the user while an instance lives: the constructor registers it through SetPrompts,
// and a prompt shown by code under test lands in these overrides. Each override makes a record,
// and those that need an answer then take it from the front of the queue for that kind of box, so
// a test fills the queues before the call and reads the records afterwards. The three kinds of
// question share one record, which keeps their order, but have separate queues.
class TFakePrompts : public TPrompts {
 public:
  struct Box {
    std::string Text, Caption;
    // Vector equality needs this of its elements, so a test can compare a whole record with an
    // expected list.
    bool operator==(const Box&) const = default;
  };
  TFakePrompts() { SetPrompts(this); }
  // Passes nullptr, not a pointer set earlier, so two fakes must not overlap: once one ends,
  // neither is registered.
  ~TFakePrompts() override { SetPrompts(nullptr); }

  void Message(const std::string& text, const std::string& caption) override {
    Messages.push_back({text, caption});
  }
  bool YesNo(void* owner, const std::string& text, const std::string& caption, uint32_t flags) override {
    Questions.push_back({text, caption});
    LastFlags = flags;
    if (Answers.empty()) return false;
    bool a = Answers.front();
    Answers.pop_front();
    return a;
  }
  TPromptAnswer YesNoCancel(void*, const std::string& text, const std::string& caption) override {
    Questions.push_back({text, caption});
    if (Choices.empty()) return TPromptAnswer::Cancel;
    const TPromptAnswer a = Choices.front();
    Choices.pop_front();
    return a;
  }
  TPromptAllAnswer YesNoToAll(void*, const std::string& text, const std::string& caption) override {
    Questions.push_back({text, caption});
    if (AllChoices.empty()) return TPromptAllAnswer::No;
    const TPromptAllAnswer a = AllChoices.front();
    AllChoices.pop_front();
    return a;
  }
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    InputTexts.push_back(value);
    // An empty queue cancels, and so does a queued nullopt, which is used up. With Inputs
    // {nullopt, "a"} the first call returns false and leaves value alone, the second stores "a"
    // and returns true, the third returns false.
    if (Inputs.empty() || !Inputs.front()) {
      if (!Inputs.empty()) Inputs.pop_front();
      return false;
    }
    value = *Inputs.front();
    Inputs.pop_front();
    return true;
  }

  bool OpenFileDialog(const TFileDialogOptions& options, std::string& fileName) override {
    return FileDialog(false, options, fileName);
  }
  bool SaveFileDialog(const TFileDialogOptions& options, std::string& fileName) override {
    return FileDialog(true, options, fileName);
  }
  // An empty string still counts as a choice; only nullopt or an empty queue cancels, and fileName
  // then keeps what the caller passed.
  bool FileDialog(bool save, const TFileDialogOptions& options, std::string& fileName) {
    FileDialogs.push_back({save, options});
    if (FileAnswers.empty()) return false;
    std::optional<std::string> a = FileAnswers.front();
    FileAnswers.pop_front();
    if (a) fileName = *a;
    return a.has_value();
  }

  bool SelectFolderDialog(const std::string& caption, std::string& folder) override {
    FolderCaptions.push_back(caption);
    if (FolderAnswers.empty()) return false;
    std::optional<std::string> a = FolderAnswers.front();
    FolderAnswers.pop_front();
    if (a) folder = *a;
    return a.has_value();
  }

  struct Dialog {
    bool Save;
    TFileDialogOptions Options;
  };

  std::vector<Box> Messages, Questions;
  std::deque<bool> Answers;
  std::deque<TPromptAnswer> Choices;  // Yes/No/Cancel boxes; empty answers Cancel
  std::deque<TPromptAllAnswer> AllChoices;  // boxes with answers for all; empty answers No
  std::deque<std::optional<std::string>> Inputs;  // nullopt: the user cancels
  std::vector<std::string> InputTexts;                // what each input box showed
  std::vector<Dialog> FileDialogs;                    // every file dialog shown
  std::deque<std::optional<std::string>> FileAnswers;  // nullopt: the user cancels
  std::vector<std::string> FolderCaptions;               // every folder chooser shown
  std::deque<std::optional<std::string>> FolderAnswers;  // nullopt: the user cancels
  uint32_t LastFlags = 0;
};

}  // namespace quor::test
