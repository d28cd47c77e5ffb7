/*
 * Turns the texts of the options that describe another tool's export into entries of
 * InventoryOptions, then judges those entries as a whole. Each of the adders splits its text,
 * checks the pieces in order and, at the first bad one, puts a full sentence in wrong and returns
 * false. New entries are checked against what options already holds, so an option given several
 * times adds up and its repeats are caught across all its uses. Entries of a list are stored one
 * by one: after a false, the good ones before the bad one are already in options.
 */
#include "trawldb/column_options.h"

#include <algorithm>

#include "objectdb/limits.h"
#include "objectdb/text.h"
#include "platform/ovw.h"
#include "trawldb/cells.h"
#include "trawldb/statuses.h"

namespace trawldb {
namespace {

std::string quoted(const std::string &text)
{
    return "\"" + objectdb::shown(text) + "\"";
}

// Splits text at each separator, the pieces kept empty or not.
std::vector<std::string> split(const std::string &text, char separator)
{
    // N separators give N + 1 pieces: "a,,b" gives "a", "" and "b", and an empty text gives one
    // empty piece. The callers refuse the empty ones.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        // At the last piece end is npos, and substr cuts the too large length down to what is
        // left.
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

} // namespace

bool addStatusMap(const std::string &text, InventoryOptions &options, std::string &wrong)
{
    for (const std::string &entry : split(text, ',')) {
        size_t equals = entry.find('=');
        // An empty entry, as a trailing comma leaves, has no "=" and is refused here as well.
        if (equals == std::string::npos || equals == 0) {
            wrong = "--status-map takes WORD=STATUS,..., not " + quoted(entry);
            return false;
        }
        std::string word = entry.substr(0, equals);
        std::string status = entry.substr(equals + 1);
        int number = statusNumber(status);
        if (number < 0) {
            wrong = "--status-map: " + quoted(status) + " is no IP Status (one of " + statusList() +
                    ")";
            return false;
        }
        // Holds the words of earlier --status-map options too. Case is ignored, so
        // "up=Normal,UP=Normal" is refused although both agree.
        for (const auto &each : options.statusMap) {
            if (sameName(each.first, word.c_str())) {
                wrong = "--status-map: " + quoted(word) + " is mapped twice";
                return false;
            }
        }
        options.statusMap.emplace_back(word, number);
    }
    return true;
}

// The rule is built apart and added only at the end, so a refused field leaves options as they
// were. "Up=state:up|ok" gives the name "Up", the column "state" and the values "up" and "ok".
bool addField(const std::string &text, InventoryOptions &options, std::string &wrong)
{
    FieldRule rule;
    size_t equals = text.find('=');
    // Without "=", equals is npos and the whole text is the name.
    rule.name = text.substr(0, equals);
    std::string problem = rule.name.empty() ? "is empty" : nameProblem(rule.name);
    if (!problem.empty()) {
        wrong = "--field: the field name " + quoted(rule.name) + " " + problem;
        return false;
    }
    // Compared as the header of its export is read again, which drops
    // blanks around a name.
    std::string bare = trimmed(rule.name);
    if (sameName(bare, OVW_STATUS_FIELD_NAME)) {
        wrong = "--field: \"IP Status\" is no boolean field (--status-column gives it)";
        return false;
    }
    if (sameName(bare, kSelectionName)) {
        wrong = "--field: \"Selection Name\" is no boolean field (--name-column gives it)";
        return false;
    }
    // A name of blanks alone trims to nothing, so it is caught here and told apart by bare being
    // empty.
    if (bare != rule.name) {
        wrong = "--field: the field name " + quoted(rule.name) +
                (bare.empty() ? " is blank" : " has blanks around it") +
                ", which the header of its export would lose";
        return false;
    }
    // As the header's boolean columns: the IP Status is a field too.
    if (options.fields.size() >= static_cast<size_t>(objectdb::kMostFields) - 1) {
        // One place of kMostFields is kept for the IP Status, so the last field taken is number
        // kMostFields - 1.
        wrong = "--field: more than " + std::to_string(objectdb::kMostFields - 1) +
                " boolean fields (an object database holds " +
                std::to_string(objectdb::kMostFields) + " fields, one of them the IP Status)";
        return false;
    }
    // Compared exactly, unlike the two reserved names above: "Up" and "up" may both be given.
    for (const FieldRule &each : options.fields) {
        if (each.name == rule.name) {
            wrong = "--field: " + quoted(rule.name) + " is given twice";
            return false;
        }
    }
    if (equals != std::string::npos) {
        std::string from = text.substr(equals + 1);
        // The first colon ends the column's name and later ones belong to the values:
        // "Up=state:a:b" looks in "state" for "a:b".
        size_t colon = from.find(':');
        rule.column = from.substr(0, colon);
        if (rule.column.empty()) {
            wrong = "--field " + quoted(text) + ": no column after \"=\"";
            return false;
        }
        if (colon != std::string::npos) {
            rule.values = split(from.substr(colon + 1), '|');
            // "Up=state:" comes here too, as splitting nothing gives one empty value.
            if (std::find(rule.values.begin(), rule.values.end(), "") != rule.values.end()) {
                wrong = "--field " + quoted(text) +
                        ": an empty value (\"*\" is true where the cell is not empty)";
                return false;
            }
            bool anything =
                std::find(rule.values.begin(), rule.values.end(), "*") != rule.values.end();
            if (anything && rule.values.size() > 1) {
                wrong = "--field " + quoted(text) +
                        ": \"*\" stands alone, for every cell that is not empty";
                return false;
            }
            if (anything) {
                // "*" is turned into a flag, so that it is not left among the values as a text to
                // match.
                rule.values.clear();
                rule.filled = true;
            }
        }
    }
    options.fields.push_back(std::move(rule));
    return true;
}

bool addBooleanWords(const std::string &text, bool truth, InventoryOptions &options,
                     std::string &wrong)
{
    std::string option = truth ? "--true" : "--false";
    for (const std::string &word : split(text, ',')) {
        std::string problem = word.empty() ? "is empty" : nameProblem(word);
        if (problem.empty() && trimmed(word) != word)
            problem = "has blanks around it, and a cell is read as it stands";
        bool already = false;
        // The call must come before already is read, since it sets it. With --true no, the
        // built-in form gives already as false, which differs from truth, and the word is refused.
        // A word known for the same truth passes and is stored again.
        if (problem.empty() && parseBoolean(word, already, options.booleans) && already != truth)
            problem = std::string("is a word for ") + (already ? "true" : "false") + " already";
        if (!problem.empty()) {
            wrong = option + ": the word " + quoted(word) + " " + problem;
            return false;
        }
        (truth ? options.booleans.yes : options.booleans.no).push_back(word);
    }
    return true;
}

// For use once all options are read, as each may be given before the one it needs. Only the first
// problem is told.
std::string columnOptionsProblem(const InventoryOptions &options)
{
    if (!options.named())
        return std::string();
    if (options.nameColumn.empty())
        return "--status-column, --address-column, --status-map and --field need --name-column";
    if (!options.statusMap.empty() && options.statusColumn.empty())
        return "--status-map needs --status-column";
    if (!options.skipped.empty())
        return "--skip is for the loader's own format: with --name-column only the columns "
               "named are read";
    return std::string();
}

} // namespace trawldb
