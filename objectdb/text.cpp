#include "objectdb/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "objectdb/limits.h"

namespace objectdb {
namespace {

bool isC0OrDel(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

bool isC1Second(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9F;
}

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kTops = 0x8080808080808080u;

// Whether any of eight bytes is C0 or DEL: each such byte sets the top bit
// of its place in one of the two tests (bytes of 0x80 and up in neither).
bool holdsC0OrDel(uint64_t word)
{
    uint64_t below = (word - kOnes * 0x20) & ~word & kTops;
    uint64_t del = word ^ (kOnes * 0x7F);
    return ((below | ((del - kOnes) & ~del & kTops))) != 0;
}

// The bytes of the control character that begins text[at]: 0 for none.
size_t controlAt(const unsigned char *text, size_t length, size_t at)
{
    if (isC0OrDel(text[at]))
        return 1;
    return text[at] == 0xC2 && at + 1 < length && isC1Second(text[at + 1]) ? 2 : 0;
}

} // namespace

size_t utf8At(const unsigned char *text, size_t length, size_t at)
{
    unsigned char lead = text[at];
    if (lead < 0x80)
        return 1;
    size_t size = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
    if (size == 0 || length - at < size)
        return 0;
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (text[at + 1] < low || text[at + 1] > high)
        return 0;
    for (size_t next = 2; next < size; ++next)
        if ((text[at + next] & 0xC0) != 0x80)
            return 0;
    return size;
}

bool isUtf8(const unsigned char *text, size_t length)
{
    for (size_t at = 0; at < length;) {
        size_t size = utf8At(text, length, at);
        if (size == 0)
            return false;
        at += size;
    }
    return true;
}

bool isPrintableName(const unsigned char *text, size_t length)
{
    if (text == nullptr || length == 0 || length > kLongestName)
        return false;
    // Most names are ASCII: looked at eight bytes at a time, the last eight
    // overlapping the words before them (a short name among blanks, which
    // pass), for C0 and DEL and for any byte past ASCII.
    uint64_t high = 0;
    auto passes = [&high](uint64_t word) {
        high |= word & kTops;
        return !holdsC0OrDel(word);
    };
    if (length < 8) {
        uint64_t word = kOnes * ' ';
        std::memcpy(&word, text, length);
        if (!passes(word))
            return false;
    } else {
        uint64_t word;
        for (size_t at = 0; at + 8 < length; at += 8) {
            std::memcpy(&word, text + at, 8);
            if (!passes(word))
                return false;
        }
        std::memcpy(&word, text + length - 8, 8);
        if (!passes(word))
            return false;
    }
    if (high == 0)
        return true;
    // Past ASCII: every sequence well-formed, and none a C1 control.
    for (size_t at = 0; at < length;) {
        if (text[at] < 0x80) {
            ++at;
            continue;
        }
        size_t size = utf8At(text, length, at);
        if (size == 0 || controlAt(text, length, at) > 0)
            return false;
        at += size;
    }
    return true;
}

std::string shown(const std::string &text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t control = controlAt(bytes, text.size(), at);
        // A byte that is no part of UTF-8 (0x9B is an 8-bit terminal's CSI)
        // is shown as an escape too.
        size_t sequence = control == 0 ? utf8At(bytes, text.size(), at) : 0;
        if (sequence > 0) {
            out.append(text, at, sequence);
            at += sequence;
            continue;
        }
        if (bytes[at] == '\t') {
            out += "\\t";
            at += 1;
            continue;
        }
        size_t escaped = control > 0 ? control : 1;
        for (size_t part = 0; part < escaped; ++part) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", bytes[at + part]);
            out += escape;
        }
        at += escaped;
    }
    return out;
}

} // namespace objectdb
