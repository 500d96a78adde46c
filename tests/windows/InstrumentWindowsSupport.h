// The instrument windows' tests: a private installation with the language
// file, a global collection list made of summaries in memory, small real
// collection files, and the screenshots.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "WindowsTestSupport.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "support/PrivateInstallation.h"
#include "support/TestFonts.h"

namespace quor::test {

inline void SaveWindowShot(QWidget& w, const std::string& name) {
  const char* root = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!root || !*root) return;
  const std::filesystem::path dir = std::filesystem::path(root) / "windows";
  std::filesystem::create_directories(dir);
  w.grab().toImage().save(QString::fromStdString((dir / (name + ".png")).string()));
}

struct TProg {
  std::string Name;
  uint32_t Word;
};

// A DLS summary in memory: its programs, headings before the entries given
// by index, the file name in its descriptor (".dls" makes it a DLS bank).
inline std::unique_ptr<TDLSSummaryClass> Summary(const std::string& name, uint8_t id, const std::vector<TProg>& programs,
                                                 const std::vector<TSummaryHeading>& headings = {},
                                                 const std::string& fileName = "") {
  auto s = std::make_unique<TDLSSummaryClass>();
  s->Name = name;
  s->DLID.Bytes[0] = 0x5A;
  s->DLID.Bytes[15] = id;
  for (const TProg& p : programs) {
    auto r = std::make_unique<MidiProgSummaryRec>();
    r->Name = p.Name;
    r->ProgramWord = p.Word;
    s->Add(std::move(r));
  }
  s->Headings = headings;
  const std::string file = fileName.empty() ? "/collections/" + name + ".dls" : fileName;
  MakeDLSObjectDescriptor(s->Descriptor, name, file, CollectionClassGuid, &s->DLID, std::nullopt);
  return s;
}

// Installation, folders and language for a whole suite.
class InstrumentWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
    install_ = new TPrivateInstallation;
    InitFolders();
    LoadLanguageFile();
  }
  static void TearDownTestSuite() {
    SetInstrumentCollectionList(nullptr);
    delete install_;
    install_ = nullptr;
    InitFolders();
  }
  void TearDown() override { SetInstrumentCollectionList(nullptr); }

  static TInstrumentCollectionList& List() { return *InstrumentCollectionList(); }
  // The global list: DLS banks first, then name lists, as given.
  static TInstrumentCollectionList& SetList(std::vector<std::unique_ptr<TDLSSummaryClass>> items) {
    auto list = std::make_unique<TInstrumentCollectionList>();
    for (auto& s : items) list->Append(std::move(s));
    TInstrumentCollectionList& ref = *list;
    SetInstrumentCollectionList(std::move(list));
    return ref;
  }

  static inline TPrivateInstallation* install_ = nullptr;
};

}  // namespace quor::test
