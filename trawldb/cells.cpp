#include "trawldb/cells.h"

#include "objectdb/schema.h"
#include "objectdb/text.h"
#include "trawldb/statuses.h"

namespace trawldb {

const char kNotUtf8[] = "is not UTF-8 text";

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
    return at == a.size() && b[at] == '\0';
}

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

extern const char kSelectionName[] = "Selection Name";

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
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

int statusNumber(const std::string &name)
{
    const Status *status = findStatus(name);
    return status == nullptr ? -1 : status->number;
}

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
    std::string forms = "true/false, yes/no, 1/0, or ";
    if (!more.yes.empty())
        forms += joined(more.yes) + " for true" + (more.no.empty() ? "" : " and ");
    if (!more.no.empty())
        forms += joined(more.no) + " for false";
    return forms;
}

} // namespace trawldb
