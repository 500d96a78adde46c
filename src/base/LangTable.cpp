/*
 * Parses the numbered language file into two tables and serves texts from them by index.
 * LoadLanguageFile reads the user's file into the shared LanguageTable, then loads the program's
 * own file into a temporary table just to compare sizes. Both go through LoadFromFile, which
 * checks the size and adds the file name to errors, and LoadFromText, which splits the lines and
 * places each entry with PlaceEntry. Loading must come before lookups, since an empty table
 * answers with "#N".
 */
#include "base/LangTable.h"

#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "base/Folders.h"

namespace quor {

namespace {

// The file is authored by hand: a megabyte-sized file is already a mistake.
constexpr uint64_t kMaxLangFileBytes = 16u << 20;

// The lines are views into text, which must outlive them. A final newline adds no empty line after
// it.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = stop + 1;
  }
  return lines;
}

// Places the text of an "N=text" line; false for lines that are no entry.
bool PlaceEntry(std::vector<std::string>& table, std::string_view line) {
  // Only the first "=" separates, so "5=a=b" places "a=b" at 5.
  size_t eq = line.find('=');
  int64_t n = 0;
  if (eq == std::string_view::npos || !TryStrToInt(line.substr(0, eq), n)) return false;
  if (n < 0 || n > kMaxLangTextNumber) {
    DebugTrace("Language file: entry number out of range: " + std::string(line.substr(0, eq)));
    return false;
  }
  auto index = static_cast<size_t>(n);
  std::string text(line.substr(eq + 1));
  if (index < table.size()) {
    // A repeated or out-of-order number replaces its text; the later texts
    // keep their numbers.
    table[index] = std::move(text);
  } else {
    // Gaps are filled with a single blank: with 3 texts, number 5 puts blanks at 3 and 4, then
    // lands at 5. A gap therefore shows as a blank, not as "#N".
    table.resize(index, " ");
    table.push_back(std::move(text));
  }
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view s, int64_t& value) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // Tested before the multiplication, so v stays below 10^11 and cannot overflow however many
    // digits follow.
    if (v > 9999999999LL) return false;  // far beyond 32 bits already
    v = v * 10 + (s[i] - '0');
  }
  v = negative ? -v : v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = v;
  return true;
}

std::string FormatLangText(std::string_view format, std::initializer_list<int64_t> numbers) {
  std::string out;
  auto next = numbers.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      // With the numbers used up, a further "%d" is copied as it stands.
      if (format[i + 1] == 'd' && next != numbers.end()) {
        out += std::to_string(*next++);
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

void TLangTable::LoadFromText(std::string_view text) {
  // A byte order mark would keep the first line from parsing as a number.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines = SplitLines(text);
  int64_t charset = 0;
  if (lines.empty() || !TryStrToInt(lines[0], charset)) {
    throw EQuor("The language file does not start with a character set number.");
  }
  std::vector<std::string> t1, t2;
  size_t i = 1;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A line without "=" is skipped unless it starts with "(*", which ends table 1.
    if (line.find('=') == std::string_view::npos) {
      if (line.starts_with("(*")) break;
      continue;
    }
    PlaceEntry(t1, line);
  }
  // ++i steps over the divider; without one, i is already past the end and table 2 stays empty.
  for (++i; i < lines.size(); ++i) PlaceEntry(t2, lines[i]);
  // Without a single text every message would show as "#N".
  if (t1.empty() && t2.empty()) throw EQuor("The language file holds no texts.");
  // These table-2 entries are cleared whatever the file holds.
  for (size_t k : {821, 822, 823, 824, 825, 826, 831, 832, 833, 834, 835, 836, 837, 838, 839}) {
    if (k < t2.size()) t2[k].clear();
  }
  // Nothing is stored until the checks have passed, so a throw leaves the previous tables in
  // place.
  charset_ = static_cast<int>(charset);
  table1_ = std::move(t1);
  table2_ = std::move(t2);
}

void TLangTable::LoadFromFile(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  std::vector<uint8_t> bytes;
  // Checked before the read, so an oversized file is not brought into memory.
  if (!ec && size > kMaxLangFileBytes) {
    throw EQuor("The language file " + file.string() + " is too large (" + std::to_string(size) +
                " bytes, at most 16 MiB). The program cannot start.");
  }
  if (ec || !ReadWholeFile(file, bytes)) {
    throw EQuor("The language file " + file.string() + " could not be read. The program cannot start.");
  }
  try {
    LoadFromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const EQuor& e) {
    std::string why = e.what();
    // 18 is the length of that prefix; it goes because the new text repeats it with the file name.
    if (why.starts_with("The language file ")) why.erase(0, 18);
    throw EQuor("The language file " + file.string() + " " + why + " The program cannot start.");
  }
}

std::string TLangTable::Lookup(const std::vector<std::string>& t, int n, const char* tag) {
  if (n >= 0 && static_cast<size_t>(n) < t.size()) return t[static_cast<size_t>(n)];
  std::string shown = "#" + std::to_string(n);
  DebugTrace("Language text " + std::string(tag) + std::to_string(n) + " is missing");
  return shown;
}

TLangTable& LanguageTable() {
  static TLangTable table;
  return table;
}

void LoadLanguageFile() {
  const std::filesystem::path file = DataDir() / "lang" / "current.txt";
  LanguageTable().LoadFromFile(file);
  // A file cut short still loads, each missing text showing as its number:
  // measured against the program's own file, far fewer texts are a warning.
  const std::filesystem::path own = CommonDataDir() / "lang" / "current.txt";
  std::error_code ec;
  // When both names lead to one file there is nothing to compare. If own is missing, this is false
  // and the load below gives up quietly.
  if (std::filesystem::equivalent(file, own, ec)) return;
  TLangTable reference;
  try {
    reference.LoadFromFile(own);
  } catch (const EQuor&) {
    return;
  }
  const size_t have = LanguageTable().Count1() + LanguageTable().Count2();
  const size_t want = reference.Count1() + reference.Count2();
  // Whole-number form of 90 percent: with want 1000, a have of 900 passes and 899 warns.
  if (have * 10 >= want * 9) return;
  Prompts().Message("The language file " + file.string() + " holds only " + std::to_string(have) + " of the " +
                        std::to_string(want) + " texts of the program's own language file " + own.string() +
                        "; the missing texts show as their numbers.",
                    "");
}

}  // namespace quor
