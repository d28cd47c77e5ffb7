// Show how trawldb reads an inventory saved in another encoding (--encoding),
// and that the options which name fields are held to what a database can
// hold and give back: what a load writes, every later listing can read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/database_run.h"

namespace {

using namespace std::string_literals;

using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs the loader's load and check commands on small inventories and compares their messages and
// exit status exactly, then reads loaded databases back with the listing tool. Three tables drive
// the parameterised tests: files that convert, files refused on a given line, and option lists
// refused with a usage message. The what text of a row becomes its test's name through testName,
// so it has to differ from the others in its table. The usage texts are compared byte for byte and
// must follow the loader's own.
const char kCheckUsage[] =
    "usage: trawldb check [-d C] [-s COLUMN]... [COLUMN OPTIONS] [--nmap] INVENTORY.csv|-\n";
const char kLoadUsage[] = "usage: trawldb load [-q] [-d C] [-s COLUMN]... [COLUMN OPTIONS] "
                          "[--nmap] INVENTORY.csv|- [DATABASE]\n";

// Text as UTF-16, each code unit from one byte of latin1.
std::string utf16(const std::string &latin1, bool bigEndian)
{
    // Latin-1 bytes equal the code points U+0000 to U+00FF, so a code unit is the byte beside a
    // zero byte: 0xfc becomes fc 00 little-endian and 00 fc big-endian. No byte order mark is
    // written; a caller that wants one puts it in front.
    std::string out;
    // The zero is built as a string of length one, because a literal holding just a zero byte
    // would append nothing.
    for (char byte : latin1)
        out += bigEndian ? std::string(1, '\0') + byte : std::string(1, byte) + '\0';
    return out;
}

const std::string kLatin1 = "Selection Name,IP Status,isNode\n"
                            "Z\xfcrich-gw,Normal,true\n"
                            "caf\xe9-sw,Critical,true\n";
// The same two objects in UTF-8: 0xfc has become c3 bc, and 0xe9 has become c3 a9. Normal is shown
// with the number 1 and Critical with 3.
const char kListed[] = "Z\xc3\xbcrich-gw  Normal  1 \n"
                       "caf\xc3\xa9-sw  Critical  3 \n";

struct Encoding {
    const char *what;
    std::string encoding;
    // Held with its length, since UTF-16 text contains zero bytes that would end a C string.
    std::string bytes;
    std::string listing; // nodeTrawl isNode status
};

class EncodedInventory : public ::testing::TestWithParam<Encoding> {};

// The same bytes go in by two ways, a file for load and standard input for check. The listing tool
// is told no encoding, so what it prints rests on what load stored.
TEST_P(EncodedInventory, LoadsAsTheLettersItHolds)
{
#ifdef _WIN32
    // GTEST_SKIP returns from the test body, so nothing below it runs on Windows.
    GTEST_SKIP() << "the Windows build reads UTF-8 alone";
#endif
    TempDir dir;
    std::string csv = dir.path("in.csv");
    writeFile(csv, GetParam().bytes);
    std::string database = dir.path("objects.db");
    Result loaded = runLoader({"load", "--encoding", GetParam().encoding, csv, database});
    // isNode is the one boolean field counted here; the name and status columns are not part of
    // the number.
    EXPECT_EQ(loaded.err, "trawldb: loaded 2 objects and 1 boolean field into " + database + "\n");
    EXPECT_EQ(loaded.status, 0);
    Result listed = runTool({"isNode", "status"}, database);
    EXPECT_EQ(listed.out, GetParam().listing);
    EXPECT_EQ(listed.status, 0) << listed.err;
    Result checked = runLoader({"check", "--encoding", GetParam().encoding, "-"}, GetParam().bytes);
    EXPECT_EQ(checked.err, "trawldb: standard input: 2 objects and 1 boolean field, no problems\n");
    EXPECT_EQ(checked.status, 0);
}

// A mark decides the byte order for plain UTF-16: ff fe is little-endian, fe ff big-endian.
// UTF-16LE says the order in its name and so needs none. Rows with a mark expect the same listing
// as rows without, so the mark must not end up as part of the first header name, where it would
// hide the Selection Name column.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodedInventory,
    ::testing::Values(Encoding{"latin1", "latin1", kLatin1, kListed},
                      Encoding{"ISO-8859-1 in its own name", "ISO-8859-1", kLatin1, kListed},
                      // 0x80 is the euro sign, 0x93 and 0x94 quotes.
                      Encoding{"windows-1252", "windows-1252",
                               "Selection Name,IP Status,isNode\nlab\x93"
                               "x\x94-\x80,Normal,true\n"
                               "caf\xe9-sw,Critical,true\n",
                               "lab\xe2\x80\x9cx\xe2\x80\x9d-\xe2\x82\xac  Normal  1 "
                               "\ncaf\xc3\xa9-sw  Critical  3 \n"},
                      Encoding{"UTF-16 with a little-endian mark", "UTF-16",
                               "\xff\xfe" + utf16(kLatin1, false), kListed},
                      Encoding{"UTF-16 with a big-endian mark", "UTF-16",
                               "\xfe\xff" + utf16(kLatin1, true), kListed},
                      Encoding{"UTF-16LE without a mark", "UTF-16LE", utf16(kLatin1, false),
                               kListed},
                      Encoding{"UTF-8 itself, with its mark", "UTF-8",
                               "\xef\xbb\xbf"
                               "Selection Name,IP Status,isNode\nZ\xc3\xbcrich-gw,Normal,true\n"
                               "caf\xc3\xa9-sw,Critical,true\n",
                               kListed}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

struct EncodingProblem {
    const char *what;
    std::string encoding;
    std::string bytes;
    // Every report here has to end in a newline, which the test uses to split them.
    std::string reports; // each after "FILE:"
    std::string kinds;   // check's count of them by kind
};

class EncodedInventoryProblem : public ::testing::TestWithParam<EncodingProblem> {};

// Each on the file's own line, and the old database stays as it was.
TEST_P(EncodedInventoryProblem, IsToldOnTheFilesOwnLine)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Windows build reads UTF-8 alone";
#endif
    TempDir dir;
    // An object that is in none of the new files, so a load that replaced or emptied the database
    // would show in the byte comparison.
    std::string database = makeDatabase(dir, "Selection Name,IP Status,isNode\nold,Normal,true\n");
    std::string before = readFile(database);
    std::string csv = dir.path("in.csv");
    writeFile(csv, GetParam().bytes);
    Result loaded = runLoader({"load", "--encoding", GetParam().encoding, csv, database});
    std::string expected;
    // Puts the file's path before each report: "2: x" and "4: y" become "in.csv:2: x" and
    // "in.csv:4: y", with the full path. Without a closing newline, find would give npos, end + 1
    // would wrap to 0 and the loop would start over.
    for (size_t at = 0; at < GetParam().reports.size();) {
        size_t end = GetParam().reports.find('\n', at);
        expected += csv + ":" + GetParam().reports.substr(at, end + 1 - at);
        at = end + 1;
    }
    EXPECT_EQ(loaded.err, expected);
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(readFile(database), before);
    Result checked = runLoader({"check", "--encoding", GetParam().encoding, csv});
    // check gives the same reports as load and adds one closing line with the count by kind.
    EXPECT_EQ(checked.err, expected + csv + ": " + GetParam().kinds + "\n");
    // Problems in the data give 1, which keeps them apart from the usage errors that give 2.
    EXPECT_EQ(checked.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodedInventoryProblem,
    ::testing::Values(
        EncodingProblem{"a byte windows-1252 has no letter for", "windows-1252",
                        kLatin1 + "b\x81,Normal,true\n",
                        "4: bytes that are not windows-1252 text\n",
                        "1 problem (not in the encoding: 1)"},
        EncodingProblem{
            "a lone surrogate in UTF-16 past a quoted line end", "UTF-16",
            "\xff\xfe" + utf16("Selection Name,IP Status,isNode\n\"a\nb\",Normal,true\nc,", false) +
                "\x00\xdc"s + utf16(",true\n", false),
            "2: selection name \"a\\x0ab\" holds a line end\n"
            "4: bytes that are not UTF-16 text\n",
            "2 problems (bad selection name: 1, not in the encoding: 1)"},
        EncodingProblem{"UTF-16 cut in a code unit", "UTF-16LE",
                        utf16(kLatin1, false).substr(0, utf16(kLatin1, false).size() - 1),
                        "3: bytes that are not UTF-16LE text\n",
                        "1 problem (not in the encoding: 1)"},
        // The rows before are read and checked as any are.
        EncodingProblem{"a problem in a converted row, then bytes outside ASCII", "ASCII",
                        "Selection Name,IP Status,isNode\na,Fine,true\nb\xe9,Normal,true\n",
                        "2: unknown IP Status \"Fine\" (one of Unknown, Normal, Marginal, "
                        "Critical, Unmanaged, Testing, Restricted, Disabled)\n"
                        "3: bytes that are not ASCII text\n",
                        "2 problems (unknown IP Status: 1, not in the encoding: 1)"},
        EncodingProblem{"a converted name with a control character", "latin1",
                        "Selection Name,IP Status,isNode\nnext\x85line,Normal,true\n",
                        "2: selection name \"next\\xc2\\x85line\" holds a control character\n",
                        "1 problem (bad selection name: 1)"},
        EncodingProblem{"a database given as the inventory", "UTF-16",
                        "SQLite format 3\0\x40\0\x01\x01"s,
                        "1: the file is an SQLite database, not a CSV inventory\n",
                        "1 problem (not an inventory: 1)"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

struct Usage {
    const char *what;
    // The whole command line after the program's name, beginning with the subcommand, which also
    // decides the usage text expected.
    std::vector<std::string> arguments;
    std::string message; // after "trawldb: "
    std::string usage;
};

class NamingOptions : public ::testing::TestWithParam<Usage> {};

// Refused as the options are read: usage errors, exit status 2.
TEST_P(NamingOptions, AreRefusedWhenTheReaderCouldNotTakeThem)
{
    Result result = runLoader(GetParam().arguments);
    EXPECT_EQ(result.err, "trawldb: " + GetParam().message + "\n" + GetParam().usage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
}

// So many --field options, each a field of its own.
std::vector<std::string> manyFields(int count)
{
    // For a count of 2 this gives: load --name-column n --field is1 --field is2 a.csv a.db. The
    // two file names must stay last, because TheMostFieldsLoadAndList cuts them off by position.
    std::vector<std::string> arguments{"load", "--name-column", "n"};
    for (int n = 1; n <= count; ++n)
        arguments.insert(arguments.end(), {"--field", "is" + std::to_string(n)});
    arguments.insert(arguments.end(), {"a.csv", "a.db"});
    return arguments;
}

std::vector<Usage> namingUsages()
{
    // The reserved names are matched without regard to case or outer blanks, and the text from "="
    // on is not part of the name: " selection NAME=up" is reported as "Selection Name". Blanks
    // around another name are an error in themselves. The IP Status takes one of the 1024 fields,
    // so manyFields(1024) is one over the limit.
    std::vector<Usage> usages{
        Usage{"an empty encoding",
              {"load", "--encoding", "", "a.csv"},
              "--encoding names no encoding",
              kLoadUsage},
        Usage{"a field under the name column's name",
              {"load", "--name-column", "n", "--field", "Selection Name", "a.csv"},
              "--field: \"Selection Name\" is no boolean field (--name-column gives it)",
              kLoadUsage},
        Usage{"a field under the name column's name in another case, with blanks",
              {"check", "--name-column", "n", "--field", " selection NAME=up", "a.csv"},
              "--field: \"Selection Name\" is no boolean field (--name-column gives it)",
              kCheckUsage},
        Usage{"a field as the status, with blanks",
              {"check", "--field", "IP Status ", "a.csv"},
              "--field: \"IP Status\" is no boolean field (--status-column gives it)",
              kCheckUsage},
        Usage{"a field name with blanks around it",
              {"load", "--name-column", "n", "--field", "isNode ", "a.csv"},
              "--field: the field name \"isNode \" has blanks around it, which the header of "
              "its export would lose",
              kLoadUsage},
        Usage{"a blank field name",
              {"load", "--name-column", "n", "--field", " =up", "a.csv"},
              "--field: the field name \" \" is blank, which the header of its export would "
              "lose",
              kLoadUsage},
        Usage{"one field more than a database holds", manyFields(1024),
              "--field: more than 1023 boolean fields (an object database holds 1024 fields, one "
              "of them the IP Status)",
              kLoadUsage}};
#ifdef _WIN32
    // Here even a well-known encoding is refused, so the rows about particular encodings stand in
    // the other branch.
    usages.push_back(Usage{"an encoding",
                           {"check", "--encoding", "latin1", "a.csv"},
                           "--encoding is not available in this build: save the file as CSV UTF-8",
                           kCheckUsage});
#else
    usages.push_back(
        Usage{"an unknown encoding",
              {"check", "--encoding", "no-such-code-page", "a.csv"},
              "--encoding: \"no-such-code-page\" is no encoding this system knows (iconv -l "
              "lists them)",
              kCheckUsage});
    usages.push_back(Usage{"an encoding for a scan",
                           {"load", "--nmap", "--encoding", "latin1", "scan.xml"},
                           "--encoding is for CSV: --nmap reads a scan",
                           kLoadUsage});
    // Windows hands a program its arguments as UTF-16, which holds no such
    // bytes.
    usages.push_back(Usage{"a field name that is not UTF-8",
                           {"check", "--field",
                            "Stra\xdf"
                            "e",
                            "a.csv"},
                           "--field: the field name \"Stra\\xdfe\" is not UTF-8 text",
                           kCheckUsage});
    // A second --encoding is an error even with another value; it does not replace the first.
    // --field, by contrast, may be repeated.
    usages.push_back(Usage{"an encoding given twice",
                           {"check", "--encoding", "latin1", "--encoding", "UTF-16", "a.csv"},
                           "--encoding is given twice",
                           kCheckUsage});
#endif
    return usages;
}

INSTANTIATE_TEST_SUITE_P(Table, NamingOptions, ::testing::ValuesIn(namingUsages()),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// As many boolean fields as --field may make, with the IP Status: the
// load goes through, and every listing reads what it wrote.
TEST(NamingOptions, TheMostFieldsLoadAndList)
{
    // A plain TEST, so it runs as NamingOptions, while the table's tests run under
    // Table/NamingOptions; a test filter has to name both.
    TempDir dir;
    std::string csv = dir.path("in.csv");
    // There are no columns for the fields is1 to is1023, yet the listing below expects the object
    // under is1023: a --field without "=" does not need a column of its own.
    writeFile(csv, "n,s\na,up\n");
    std::string database = dir.path("objects.db");
    std::vector<std::string> arguments = manyFields(1023);
    // Drops a.csv and a.db, the last two arguments, so that more options and the real paths can
    // follow.
    arguments.resize(arguments.size() - 2);
    // The map turns the file's "up" into Normal, shown as 1 in the listing. With -q the success
    // message is left out, so the error output must be empty.
    arguments.insert(arguments.end(),
                     {"--status-column", "s", "--status-map", "up=Normal", "-q", csv, database});
    Result loaded = runLoader(arguments);
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.status, 0);
    // Asks for the last field made, where a limit set too low on the reading side would show.
    Result listed = runTool({"is1023", "status"}, database);
    EXPECT_EQ(listed.out, "a  Normal  1 \n");
    EXPECT_EQ(listed.status, 0) << listed.err;
}

} // namespace
