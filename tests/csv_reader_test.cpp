// Show how inventory CSV is split into records and fields, and where each
// malformed input is reported.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "tests/support/csv_fields.h"
#include "tests/support/process.h"
#include "trawldb/csv_reader.h"

namespace {

using namespace std::string_literals;

// What is said of a UTF-16 file: a build with iconv reads one with
// --encoding.
#ifdef _WIN32
const char kUtf16Refused[] = "the file is UTF-16 text; save it as UTF-8 and load that";
#else
// Tables below compare this word for word, for marks of both byte orders and for one that arrives
// a byte at a time. Those rows name no encoding, so the mark alone brings the refusal.
const char kUtf16Refused[] =
    "the file is UTF-16 text; load it with --encoding UTF-16, or save it as UTF-8";
#endif

using Records = std::vector<std::vector<std::string>>;

// What one reading gave: lines[i] is the file line on which records[i] begins. A reading without a
// problem leaves error empty and errorLine 0; one that stops at a problem keeps the records read
// before it.
struct Parsed {
    Records records;
    std::vector<long> lines;
    std::string error;
    long errorLine = 0;
};

// Leaves the stream open: the caller opened it and closes it. An empty encoding names no
// conversion.
Parsed parseStream(std::FILE *in, char delimiter = ',', const std::string &encoding = "")
{
    trawldb::CsvReader reader(in, delimiter, encoding);
    Parsed parsed;
    trawldb::CsvRecord record;
    while (reader.next(record)) {
        // The same record object goes back into next, so its fields are copied out before the
        // following call.
        parsed.records.push_back(testsupport::heldFields(record));
        parsed.lines.push_back(record.line);
    }
    // next gives false both at the end of the input and at a problem, so only the reader's error,
    // asked after the loop, tells the two apart.
    parsed.error = reader.error();
    parsed.errorLine = reader.errorLine();
    return parsed;
}

// Puts the text through a real file, so the reader meets it as it would an inventory on disk. The
// text is a std::string rather than a C string so that NUL bytes in it reach the file.
Parsed parse(const std::string &text, char delimiter = ',', const std::string &encoding = "")
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path("in.csv"), text);
    // Binary mode hands over carriage returns and control bytes as they stand; text mode on
    // Windows would turn CR LF into LF before the reader saw it.
    std::FILE *in = std::fopen(dir.path("in.csv").c_str(), "rb");
    Parsed parsed = parseStream(in, delimiter, encoding);
    std::fclose(in);
    return parsed;
}

// A well-formed input and what it must give. The delimiter stands last with a default, so that
// rows separated by commas can leave it out.
struct Good {
    const char *what;
    std::string text;
    Records records;
    std::vector<long> lines;
    char delimiter = ',';
};

class CsvGood : public ::testing::TestWithParam<Good> {};

