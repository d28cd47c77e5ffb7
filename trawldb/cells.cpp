/*
 * Turns the text of single cells into values and says in words what is wrong with it: names,
 * statuses, booleans and IP addresses. Status and boolean words are compared through sameName, so
 * their letter case does not matter, and the lists of accepted words are built from the same
 * tables the parsing uses. Nothing here keeps state between calls.
 */
#include "trawldb/cells.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "trawldb/statuses.h"

namespace trawldb {

const char kNotUtf8[] = "is not UTF-8 text";

// Compares without regard to case for ASCII letters only. Setting bit 0x20 folds "A" onto "a", but
// also "@" onto "`", so bytes that differ must fold to a letter as well. Bytes from 0x80 up must
// match exactly.
bool sameName(const std::string &a, const char *b)
{
    size_t at = 0;
    for (; at < a.size() && b[at] != '\0'; ++at) {
        unsigned char x = static_cast<unsigned char>(a[at]);
        unsigned char y = static_cast<unsigned char>(b[at]);
        if (x != y && (x | 0x20) != (y | 0x20))
            return false;
        if (x != y && ((x | 0x20) < 'a' || (x | 0x20) > 'z'))
            return false;
    }
    // Both must end together, or a mere beginning such as "tru" would pass for "true".
    return at == a.size() && b[at] == '\0';
}

// Returns words to follow the name in a message, or an empty string when nothing is wrong, as for
// an empty name. Line ends are looked for before control characters so that they get words of
// their own.
std::string nameProblem(const std::string &name)
{
    if (name.size() > objectdb::kLongestName)
        return "is longer than " + std::to_string(objectdb::kLongestName) + " bytes";
    if (name.find_first_of("\r\n") != std::string::npos)
        return "holds a line end";
    if (!objectdb::isUtf8(reinterpret_cast<const unsigned char *>(name.data()), name.size()))
        return std::string(kNotUtf8);
    if (!name.empty() && !objectdb::isPrintableName(
                             reinterpret_cast<const unsigned char *>(name.data()), name.size()))
        return "holds a control character";
    return std::string();
}

// A const at namespace scope is private to its file unless declared extern.
extern const char kSelectionName[] = "Selection Name";

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // Cannot fail, as a character to keep was found above: " a b\t" gives 1 and 3, so three
    // characters, "a b".
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

namespace {

const Status *findStatus(const std::string &text)
{
    for (const Status &status : kStatuses)
        if (sameName(text, status.name))
            return &status;
    return nullptr;
}

} // namespace

std::string statusList()
{
    std::string names;
    for (const Status &status : kStatuses)
        names += std::string(names.empty() ? "" : ", ") + status.name;
    return names;
}

// Gives -1 for a name that is not in the table.
int statusNumber(const std::string &name)
{
    const Status *status = findStatus(name);
    return status == nullptr ? -1 : status->number;
}

// The built-in words are tried first, so an extra word cannot change what "yes" or "0" means. The
// value is left alone when nothing matches.
bool parseBoolean(const std::string &text, bool &value, const BooleanWords &more)
{
    for (const char *yes : {"true", "yes", "1"}) {
        if (sameName(text, yes)) {
            value = true;
            return true;
        }
    }
    for (const char *no : {"false", "no", "0"}) {
        if (sameName(text, no)) {
            value = false;
            return true;
        }
    }
    for (bool truth : {true, false}) {
        for (const std::string &word : truth ? more.yes : more.no) {
            if (sameName(text, word.c_str())) {
                value = truth;
                return true;
            }
        }
    }
    return false;
}

bool canonicalAddress(const std::string &text, bool prefixed, std::string &canonical)
{
    std::string address = text;
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        // At most three digits are let through, so stoi below can neither throw nor overflow. "/0"
        // passes, "/08" does not, and a second slash fails as a non-digit.
        std::string prefix = text.substr(slash + 1);
        if (!prefixed || prefix.empty() || prefix.size() > 3 ||
            prefix.find_first_not_of("0123456789") != std::string::npos ||
            (prefix.size() > 1 && prefix[0] == '0'))
            return false;
        address = text.substr(0, slash);
        int length = std::stoi(prefix);
        if (length > (address.find(':') == std::string::npos ? 32 : 128))
            return false;
    }
    // Neither form is longer, and inet_pton reads only up to a NUL.
    if (address.size() > objectdb::kLongestAddress || address.find('\0') != std::string::npos)
        return false;
    // Sixteen bytes hold either family; IPv4 fills the first four.
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        canonical = addressText(bytes, true);
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        canonical = addressText(bytes, false);
        return true;
    }
    return false;
}

// Reads 4 bytes for IPv4 and 16 for IPv6, so the flag must match what the caller holds.
std::string addressText(const unsigned char *bytes, bool v4)
{
    char text[64];
    if (inet_ntop(v4 ? AF_INET : AF_INET6, bytes, text, sizeof text) == nullptr)
        return std::string();
    return text;
}

std::string booleanForms(const BooleanWords &more)
{
    if (more.yes.empty() && more.no.empty())
        return "true/false, yes/no or 1/0";
    auto joined = [](const std::vector<std::string> &words) {
        std::string text;
        for (const std::string &word : words)
            text += (text.empty() ? "" : "/") + word;
        return text;
    };
    // With "on" and "off" as extra words, this ends "or on for true and off for false".
    std::string forms = "true/false, yes/no, 1/0, or ";
    if (!more.yes.empty())
        forms += joined(more.yes) + " for true" + (more.no.empty() ? "" : " and ");
    if (!more.no.empty())
        forms += joined(more.no) + " for false";
    return forms;
}

} // namespace trawldb
