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

// The bytes of the control character that begins text[at]: 0 for none.
size_t controlAt(const unsigned char *text, size_t length, size_t at);

// A name the listing can print as one line: 1 to kLongestName bytes, with
// no control character.
bool isPrintableName(const unsigned char *text, size_t length);

// The text with each control character written as an escape (\t, \xNN).
std::string shown(const std::string &text);

} // namespace objectdb

#endif
