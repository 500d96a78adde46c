// Language texts the song model uses, in English, until the language table
// of the foundation lands; then SongLangText forwards to it.
#pragma once
#include <string>

namespace quor {

std::string SongLangText(int n);

// Replaces the source of the texts (none restores the English ones); for
// tests of a language switch until the language table is wired in.
void SetSongLangTextSource(std::string (*source)(int n));

}  // namespace quor
