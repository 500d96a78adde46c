// The language table: every user-visible text is looked up by number in
// the data folder's "lang/current.txt". Table 1 holds messages, prompts and
// exception texts, table 2 window captions, labels, list items and font names.
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// Entries above this number are refused (a forged number must not make the
// table grow without bound).
inline constexpr int kMaxLangTextNumber = 100000;

class TLangTable {
 public:
  // Reads the language file's text (UTF-8). Throws EQuor with a fixed
  // English text when the first line is not an integer.
  void LoadFromText(std::string_view text);
  // Throws EQuor with a fixed English text when the file cannot be read.
  void LoadFromFile(const std::filesystem::path& file);

  // Text N of table 1 / table 2; "#N" (and a trace line) outside the table.
  std::string Text1(int n) const { return Lookup(table1_, n, ""); }
  std::string Text2(int n) const { return Lookup(table2_, n, "2/"); }

  int Charset() const { return charset_; }
  size_t Count1() const { return table1_.size(); }
  size_t Count2() const { return table2_.size(); }

 private:
  static std::string Lookup(const std::vector<std::string>& t, int n, const char* tag);
  int charset_ = 0;
  std::vector<std::string> table1_;
  std::vector<std::string> table2_;
};

// The program's table, loaded at start-up.
TLangTable& LanguageTable();
// Loads DataDir()/lang/current.txt into LanguageTable(); throws EQuor.
void LoadLanguageFile();

inline std::string LangText(int n) { return LanguageTable().Text1(n); }
inline std::string LangText2(int n) { return LanguageTable().Text2(n); }
inline int LanguageCharset() { return LanguageTable().Charset(); }

// Whole decimal number: leading blanks, an optional sign, digits and nothing
// after them.
bool TryStrToInt(std::string_view s, int64_t& value);

// Fills the "%d" of a language text with the numbers in order ("%%" is a
// percent sign); other characters stay as they are.
std::string FormatLangText(std::string_view format, std::initializer_list<int64_t> numbers);

}  // namespace quor
