#include "objectdb/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "objectdb/schema.h"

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

// Whether any of eight bytes is C0 or DEL, a word at a time: each such
// byte sets the top bit of its place in one of the two tests (bytes of
// 0x80 and up in neither).  The same test as isC0OrDel, for long names.
bool holdsC0OrDel(const unsigned char *eight)
{
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = 0x8080808080808080u;
    uint64_t word;
    std::memcpy(&word, eight, 8);
    uint64_t below = (word - kOnes * 0x20) & ~word & kTops;
    uint64_t del = word ^ (kOnes * 0x7F);
    return ((below | ((del - kOnes) & ~del & kTops))) != 0;
}

bool holdsC1(const unsigned char *text, size_t length)
{
    const unsigned char *end = text + length;
    for (const void *at = std::memchr(text, 0xC2, length); at != nullptr;) {
        const unsigned char *lead = static_cast<const unsigned char *>(at);
        if (lead + 1 < end && isC1Second(lead[1]))
            return true;
        at = lead + 1 < end ? std::memchr(lead + 1, 0xC2, static_cast<size_t>(end - lead - 1))
                            : nullptr;
    }
    return false;
}

} // namespace

size_t controlAt(const unsigned char *text, size_t length, size_t at)
{
    if (isC0OrDel(text[at]))
        return 1;
    return text[at] == 0xC2 && at + 1 < length && isC1Second(text[at + 1]) ? 2 : 0;
}

bool isPrintableName(const unsigned char *text, size_t length)
{
    if (text == nullptr || length == 0 || length > kLongestName)
        return false;
    if (length < 8) {
        for (size_t at = 0; at < length; ++at)
            if (isC0OrDel(text[at]))
                return false;
        return !holdsC1(text, length);
    }
    // The last eight bytes, overlapping the words before them, cover the
    // rest.
    for (size_t at = 0; at + 8 < length; at += 8)
        if (holdsC0OrDel(text + at))
            return false;
    return !holdsC0OrDel(text + length - 8) && !holdsC1(text, length);
}

std::string shown(const std::string &text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t control = controlAt(bytes, text.size(), at);
        if (control == 0) {
            out += text[at++];
            continue;
        }
        if (bytes[at] == '\t') {
            out += "\\t";
        } else {
            for (size_t part = 0; part < control; ++part) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", bytes[at + part]);
                out += escape;
            }
        }
        at += control;
    }
    return out;
}

} // namespace objectdb