// The checks are EXPECTs, so a row that goes wrong shows its error, its records and its line
// numbers together.
TEST_P(CsvGood, SplitsRecordsAndFields)
{
    Parsed parsed = parse(GetParam().text, GetParam().delimiter);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.records, GetParam().records);
    EXPECT_EQ(parsed.lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvGood,
    ::testing::Values(
        Good{"plain", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        Good{"no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        Good{"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        Good{"empty fields", ",\n,,x\n", {{"", ""}, {"", "", "x"}}, {1, 2}},
        Good{"quoted comma", "\"a,b\",c\n", {{"a,b", "c"}}, {1}},
        Good{"doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}, {1}},
        Good{"quoted line end",
             "\"one\ntwo\",x\nnext,y\n",
             {{"one\ntwo", "x"}, {"next", "y"}},
             {1, 3}},
        Good{"quoted empty", "\"\"\n", {{""}}, {1}},
        Good{"blank lines passed over", "a\n\n\r\nb\n", {{"a"}, {"b"}}, {1, 4}},
        Good{"byte order mark", "\xEF\xBB\xBFName\n", {{"Name"}}, {1}},
        Good{"bytes kept", "caf\xC3\xA9,\xFF\x01\n", {{"caf\xC3\xA9", "\xFF\x01"}}, {1}},
        Good{"nothing", "", {}, {}},
        Good{"semicolons", "a;b,c\n\"x;y\";z\n", {{"a", "b,c"}, {"x;y", "z"}}, {1, 2}, ';'},
        Good{"tabs", "a\tb\n\tc\n", {{"a", "b"}, {"", "c"}}, {1, 2}, '\t'},
        Good{"blank lines at the end", "a\n\n\n", {{"a"}}, {1}},
        Good{"a long field", std::string(200000, 'x') + "\n", {{std::string(200000, 'x')}}, {1}}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// skip is how many lines to pass over before records are read; the numbers in lines still count
// from the top of the file, skipped lines included.
struct Skipped {
    const char *what;
    std::string text;
    long skip;
    Records records;
    std::vector<long> lines;
};

class CsvSkipped : public ::testing::TestWithParam<Skipped> {};

// Lines above the first record are passed over whatever they hold, each
// up to its end as the reader ends records; the lines after keep the
// file's numbers.
TEST_P(CsvSkipped, PassesOverLinesAndKeepsTheirNumbers)
{
    // The steps of parse are written out here because skipLines has to come between making the
    // reader and the first call of next.
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path("in.csv"), GetParam().text);
    std::FILE *in = std::fopen(dir.path("in.csv").c_str(), "rb");
    trawldb::CsvReader reader(in);
    reader.skipLines(GetParam().skip);
    Parsed parsed;
    trawldb::CsvRecord record;
    while (reader.next(record)) {
        parsed.records.push_back(testsupport::heldFields(record));
        parsed.lines.push_back(record.line);
    }
    std::fclose(in);
    EXPECT_EQ(reader.error(), "");
    EXPECT_EQ(parsed.records, GetParam().records);
    EXPECT_EQ(parsed.lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvSkipped,
    ::testing::Values(
        Skipped{"line feeds", "title\nsub\na,b\n", 2, {{"a", "b"}}, {3}},
        Skipped{"carriage returns and line feeds", "title\r\nsub\r\na,b\r\n", 2, {{"a", "b"}}, {3}},
        Skipped{"carriage returns alone", "title\rsub\ra,b\r", 2, {{"a", "b"}}, {3}},
        Skipped{"quotes, a quoted line end and NUL bytes",
                "\"open\ntitle\0\"\na,b\n"s,
                2,
                {{"a", "b"}},
                {3}},
        Skipped{"blank lines", "\n\na,b\n\nc,d\n", 1, {{"a", "b"}, {"c", "d"}}, {3, 5}},
        Skipped{"after a byte-order mark", "\xEF\xBB\xBFtitle\na\n", 1, {{"a"}}, {2}},
        Skipped{"none", "a\n", 0, {{"a"}}, {1}},
        Skipped{"more than there are", "title\nsub", 5, {}, {}}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A malformed input, the exact message and the line it is reported on. There is no name column;
// the test's name comes from the message.
struct Bad {
    std::string text;
    std::string error;
    long line;
};

class CsvBad : public ::testing::TestWithParam<Bad> {};

TEST_P(CsvBad, NamesTheProblemAndItsLine)
{
    Parsed parsed = parse(GetParam().text);
    EXPECT_EQ(parsed.error, GetParam().error);
    EXPECT_EQ(parsed.errorLine, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvBad,
    ::testing::Values(Bad{"a\n\"open,\nstill\n", "quoted field is not closed", 2},
                      Bad{"a\nb\"c\n", "quote inside a field that does not begin with one", 2},
                      Bad{"a\n\"b\"c\n", "text after the closing quote of a field", 2},
                      Bad{"a\nb\0c\n"s, "NUL byte in a field (is the file UTF-16?)", 2},
                      Bad{"a\n\"b\0c\"\n"s, "NUL byte in a field (is the file UTF-16?)", 2},
                      Bad{"\xFF\xFE"
                          "a\0"s,
                          kUtf16Refused, 1},
                      Bad{"\xFE\xFF"
                          "\0a"s,
                          kUtf16Refused, 1},
                      Bad{"a\n\"unclosed"s, "quoted field is not closed", 2}),
    [](const auto &param) {
        // Several rows expect the same message, so the row's index is added to keep the test names
        // apart.
        return testsupport::testName(param.param.error) + std::to_string(param.index);
    });

// Fields past the most held are only counted, the first that holds
// something kept: enough to tell a row whose trailing cells are empty,
// however many, from one with a cell there.
TEST(CsvReader, KeepsTheFirstFieldPastThoseHeldThatHoldsSomething)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path("in.csv"), "a,b,,x,\"\",\"y\"\nc,d,,,\"\",\ne,f,,,z\n");
    std::FILE *in = std::fopen(dir.path("in.csv").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    trawldb::CsvReader reader(in);
    // The second argument is the most fields held: two here, so a and b are kept and what follows
    // is counted.
    reader.bound(10, 2);
    trawldb::CsvRecord record;
    ASSERT_TRUE(reader.next(record));
    // size counts the fields past the limit as well. Of those, index 2 is empty and index 3 holds
    // x, so x is kept with its index, and the y at index 5 is not.
    EXPECT_EQ(record.size(), 6u);
    EXPECT_EQ(testsupport::heldFields(record), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(record.unheldFilled, 3u);
    EXPECT_EQ(record.unheldText, "x");
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.size(), 6u);
    // The quoted empty cell counts as empty, like the bare ones and the one after the last comma.
    // The record is the one used for the row before, so this also shows that the x found there
    // does not linger.
    EXPECT_EQ(record.unheldFilled, trawldb::CsvRecord::kNoField);
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.unheldFilled, 4u);
    EXPECT_EQ(record.unheldText, "z");
    EXPECT_FALSE(reader.next(record));
    std::fclose(in);
}

// Bytes in a named encoding and what they must give as UTF-8. A row may expect both records and an
// error: those complete before the bad bytes are still given.
struct Encoded {
    const char *what;
    std::string bytes;
    std::string encoding;
    Records records;
    std::vector<long> lines;
    std::string error = "";
    long errorLine = 0;
};

class CsvEncoded : public ::testing::TestWithParam<Encoded> {};

// Read as UTF-8 as it streams, each record on the file's own line, and
// bytes the encoding has no letter for stop the reading on theirs.
TEST_P(CsvEncoded, ReadsAsUtf8OnTheFilesOwnLines)
{
    // Asked for each row's own encoding, so a build that lacks one skips that row and still runs
    // the others.
    if (!trawldb::canConvertFrom(GetParam().encoding))
        GTEST_SKIP() << "this build reads no file in another encoding";
    Parsed parsed = parse(GetParam().bytes, ',', GetParam().encoding);
    EXPECT_EQ(parsed.records, GetParam().records);
    EXPECT_EQ(parsed.lines, GetParam().lines);
    EXPECT_EQ(parsed.error, GetParam().error);
    EXPECT_EQ(parsed.errorLine, GetParam().errorLine);
}

// Text as UTF-16, little-endian, each code unit from one byte.
std::string utf16le(const std::string &latin1)
{
    std::string out;
    // Latin-1 bytes have the same numbers as their Unicode letters, so the low byte is the letter
    // and the high byte is zero: "a\n" becomes 61 00 0A 00. The zero is added as a char, since an
    // empty C string would add nothing. No byte-order mark is written; rows that want one put it
    // in front.
    for (char byte : latin1)
        out += std::string(1, byte) + '\0';
    return out;
}

// A text long enough that its letters cross the reader's buffers.
std::string longLatin1()
{
    // Nearly 289,000 bytes. The line number grows from one digit to five, so lines differ in
    // length and the accented letters do not keep to fixed places against a buffer's edge. Each of
    // those letters is one byte here and two in UTF-8, so the text also grows as it is converted.
    std::string text;
    for (int line = 0; line < 30000; ++line)
        text += "n\xe9" + std::to_string(line) + ",\xfc\n";
    return text;
}

// With a letter of three bytes, 30,000 times over, the edges of a buffer whose size is no multiple
// of three fall at different bytes of the letter from one buffer to the next.
std::string repeated(const std::string &text, int times)
{
    std::string out;
    for (int n = 0; n < times; ++n)
        out += text;
    return out;
}

// The records that longLatin1 must give, with its letters in UTF-8. The count and the shape of a
// line have to stay in step with that function, and with the oneToN(30000) beside them in the
// table.
Records longRecords()
{
    Records records;
    for (int line = 0; line < 30000; ++line)
        records.push_back({"n\xc3\xa9" + std::to_string(line), "\xc3\xbc"});
    return records;
}

std::vector<long> oneToN(long n)
{
    std::vector<long> lines;
    for (long line = 1; line <= n; ++line)
        lines.push_back(line);
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvEncoded,
    ::testing::Values(Encoded{"latin1",
                              "Z\xfcrich,x\n\"a\nb\",\xe9\n",
                              "latin1",
                              {{"Z\xc3\xbcrich", "x"}, {"a\nb", "\xc3\xa9"}},
                              {1, 2}},
                      Encoded{"utf-16 with its mark, a quoted line end before the bad bytes",
                              "\xff\xfe" + utf16le("\"a\nb\",c\nd\n") + "\x00\xdc"s + utf16le("\n"),
                              "UTF-16",
                              {{"a\nb", "c"}, {"d"}},
                              {1, 3},
                              "bytes that are not UTF-16 text",
                              4},
                      Encoded{"a code unit cut at the end",
                              utf16le("a\nb") + "c"s,
                              "UTF-16LE",
                              {{"a"}},
                              {1},
                              "bytes that are not UTF-16LE text",
                              2},
                      Encoded{"a UTF-8 mark after the conversion",
                              "\xff\xfe"s + utf16le("a\n"),
                              "UTF-16LE",
                              {{"a"}},
                              {1}},
                      Encoded{"a letter cut by the reader's buffer",
                              "a," + repeated("\xe2\x82\xac", 30000) + "\n",
                              "UTF-8",
                              {{"a", repeated("\xe2\x82\xac", 30000)}},
                              {1}},
                      Encoded{"letters across the buffers", longLatin1(), "latin1", longRecords(),
                              oneToN(30000)},
                      Encoded{"a byte windows-1252 has no letter for",
                              "a\nb\x81\n",
                              "windows-1252",
                              {{"a"}},
                              {1},
                              "bytes that are not windows-1252 text",
                              2}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

#ifdef __GLIBC__
// A stream that gives one byte a read, as a slow pipe does.
ssize_t oneByteAtATime(void *cookie, char *to, size_t size)
{
    // The cookie is the string still to be read, eaten from the front. Returning 0 tells the C
    // library that the input has ended.
    auto *text = static_cast<std::string *>(cookie);
    if (text->empty() || size == 0)
        return 0;
    *to = (*text)[0];
    text->erase(0, 1);
    return 1;
}
#endif

// Line numbers are not part of this table: it is about what the first bytes are taken for, not
// where records fall.
struct Trickled {
    const char *what;
    std::string text;
    Records records;
    std::string error;
};

class CsvTrickled : public ::testing::TestWithParam<Trickled> {};

// What the start of the input says is seen whole, however few bytes at a
// time it comes.
TEST_P(CsvTrickled, SeesTheStartWhole)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "a stream of one byte a read is fopencookie's, the GNU C library's";
#else
    // A copy, because reading uses the string up and the parameter is const. It has to outlive the
    // stream, which holds a pointer to it.
    std::string text = GetParam().text;
    // With no seek function the stream cannot be rewound, so the reader cannot look at the start
    // and then go back for it. With no close function, fclose leaves the string alone.
    std::FILE *in = fopencookie(&text, "rb", {oneByteAtATime, nullptr, nullptr, nullptr});
    ASSERT_NE(in, nullptr);
    Parsed parsed = parseStream(in);
    std::fclose(in);
    EXPECT_EQ(parsed.records, GetParam().records);
    EXPECT_EQ(parsed.error, GetParam().error);
#endif
}

// Each start takes several reads to arrive: two for the UTF-16 mark, three for the UTF-8 one,
// sixteen for the text that opens an SQLite 3 file. A reader that judged by its first read would
// take them for ordinary field bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvTrickled,
    ::testing::Values(Trickled{"a UTF-8 mark", "\xEF\xBB\xBFName,x\n", {{"Name", "x"}}, ""},
                      Trickled{"a UTF-16 mark",
                               "\xFF\xFE"
                               "N\0"s,
                               {},
                               kUtf16Refused},
                      Trickled{"a database",
                               "SQLite format 3\0\x40\0\x01\x01"s,
                               {},
                               "the file is an SQLite database, not a CSV inventory"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

} // namespace
