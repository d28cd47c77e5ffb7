/*
 * Counts the problems of an input and prints the first few on standard error, and tells from a
 * file's opening bytes when it is another kind than the reading expects. mayBeAScan looks at one
 * byte; only when that cannot begin XML does it read more, pass the bytes to otherKindOfFile and
 * report the answer through ProblemReport. otherKindOfFile tries the binary signatures first, then
 * nmap's text outputs, then what is left for the reading at hand. An empty answer from it means
 * that no other kind was recognised, not that the file is good.
 */
#include "trawldb/row_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "objectdb/header.h"
#include "objectdb/text.h"

namespace trawldb {

void ProblemReport::at(long line, const std::string &what, const char *kind)
{
    // Counted whether printed or not: with most_ at 2, a third problem is silent here and finish
    // says "and 1 more".
    if (count_++ < most_)
        std::fprintf(stderr, "%s:%ld: %s\n", source_.c_str(), line, objectdb::shown(what).c_str());
    // A new kind goes at the end, so finish lists the kinds in the order they first came up.
    auto found = std::find_if(kinds_.begin(), kinds_.end(),
                              [&](const auto &each) { return each.first == kind; });
    if (found == kinds_.end())
        kinds_.emplace_back(kind, 1);
    else
        ++found->second;
}

void ProblemReport::finish(bool byKind) const
{
    // The test also keeps the unsigned subtraction from wrapping.
    if (count_ > most_)
        std::fprintf(stderr, "%s: ... and %zu more\n", source_.c_str(), count_ - most_);
    if (!byKind || count_ == 0)
        return;
    std::string kinds;
    for (const auto &[kind, count] : kinds_)
        kinds += (kinds.empty() ? "" : ", ") + kind + ": " + std::to_string(count);
    std::fprintf(stderr, "%s: %zu problem%s (%s)\n", source_.c_str(), count_,
                 count_ == 1 ? "" : "s", kinds.c_str());
}

namespace {

bool begins(std::string_view text, std::string_view with)
{
    // substr stops at the end of a short text, which then compares unequal.
    return text.substr(0, with.size()) == with;
}

// A ZIP archive's first entry: its name and the bytes stored after it.
struct FirstEntry {
    std::string_view name, data;
};

FirstEntry firstEntryOf(std::string_view zip)
{
    // The local header: its name's length at 26, its extra field's at 28,
    // the name at 30.
    if (zip.size() < 30)
        return {};
    auto at = [&](size_t offset) {
        // Low byte first: 08 00 gives 8. Without the unsigned casts a byte of 0x80 or more would
        // be sign-extended and spoil the sum.
        return static_cast<size_t>(static_cast<unsigned char>(zip[offset])) |
               static_cast<size_t>(static_cast<unsigned char>(zip[offset + 1])) << 8;
    };
    size_t nameLength = at(26), extraLength = at(28);
    std::string_view name = zip.substr(30, nameLength);
    // substr throws when it starts past the end, and the lengths come from the file, so the size
    // is compared first. A name of 8 bytes and no extra field put the data at 38.
    std::string_view data = zip.size() > 30 + nameLength + extraLength
                                ? zip.substr(30 + nameLength + extraLength)
                                : std::string_view();
    return {name, data};
}

// Which workbook a ZIP archive is: an OpenDocument file says so in its first
// entry, uncompressed; an Office Open XML one names its parts.
const char *workbookOf(std::string_view zip)
{
    FirstEntry first = firstEntryOf(zip);
    // A "mimetype" entry settles it: another OpenDocument type gives null, and the caller then
    // speaks of a plain ZIP archive.
    if (first.name == "mimetype")
        return begins(first.data, "application/vnd.oasis.opendocument.spreadsheet") ? "ods"
                                                                                    : nullptr;
    if (first.name == "[Content_Types].xml" || begins(first.name, "xl/") ||
        zip.find("xl/workbook.xml") != std::string_view::npos)
        return "xlsx";
    return nullptr;
}

} // namespace

// Takes what getc gives, EOF or 0 to 255; a negative plain char would miss the marks. EOF passes,
// so an empty input is not refused here.
bool mayBeginXml(int byte)
{
    // A mark of UTF-8 or UTF-16, UTF-16 without one, or blanks before the
    // first element.
    return byte == EOF || byte == '<' || byte == 0xEF || byte == 0xFE || byte == 0xFF ||
           byte == 0 || byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

bool mayBeAScan(std::FILE *input, ProblemReport &problems)
{
    int first = std::getc(input);
    if (mayBeginXml(first)) {
        // The byte goes back so that the next reader starts at the beginning of the input.
        if (first != EOF)
            std::ungetc(first, input);
        return true;
    }
    char start[kKindBytes];
    start[0] = static_cast<char>(first);
    // The first byte is already taken from the stream, so it is put in by hand and counted as the
    // 1. The stream stays read on after a refusal.
    size_t size = 1 + std::fread(start + 1, 1, sizeof start - 1, input);
    problems.at(1, otherKindOfFile(start, size, Reading::Scan), "not a scan");
    return false;
}

std::string otherKindOfFile(const char *start, size_t size, Reading reading)
{
    std::string_view text(start, size);
    bool scan = reading == Reading::Scan;
    const std::string notThis = scan ? "not an nmap scan" : "not a CSV inventory";
    const std::string saveAsCsv =
        std::string("save it as CSV UTF-8 and load that") + (scan ? " without --nmap" : "");
    if (begins(text, "PK\x03\x04") || begins(text, "PK\x05\x06")) {
        if (const char *workbook = workbookOf(text))
            return std::string("the file is a spreadsheet workbook (") + workbook + "), " +
                   notThis + ": " + saveAsCsv;
        return "the file is a ZIP archive (a spreadsheet workbook, xlsx or ods?), " + notThis +
               ": save the sheet as CSV UTF-8 and load that" + (scan ? " without --nmap" : "");
    }
    if (begins(text, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return "the file is a spreadsheet workbook (xls, Excel 97-2003), " + notThis + ": " +
               saveAsCsv;
    if (objectdb::headerOf(reinterpret_cast<const unsigned char *>(start), size).sqlite)
        return "the file is an SQLite database, " + notThis;

    // nmap's own outputs, other than its XML: -oN and -oG files begin with a
    // comment that names the scan, and what nmap writes on a terminal with
    // the line it starts with.
    size_t lineEnd = text.find('\n');
    std::string_view firstLine = text.substr(0, lineEnd);
    bool nmapText =
        (begins(text, "# Nmap ") && firstLine.find(" scan initiated ") != std::string_view::npos) ||
        begins(text, "Starting Nmap ");
    if (nmapText) {
        // A host's line may lie beyond the bytes given, so the option in the first line is enough
        // too.
        bool grepable = text.find("\nHost: ") != std::string_view::npos ||
                        firstLine.find(" -oG ") != std::string_view::npos;
        std::string what = grepable ? "nmap's grepable output (-oG)" : "nmap's normal output";
        if (scan)
            return "the file is " + what +
                   ", not its XML: scan with -oX (nmap -oX scan.xml ...) and load that";
        return "the file is " + what + ", " + notThis +
               ": scan with -oX (nmap -oX scan.xml ...) and load that with --nmap";
    }

    if (scan) {
        if (text.empty() || mayBeginXml(static_cast<unsigned char>(text[0])))
            return std::string();
        return "the file is not XML, as an nmap scan is (nmap -oX writes one); a CSV inventory "
               "loads without --nmap";
    }
    std::string_view xml = begins(text, "\xEF\xBB\xBF") ? text.substr(3) : text;
    // All blanks give npos, which min turns into the size: the view becomes empty where substr
    // would throw.
    xml = xml.substr(std::min(xml.size(), xml.find_first_not_of(" \t\r\n")));
    if (begins(xml, "<?xml") || begins(xml, "<!DOCTYPE") || begins(xml, "<nmaprun")) {
        if (xml.find("<nmaprun") != std::string_view::npos ||
            xml.find("<!DOCTYPE nmaprun") != std::string_view::npos)
            return "the file is an nmap scan (XML, as nmap -oX writes it), " + notThis +
                   ": load it with --nmap";
        return "the file is XML, " + notThis;
    }
    return std::string();
}

} // namespace trawldb
