// Texts from outside (names in a file, paths, cells of an inventory) as
// the library and the loader show them: a control character is C0, DEL,
// or C1 written in UTF-8 (0xC2 then 0x80 to 0x9F, such as NEL); a listing
// never prints one, and a message shows it as an escape, so that no file
// or setting can forge a line or steer the terminal.
#ifndef NODETRAWL_OBJECTDB_TEXT_H
#define NODETRAWL_OBJECTDB_TEXT_H

#include <cstddef>
#include <string>

namespace objectdb {

// The length of the well-formed UTF-8 sequence that begins text[at], or 0
// when the bytes there are not one: a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate or a code point past U+10FFFF.
size_t utf8At(const unsigned char *text, size_t length, size_t at);
bool isUtf8(const unsigned char *text, size_t length);

// A name the listing can print as one line: 1 to kLongestName bytes of
// UTF-8, with no control character.  A byte outside UTF-8 would be taken
// for a control by an 8-bit terminal (0x9B is its CSI).
bool isPrintableName(const unsigned char *text, size_t length);

// The text with each control character, and each byte that is no part of
// UTF-8, written as an escape (\t, \xNN).
std::string shown(const std::string &text);

} // namespace objectdb

#endif
