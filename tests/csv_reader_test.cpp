// Show how inventory CSV is split into records and fields, and where each
// malformed input is reported.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "tests/support/process.h"
#include "trawldb/csv_reader.h"

namespace {

using namespace std::string_literals;

using Records = std::vector<std::vector<std::string>>;

struct Parsed {
    Records records;
    std::vector<long> lines;
    std::string error;
    long errorLine = 0;
};

Parsed parse(const std::string &text, char delimiter = ',')
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path("in.csv"), text);
    std::FILE *in = std::fopen(dir.path("in.csv").c_str(), "rb");
    trawldb::CsvReader reader(in, delimiter);
    Parsed parsed;
    trawldb::CsvRecord record;
    while (reader.next(record)) {
        parsed.records.push_back(record.toVector());
        parsed.lines.push_back(record.line);
    }
    parsed.error = reader.error();
    parsed.errorLine = reader.errorLine();
    std::fclose(in);
    return parsed;
}

struct Good {
    const char *what;
    std::string text;
    Records records;
    std::vector<long> lines;
    char delimiter = ',';
};

class CsvGood : public ::testing::TestWithParam<Good> {};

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
                      Bad{"\xFF\xFE"
                          "a\0"s,
                          "the file is UTF-16 text; save it as UTF-8 and load that", 1},
                      Bad{"\xFE\xFF"
                          "\0a"s,
                          "the file is UTF-16 text; save it as UTF-8 and load that", 1},
                      Bad{"a\n\"unclosed"s, "quoted field is not closed", 2}),
    [](const auto &param) {
        return testsupport::testName(param.param.error) + std::to_string(param.index);
    });

} // namespace
