// Show how trawldb loads a network scan as nmap writes it (-oX): one object
// per host, named and typed from what the scan found; a host that cannot be
// taken as it is named by its address or left out, with a warning, and the
// rest loaded; and a scan that is malformed or cut short reported on its
// line with nothing written.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>

#include "tests/support/database_run.h"

namespace {

using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

// What the host's XML reader does its own way.  Windows' XmlLite reads a
// scan as UTF-8 alone, as nmap writes it.
#ifdef _WIN32
constexpr bool kReadsUtf8Alone = true;
#else
// Decides what the Latin-1 case of NmapUnusableName expects: here the scan loads with a warning,
// while a reader of UTF-8 alone refuses the whole file.
constexpr bool kReadsUtf8Alone = false;
#endif

// Wine's XmlLite reads a character reference to a line end or a tab in an
// attribute's value as a blank, as it reads the character itself (Windows'
// own keeps the character); a test of such a value cannot hold there.
bool readsReferencesAsBlanks()
{
#ifdef _WIN32
    // GetModuleHandleW only looks up a module already in the process, as ntdll is in a Windows
    // one, so there is nothing to free. Wine's ntdll exports wine_get_version and Windows' own
    // does not, which tells the two apart at run time, where a compile-time test could not.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Shared by the two parameterized tests whose tables hold such references; each skips only the
// cases marked for it.
constexpr char kBlanksSkip[] = "Wine's XmlLite reads a reference to a line end or a tab in a "
                               "value as a blank; Windows' own keeps it";

std::string scan()
{
    return readFile(std::string(NODETRAWL_SOURCE_DIR) + "/tests/nmap/scan.xml");
}

// A build without an XML reader says so wherever --nmap is named, and
// reads no scan; the build with one lists --nmap as what it is.
TEST(Nmap, ABuildWithoutAnXmlReaderSaysSoAndReadsNoScans)
{
    // One wording for the refusals, the help and the version, so that they cannot drift apart
    // without a failure here.
    const std::string reason = "this build has no XML reader";
    testsupport::Run run;
    run.program = TRAWLDB_WITHOUT_XML_EXE;
    run.unset = {"OBJECTDB_PATH"};
    run.arguments = {"check", "--nmap", "-"};
    // The smallest whole scan there is: the refusal must come from the build and not from anything
    // wrong with the input.
    run.input = "<nmaprun/>";
    Result checked = testsupport::runProcess(run);
    EXPECT_EQ(checked.err, "trawldb: --nmap is not available: " + reason + "\n");
    EXPECT_EQ(checked.status, 1);

    TempDir dir;
    // A database that already holds an object, so that the byte comparison below shows the refused
    // load neither replaced nor touched it.
    std::string database = makeDatabase(dir, "Selection Name,IP Status,isNode\nold,Normal,true\n");
    std::string before = readFile(database);
    std::string xml = dir.path("scan.xml");
    writeFile(xml, scan());
    run.arguments = {"load", "--nmap", xml, database};
    // The same Run serves all four commands. The input of the first is dropped here, while the
    // program and the unset OBJECTDB_PATH carry over.
    run.input.clear();
    Result loaded = testsupport::runProcess(run);
    EXPECT_EQ(loaded.err, "trawldb: --nmap is not available: " + reason + "\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(readFile(database), before);

    run.arguments = {"load", "--help"};
    Result help = testsupport::runProcess(run);
    EXPECT_NE(help.out.find("\n      --nmap                     not available: " + reason + "\n"),
              std::string::npos)
        << help.out;
    // The option stays listed, but must not be described as an input this build can read.
    EXPECT_EQ(help.out.find("nmap scan"), std::string::npos) << help.out;
    EXPECT_EQ(help.status, 0);

    run.arguments = {"--version"};
    Result version = testsupport::runProcess(run);
    const std::string said = ", no nmap scans: " + reason + ")\n";
    // Compares only the end of the text, since what precedes it is not this test's concern. The
    // size test comes first because the subtraction is unsigned: a shorter output would wrap to a
    // huge position, and compare would throw.
    EXPECT_TRUE(version.out.size() > said.size() &&
                version.out.compare(version.out.size() - said.size(), said.size(), said) == 0)
        << version.out;
    EXPECT_EQ(version.status, 0);
}

TEST(Nmap, TheBuildWithAnXmlReaderListsNmapAsAnInput)
{
    // Both commands take a scan, so both must list the option. This is the counterpart to the
    // build without a reader, with the two help texts excluding each other.
    for (const char *command : {"load", "check"}) {
        Result help = runLoader({command, "--help"});
        EXPECT_NE(help.out.find("\n      --nmap                     the input is an nmap scan "
                                "(nmap -oX), not CSV\n"),
                  std::string::npos)
            << help.out;
        EXPECT_EQ(help.out.find("not available: "), std::string::npos) << help.out;
    }
}

// A scan of one host whose elements nest this deep, the root counted, each
// from line 3 on the line of its depth.
std::string nested(int depth)
{
    std::string xml = "<nmaprun>\n<host><status state=\"up\"/><address addr=\"192.0.2.1\"/>\n";
    for (int level = 3; level <= depth; ++level)
        xml += "<x>\n";
    for (int level = 3; level <= depth; ++level)
        xml += "</x>";
    return xml + "</host>\n</nmaprun>\n";
}

// The hosts in a scan, a line apiece from line 2.
std::string scanOf(const std::string &hosts)
{
    return "<nmaprun>\n" + hosts + "</nmaprun>\n";
}

struct Loaded {
    // The listing stays empty when the load failed, so a test must look at the status before
    // reading anything into it.
    std::string err, listing; // the listing: isNode with statuses
    int status = -1;
};

// Writes xml to scan.xml in dir, loads it into site.db beside it and lists the result. path is
// handed back because the loader's messages begin with it and the caller has to build the expected
// text. The options go between --nmap and the file.
Loaded load(const TempDir &dir, const std::string &xml, std::string &path,
            const std::vector<std::string> &options = {})
{
    path = dir.path("scan.xml");
    writeFile(path, xml);
    std::string database = dir.path("site.db");
    Loaded loaded;
    std::vector<std::string> arguments = {"load", "--nmap"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {path, database});
    Result result = runLoader(arguments);
    loaded.err = result.err;
    loaded.status = result.status;
    // Only a load that succeeded is listed: after a refused one there may be no site.db, and the
    // listing tool's own failure would say nothing about the loader.
    if (result.status == 0)
        loaded.listing = runTool({"isNode", "status"}, database).out;
    return loaded;
}

// The loader's closing line, with "1 object" but "2 objects". The count of fields does not depend
// on the hosts: a scan of one plain host also yields five boolean fields, the ones the next test
// lists by name.
std::string loadedLine(int objects, const TempDir &dir)
{
    return "trawldb: loaded " + std::to_string(objects) + " object" + (objects == 1 ? "" : "s") +
           " and 5 boolean fields into " + dir.path("site.db") + "\n";
}

// A user's hostname before the PTR name, the address without either; a
// name two hosts share is kept by the first; the best OS match's device
// types, and no other's.  --down keeps the down host without a name.
TEST(Nmap, EachHostIsAnObjectNamedAndTypedFromTheScan)
{
    TempDir dir;
    std::string xml = dir.path("scan.xml");
    writeFile(xml, scan());
    std::string database = dir.path("site.db");
    Result loaded = runLoader({"load", "--nmap", "--down", xml, database});
    EXPECT_EQ(loaded.err, "trawldb: warning: " + xml +
                              ": 1 host with a name an earlier host has, named by the address "
                              "instead (line 36: \"printer-2f.example.net\" named by its address "
                              "2001:db8::10)\n"
                              "trawldb: loaded 5 objects and 5 boolean fields into " +
                              database + "\n");
    EXPECT_EQ(loaded.status, 0);
    const std::string every = "gw  Normal  1 \nprinter-2f.example.net  Normal  1 \n"
                              "192.0.2.3  Normal  1 \n192.0.2.4  Critical  3 \n"
                              "2001:db8::10  Normal  1 \n";
    // Each host is a node with an IP address, so the first two fields list all five. The device
    // types are then asked for one at a time, and a type taken from a poorer OS match would add a
    // line to one of these listings.
    for (const auto &[field, listing] : std::vector<std::pair<std::string, std::string>>{
             {"isNode", every},
             {"isIP", every},
             {"isIPRouter", "gw  Normal  1 \n"},
             {"isPrinter", "printer-2f.example.net  Normal  1 \n"},
             {"isBridge", "192.0.2.3  Normal  1 \n"}}) {
        Result listed = runTool({field, "status"}, database);
        EXPECT_EQ(listed.out, listing) << field;
        EXPECT_EQ(listed.status, 0) << field;
    }
    // The same scan again, read from standard input and without --down: a warning about hosts may
    // be given, but it does not make the check fail.
    Result checked = runLoader({"check", "--nmap", "-"}, scan());
    EXPECT_EQ(checked.status, 0) << checked.err;
}

// xml is a whole document, written to a file byte for byte. report starts with the line number,
// because the test itself supplies the file name and the first colon.
struct BadScan {
    const char *what;
    std::string xml;
    std::string report; // after "FILE:"
};

class NmapProblem : public ::testing::TestWithParam<BadScan> {};

TEST_P(NmapProblem, IsReportedOnItsLineAndWritesNothing)
{
    TempDir dir;
    // The loader is pointed at a database already in use, so "nothing written" means that its
    // bytes stay as they were, not merely that no file appears.
    std::string database = makeDatabase(dir, "Selection Name,IP Status,isNode\nold,Normal,true\n");
    std::string before = readFile(database);
    std::string xml = dir.path("bad.xml");
    writeFile(xml, GetParam().xml);
    Result loaded = runLoader({"load", "--nmap", xml, database});
    // The report is the whole of standard error: a load stops at the problem and adds no count of
    // problems, unlike the check at the end of the tests.
    EXPECT_EQ(loaded.err, xml + ":" + GetParam().report + "\n");
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(readFile(database), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NmapProblem,
    ::testing::Values(
        BadScan{"cut short", scan().substr(0, 1500),
                "31: no element found (the scan is cut short?)"},
        BadScan{"cut inside a tag", scan().substr(0, 1480), "29: unclosed token"},
        BadScan{"mismatched tags", "<nmaprun>\n<host><status state=\"up\"/></hots>\n</nmaprun>\n",
                "2: mismatched tag"},
        BadScan{"another document", "<?xml version=\"1.0\"?>\n<html><body/></html>\n",
                "2: the document is <html>, not an nmap scan (<nmaprun>, as nmap -oX writes it)"},
        BadScan{"a CSV inventory", "Selection Name,isNode\na,true\n",
                "1: the file is not XML, as an nmap scan is (nmap -oX writes one); a CSV "
                "inventory loads without --nmap"},
        BadScan{"nothing", "", "1: no element found (the scan is cut short?)"},
        BadScan{"only blank lines", "  \n\n", "3: no element found (the scan is cut short?)"},
        BadScan{"a declaration and a comment, no element",
                "<?xml version=\"1.0\"?>\n<!-- nmap -->\n\n",
                "4: no element found (the scan is cut short?)"},
        // expat refuses such bytes before any name is seen; nmap writes a
        // byte above 0x7F as a character reference, which is one.
        BadScan{"a name with bytes that are not UTF-8",
                "<nmaprun>\n<host><address addr=\"192.0.2.1\"/><hostnames>"
                "<hostname name=\"gw\xff\" type=\"PTR\"/></hostnames></host>\n</nmaprun>\n",
                "2: not well-formed (invalid token)"},
        // XML 1.0 has no C0 control but tab, line feed and carriage return.
        BadScan{"a name with a control XML forbids",
                "<nmaprun>\n<host><address addr=\"192.0.2.1\"/><hostnames>"
                "<hostname name=\"gw&#x1b;\" type=\"PTR\"/></hostnames></host>\n</nmaprun>\n",
                "2: reference to invalid character number"},
        BadScan{"elements nested 33 deep", nested(33),
                "33: elements nested more than 32 deep: not an nmap scan (-oX)"},
        // However long a tag, it is not held.
        BadScan{"a tag longer than any scan's",
                "<nmaprun>\n<host name=\"" + std::string(3 << 20, 'x') + "\"/></nmaprun>",
                "2: a tag or text longer than 1048576 bytes: not an nmap scan (-oX)"},
        // What some XML readers let pass, or never come to the end of, each
        // reader refuses alike.
        BadScan{"cut after a whole element", scan().substr(0, 1499),
                "30: no element found (the scan is cut short?)"},
        BadScan{"cut after a start tag", "<nmaprun>\n<host>",
                "2: no element found (the scan is cut short?)"},
        BadScan{"cut after an empty element", "<nmaprun>\n<host/>\n",
                "3: no element found (the scan is cut short?)"},
        BadScan{"cut after an end tag", "<nmaprun>\n<host></host>",
                "2: no element found (the scan is cut short?)"},
        // After a blank, so that the file may still begin as XML.
        BadScan{"text before the scan", " abc\n<nmaprun>\n</nmaprun>\n", "1: syntax error"},
        BadScan{"a second document after the scan", "<nmaprun/>\n<nmaprun/>\n",
                "2: junk after document element"},
        BadScan{"an attribute given twice", "<nmaprun>\n<host a=\"1\" a=\"2\"/></nmaprun>\n",
                "2: duplicate attribute"},
        BadScan{"an entity never declared", "<nmaprun>\n<host name=\"&foo;\"/></nmaprun>\n",
                "2: undefined entity"},
        BadScan{"a less-than sign in a value", "<nmaprun>\n<host name=\"a<b\"/></nmaprun>\n",
                "2: not well-formed (invalid token)"},
        BadScan{"a control XML forbids, as it is",
                "<nmaprun>\n<host><address addr=\"192.0.2.1\"/><hostnames>"
                "<hostname name=\"gw\x1b\" type=\"PTR\"/></hostnames></host>\n</nmaprun>\n",
                "2: not well-formed (invalid token)"},
        BadScan{"a zero byte",
                std::string("<nmaprun>\n<host name=\"a") + '\0' + "b\"/></nmaprun>\n",
                "2: not well-formed (invalid token)"},
        BadScan{"a surrogate written in UTF-8",
                "<nmaprun>\n<host name=\"a\xed\xa0\x80\"/></nmaprun>\n",
                "2: not well-formed (invalid token)"},
        BadScan{"an overlong UTF-8 form", "<nmaprun>\n<host name=\"a\xc0\xaf\"/></nmaprun>\n",
                "2: not well-formed (invalid token)"},
        BadScan{"a character XML never has",
                "<nmaprun>\n<host name=\"a\xef\xbf\xbe\"/></nmaprun>\n",
                "2: not well-formed (invalid token)"},
        BadScan{"cut inside a character", "<nmaprun>\n<host name=\"\xc3", "2: partial character"},
        BadScan{"a byte-order mark and a line end", "\xef\xbb\xbf\n",
                "2: no element found (the scan is cut short?)"},
        // The first problem in the file is the one told.
        BadScan{"elements nested 33 deep, then a byte that is not UTF-8", nested(33) + "\xff\n",
                "33: elements nested more than 32 deep: not an nmap scan (-oX)"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A host whose name cannot be a name, or is an address other than its
// own, is named by its address, with a warning; the next host is loaded
// as ever.
struct UnusableName {
    const char *what;
    std::string prolog;  // before <nmaprun>
    std::string written; // the name as the XML writes it
    // "user" for a name the user gave nmap, "PTR" for one from reverse DNS. Both kinds pass the
    // same test of usability.
    const char *type;
    std::string shown; // in the warning
    // Marks the cases that depend on the XML reader. kBlankByReference is skipped where a
    // reference turns into a blank, and kNotUtf8 expects the file to be refused where only UTF-8
    // is read.
    enum Caveat { kNone, kBlankByReference, kNotUtf8 } caveat = kNone;
};

class NmapUnusableName : public ::testing::TestWithParam<UnusableName> {};

TEST_P(NmapUnusableName, NamesTheHostByItsAddressWithAWarning)
{
    const UnusableName &name = GetParam();
    if (name.caveat == UnusableName::kBlankByReference && readsReferencesAsBlanks())
        GTEST_SKIP() << kBlanksSkip;
    TempDir dir;
    std::string path;
    // The first host carries the name under test. The second shows that the load goes on after the
    // warning; it is down, but has a name, so it is kept without --down.
    Loaded loaded =
        load(dir,
             name.prolog +
                 "<nmaprun>\n"
                 "<host><status state=\"up\"/><address addr=\"192.0.2.7\"/><hostnames>"
                 "<hostname name=\"" +
                 name.written + "\" type=\"" + name.type +
                 "\"/></hostnames></host>\n"
                 "<host><status state=\"down\"/><address addr=\"192.0.2.8\"/>"
                 "<hostnames><hostname name=\"next\" type=\"PTR\"/></hostnames></host>\n"
                 "</nmaprun>\n",
             path);
    if (name.caveat == UnusableName::kNotUtf8 && kReadsUtf8Alone) {
        // Refused in the reader's words: an XmlLite that knows no other
        // encoding, or the byte that is not UTF-8.
        EXPECT_TRUE(loaded.err == path + ":1: unknown encoding\n" ||
                    loaded.err == path + ":3: not well-formed (invalid token)\n")
            << loaded.err;
        EXPECT_EQ(loaded.status, 1);
        // The scan was refused as a whole, so the warning, the count and the listing below do not
        // apply.
        return;
    }
    // One warning, which quotes the name with its control bytes escaped, then the closing line.
    // Two objects, because the host is renamed and not dropped.
    EXPECT_EQ(loaded.err, "trawldb: warning: " + path +
                              ": 1 host with a name that cannot be used, named by the address "
                              "instead (line " +
                              std::to_string(name.prolog.empty() ? 2 : 3) + ": " + name.shown +
                              ", named by its address 192.0.2.7)\n" + loadedLine(2, dir));
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.listing, "192.0.2.7  Normal  1 \nnext  Critical  3 \n");
}

// In ISO-8859-1 the byte 9b is U+009B, which is c2 9b in UTF-8. The expected warning shows those
// two bytes, so it proves the name was converted before it was judged.
const std::string kLatin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

INSTANTIATE_TEST_SUITE_P(
    Table, NmapUnusableName,
    ::testing::Values(
        UnusableName{"a carriage return", "", "gw&#xd;", "PTR", "\"gw\\x0d\" holds a line end",
                     UnusableName::kBlankByReference},
        UnusableName{"a line feed", "", "gw&#xa;evil", "PTR", "\"gw\\x0aevil\" holds a line end",
                     UnusableName::kBlankByReference},
        UnusableName{"a tab", "", "gw&#x9;", "PTR", "\"gw\\t\" holds a control character",
                     UnusableName::kBlankByReference},
        UnusableName{"a delete", "", "gw&#x7f;", "PTR", "\"gw\\x7f\" holds a control character"},
        UnusableName{"a next line", "", "gw&#x85;", "PTR",
                     "\"gw\\xc2\\x85\" holds a control character"},
        UnusableName{"a C1 control in Latin-1", kLatin1, "gw\x9b", "PTR",
                     "\"gw\\xc2\\x9b\" holds a control character", UnusableName::kNotUtf8},
        UnusableName{"a control in the user's name", "", "gw&#xd;", "user",
                     "\"gw\\x0d\" holds a line end", UnusableName::kBlankByReference},
        UnusableName{"a name of 1024 bytes", "", std::string(1024, 'n'), "PTR",
                     "its name is longer than 1023 bytes"},
        UnusableName{"another IPv4 address", "", "127.0.0.1", "PTR",
                     "\"127.0.0.1\" is an address not its own"},
        UnusableName{"an IPv6 address", "", "::1", "PTR", "\"::1\" is an address not its own"},
        UnusableName{"the IPv6 form of its own", "", "::ffff:192.0.2.7", "PTR",
                     "\"::ffff:192.0.2.7\" is an address not its own"},
        UnusableName{"a MAC address", "", "02:00:5e:10:00:01", "user",
                     "\"02:00:5e:10:00:01\" is an address not its own"},
        // What a resolver reads as another address: as one number, in two
        // or three parts, in hex or with a part in octal.
        UnusableName{"an address as one number", "", "3221225992", "PTR",
                     "\"3221225992\" is an address not its own"},
        UnusableName{"an address in two parts", "", "192.520", "PTR",
                     "\"192.520\" is an address not its own"},
        UnusableName{"an address in three parts", "", "192.0.520", "PTR",
                     "\"192.0.520\" is an address not its own"},
        UnusableName{"an address in hex", "", "0xc0000208", "PTR",
                     "\"0xc0000208\" is an address not its own"},
        UnusableName{"an address with a part in octal", "", "192.0.2.010", "PTR",
                     "\"192.0.2.010\" is an address not its own"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A name that is another host's address gives way, so that host has its
// own; a name that is the host's own address, however written, stays.
TEST(Nmap, ANameThatIsAnAddressNeverTakesAnotherHostsName)
{
    TempDir dir;
    std::string path;
    // The first host claims the address of the second. Were it let through, the second would meet
    // a name already taken and lose its own. The third and fourth hosts are named by their own
    // addresses in other spellings, which counts as their own.
    Loaded loaded =
        load(dir,
             scanOf("<host><status state=\"up\"/><address addr=\"192.0.2.1\"/><hostnames>"
                    "<hostname name=\"127.0.0.1\" type=\"PTR\"/></hostnames></host>\n"
                    "<host><status state=\"up\"/><address addr=\"127.0.0.1\"/><hostnames>"
                    "<hostname name=\"127.0.0.1\" type=\"user\"/></hostnames></host>\n"
                    "<host><status state=\"up\"/><address addr=\"2001:db8::1\"/><hostnames>"
                    "<hostname name=\"2001:DB8:0:0:0:0:0:1\" type=\"PTR\"/></hostnames></host>\n"
                    "<host><status state=\"up\"/><address addr=\"02:00:5E:10:00:01\" "
                    "addrtype=\"mac\"/><hostnames><hostname name=\"02:00:5e:10:00:01\" "
                    "type=\"PTR\"/></hostnames></host>\n"),
             path);
    EXPECT_EQ(loaded.err, "trawldb: warning: " + path +
                              ": 1 host with a name that cannot be used, named by the address "
                              "instead (line 2: \"127.0.0.1\" is an address not its own, named "
                              "by its address 192.0.2.1)\n" +
                              loadedLine(4, dir));
    EXPECT_EQ(loaded.status, 0);
    // Names that stay are listed as the hostname wrote them: the long IPv6 form and the lower-case
    // MAC, not the spelling of the address element.
    EXPECT_EQ(loaded.listing, "192.0.2.1  Normal  1 \n127.0.0.1  Normal  1 \n"
                              "2001:DB8:0:0:0:0:0:1  Normal  1 \n02:00:5e:10:00:01  Normal  1 \n");
}

// A host that is down is taken when it has a name; nmap -v writes every
// address it tried, and one without a name is an address with no host
// behind it, taken only with --down.
struct Down {
    const char *what;
    std::string hosts;   // from line 2
    bool down = false;   // load --down
    // Given without the file's name, which is known only when the test runs. Empty means that the
    // loader must give no warning whatever.
    std::string warning; // after "FILE: ", or none
    std::string listing;
};

class NmapDown : public ::testing::TestWithParam<Down> {};

TEST_P(NmapDown, IsTakenWhenNamedOrWithDown)
{
    TempDir dir;
    std::string path;
    std::vector<std::string> options;
    if (GetParam().down)
        options.push_back("--down");
    Loaded loaded = load(dir, scanOf(GetParam().hosts), path, options);
    // Each object of these scans is a node and has one line in the listing, so the count need not
    // be written in the table: three lines expected, "3 objects" in the message.
    int objects = static_cast<int>(testsupport::lines(GetParam().listing).size());
    std::string warning = GetParam().warning.empty()
                              ? ""
                              : "trawldb: warning: " + path + ": " + GetParam().warning + "\n";
    EXPECT_EQ(loaded.err, warning + loadedLine(objects, dir));
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.listing, GetParam().listing);

    // Turns the options of the load into a check of the same file, as in "check --nmap --down
    // scan.xml". The check must take and leave out the same hosts as the load, with the same
    // warning and count.
    options.insert(options.begin(), {"check", "--nmap"});
    options.push_back(path);
    Result checked = runLoader(options);
    EXPECT_EQ(checked.err, warning + "trawldb: " + path + ": " + std::to_string(objects) +
                               " object" + (objects == 1 ? "" : "s") +
                               " and 5 boolean fields, no problems\n");
    EXPECT_EQ(checked.status, 0);
}

// One host on one line, so the nth host of a scan stands on line n + 1. Without names the
// hostnames element is left out altogether.
std::string host(const char *state, const char *address, const std::string &names = "")
{
    return std::string("<host><status state=\"") + state + "\"/><address addr=\"" + address +
           "\" addrtype=\"ipv4\"/>" +
           (names.empty() ? "" : "<hostnames>" + names + "</hostnames>") + "</host>\n";
}

const std::string kUser = "<hostname name=\"nas\" type=\"user\"/>";
const std::string kPtr = "<hostname name=\"nas.example.net\" type=\"PTR\"/>";
const std::string kAScan = host("down", "192.0.2.0") + host("up", "192.0.2.1") +
                           host("down", "192.0.2.2", kPtr) + host("down", "192.0.2.3") +
                           host("up", "192.0.2.4", kUser);

INSTANTIATE_TEST_SUITE_P(
    Table, NmapDown,
    ::testing::Values(
        Down{"up hosts and down hosts named and unnamed", kAScan, false,
             "2 hosts down and without a name, left out without --down (line 2: 192.0.2.0; "
             "line 5: 192.0.2.3)",
             "192.0.2.1  Normal  1 \nnas.example.net  Critical  3 \nnas  Normal  1 \n"},
        Down{"the same scan with --down", kAScan, true, "",
             "192.0.2.0  Critical  3 \n192.0.2.1  Normal  1 \nnas.example.net  Critical  3 \n"
             "192.0.2.3  Critical  3 \nnas  Normal  1 \n"},
        Down{"a down host named by the user", host("down", "192.0.2.5", kUser), false, "",
             "nas  Critical  3 \n"},
        Down{"a down host with its PTR name alone", host("down", "192.0.2.5", kPtr), false, "",
             "nas.example.net  Critical  3 \n"},
        Down{"a down host left out leaves its address to a later host",
             host("down", "192.0.2.6") + host("up", "192.0.2.6"), false,
             "1 host down and without a name, left out without --down (line 2: 192.0.2.6)",
             "192.0.2.6  Normal  1 \n"},
        Down{"a down host whose name cannot be used is named by its address",
             host("down", "192.0.2.7", "<hostname name=\"10.0.0.1\" type=\"PTR\"/>"), false,
             "1 host with a name that cannot be used, named by the address instead (line 2: "
             "\"10.0.0.1\" is an address not its own, named by its address 192.0.2.7)",
             "192.0.2.7  Critical  3 \n"},
        Down{"an up host without a name", host("up", "192.0.2.8"), false, "",
             "192.0.2.8  Normal  1 \n"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

TEST(Nmap, DownIsForAScan)
{
    for (const char *command : {"load", "check"}) {
        // No a.csv is made: the wrong mix of options has to be found before the file is opened.
        Result used = runLoader({command, "--down", "a.csv"});
        // Only the first line is compared, whatever usage text follows. Without a line end find
        // gives npos, and npos + 1 is 0, so the text is empty and the test fails instead of
        // throwing.
        EXPECT_EQ(used.err.substr(0, used.err.find('\n') + 1),
                  "trawldb: --down is for a scan: give --nmap\n")
            << command;
        // Status 2 marks a wrong command line, apart from the 1 of a scan that could not be read.
        EXPECT_EQ(used.status, 2) << command;
    }
}

// A host that cannot be known by an address, or has the address of an
// earlier one, is left out with a warning; the rest are loaded.
struct LeftOut {
    const char *what;
    std::string hosts;   // from line 2
    std::string warning; // after "FILE: "
    std::string listing;
    // Set by byReference for cases that are skipped where the reader turns such a reference into a
    // blank: the address would then end in a blank, and the warning would quote other bytes.
    bool blankByReference = false; // a character reference to a line end or tab
};

class NmapLeftOut : public ::testing::TestWithParam<LeftOut> {};

TEST_P(NmapLeftOut, IsWarnedOfAndTheRestLoaded)
{
    if (GetParam().blankByReference && readsReferencesAsBlanks())
        GTEST_SKIP() << kBlanksSkip;
    TempDir dir;
    std::string path;
    Loaded loaded = load(dir, scanOf(GetParam().hosts), path);
    int objects = static_cast<int>(testsupport::lines(GetParam().listing).size());
    // Exactly one warning and then the closing line: leaving a host out does not make the load
    // fail, and the status below stays 0.
    EXPECT_EQ(loaded.err, "trawldb: warning: " + path + ": " + GetParam().warning + "\n" +
                              loadedLine(objects, dir));
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.listing, GetParam().listing);
}

const std::string kKept =
    "<host><status state=\"up\"/><address addr=\"192.0.2.9\" addrtype=\"ipv4\"/></host>\n";

LeftOut unknown(const char *what, const std::string &address, const std::string &entry)
{
    return {what, "<host><status state=\"up\"/>" + address + "</host>\n" + kKept,
            "1 host with no address it can be known by, left out (line 2: " + entry + ")",
            "192.0.2.9  Normal  1 \n"};
}

// Takes the case by value and gives back the marked copy, so that it can wrap a call to unknown
// inside the table.
LeftOut byReference(LeftOut leftOut)
{
    leftOut.blankByReference = true;
    return leftOut;
}

LeftOut repeated(const char *what, const std::string &first, const std::string &second,
                 const std::string &type)
{
    // Hides the function host of the same name inside this helper, since that one writes addrtype
    // ipv4 whatever the address, and here the type varies.
    auto host = [&](const std::string &address) {
        return "<host><status state=\"up\"/><address addr=\"" + address + "\" addrtype=\"" + type +
               "\"/></host>\n";
    };
    return {what, host(first) + host(second),
            "1 host with the address of an earlier host, left out (line 3: " + second +
                ", the address of the host on line 2)",
            first + "  Normal  1 \n"};
}

// 4294967296 is 2 to the 32nd, which a 32-bit sum would wrap to 0 and so read as 0.0.2.1. An IPv6
// address has eight groups and an IPv4 tail stands for two: seven groups and a tail make nine, and
// "::" must stand for at least one, so it cannot join eight. A malformed IP address is not made up
// for by a good MAC address beside it. An address without a type is taken for IPv4 or IPv6, hence
// the refused MAC. The one of 2000 digits is described, not quoted.
INSTANTIATE_TEST_SUITE_P(
    Table, NmapLeftOut,
    ::testing::Values(
        unknown("no address", "", "no address"),
        unknown("an address element without its address", "<address addrtype=\"ipv4\"/>",
                "no address"),
        unknown("only an address of another kind", "<address addr=\"x\" addrtype=\"ipx\"/>",
                "no address"),
        unknown("an IPv4 part above 255", "<address addr=\"192.0.2.256\" addrtype=\"ipv4\"/>",
                "\"192.0.2.256\" is not an IPv4 address"),
        unknown("an IPv4 part with a leading zero",
                "<address addr=\"192.0.2.01\" addrtype=\"ipv4\"/>",
                "\"192.0.2.01\" is not an IPv4 address"),
        unknown("an empty IPv4 part", "<address addr=\"192.0.2.\" addrtype=\"ipv4\"/>",
                "\"192.0.2.\" is not an IPv4 address"),
        unknown("an IPv4 part that wraps to 0",
                "<address addr=\"4294967296.0.2.1\" addrtype=\"ipv4\"/>",
                "\"4294967296.0.2.1\" is not an IPv4 address"),
        unknown("three IPv4 parts", "<address addr=\"192.0.2\" addrtype=\"ipv4\"/>",
                "\"192.0.2\" is not an IPv4 address"),
        unknown("an IPv6 address said to be IPv4",
                "<address addr=\"2001:db8::1\" addrtype=\"ipv4\"/>",
                "\"2001:db8::1\" is not an IPv4 address"),
        unknown("an IPv4 address said to be IPv6",
                "<address addr=\"192.0.2.1\" addrtype=\"ipv6\"/>",
                "\"192.0.2.1\" is not an IPv6 address"),
        unknown("two gaps in IPv6", "<address addr=\"2001::db8::1\" addrtype=\"ipv6\"/>",
                "\"2001::db8::1\" is not an IPv6 address"),
        unknown("nine IPv6 groups", "<address addr=\"1:2:3:4:5:6:7:8:9\" addrtype=\"ipv6\"/>",
                "\"1:2:3:4:5:6:7:8:9\" is not an IPv6 address"),
        unknown("a gap among eight IPv6 groups",
                "<address addr=\"1:2:3:4::5:6:7:8\" addrtype=\"ipv6\"/>",
                "\"1:2:3:4::5:6:7:8\" is not an IPv6 address"),
        unknown("an IPv6 group of five digits",
                "<address addr=\"2001:0db80::1\" addrtype=\"ipv6\"/>",
                "\"2001:0db80::1\" is not an IPv6 address"),
        unknown("an IPv4 address after seven IPv6 groups",
                "<address addr=\"1:2:3:4:5:6:7:192.0.2.1\" addrtype=\"ipv6\"/>",
                "\"1:2:3:4:5:6:7:192.0.2.1\" is not an IPv6 address"),
        unknown("a colon to begin IPv6", "<address addr=\":1:2:3:4:5:6:7\" addrtype=\"ipv6\"/>",
                "\":1:2:3:4:5:6:7\" is not an IPv6 address"),
        unknown("a colon to end IPv6", "<address addr=\"1:2:3:4:5:6:7:8:\" addrtype=\"ipv6\"/>",
                "\"1:2:3:4:5:6:7:8:\" is not an IPv6 address"),
        unknown("a MAC address as an IP address", "<address addr=\"02:00:5E:10:00:01\"/>",
                "\"02:00:5E:10:00:01\" is not an IPv4 or IPv6 address"),
        unknown("a name for an address", "<address addr=\"gw.example.net\"/>",
                "\"gw.example.net\" is not an IPv4 or IPv6 address"),
        byReference(unknown("a line end after an address", "<address addr=\"192.0.2.1&#xa;\"/>",
                            "\"192.0.2.1\\x0a\" is not an IPv4 or IPv6 address")),
        unknown("an address far too long",
                "<address addr=\"" + std::string(2000, '1') + "\" addrtype=\"ipv4\"/>",
                "its address is not an IPv4 address"),
        unknown("a bad IP address beside a good MAC address",
                "<address addr=\"192.0.2.300\" addrtype=\"ipv4\"/>"
                "<address addr=\"02:00:5E:10:00:01\" addrtype=\"mac\"/>",
                "\"192.0.2.300\" is not an IPv4 address"),
        unknown("five MAC pairs", "<address addr=\"02:00:5E:10:00\" addrtype=\"mac\"/>",
                "\"02:00:5E:10:00\" is not a MAC address"),
        unknown("seven MAC pairs", "<address addr=\"02:00:5E:10:00:01:02\" addrtype=\"mac\"/>",
                "\"02:00:5E:10:00:01:02\" is not a MAC address"),
        unknown("a MAC address written with dashes",
                "<address addr=\"02-00-5E-10-00-01\" addrtype=\"mac\"/>",
                "\"02-00-5E-10-00-01\" is not a MAC address"),
        repeated("the same IPv4 address twice", "127.0.0.1", "127.0.0.1", "ipv4"),
        repeated("one IPv6 address written two ways", "2001:db8::1", "2001:DB8:0:0:0:0:0:1",
                 "ipv6"),
        repeated("one MAC address in either case", "02:00:5E:10:00:01", "02:00:5e:10:00:01",
                 "mac")),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// Whichever way a host is left out, the first ten are described and the
// rest counted.
TEST(Nmap, ManyHostsLeftOutAreCountedAfterTheFirstTen)
{
    TempDir dir;
    std::string hosts, entries;
    for (int host = 0; host < 12; ++host) {
        hosts += "<host><status state=\"up\"/></host>\n";
        if (host < 10)
            entries += (host == 0 ? "" : "; ") + std::string("line ") + std::to_string(host + 2) +
                       ": no address";
    }
    std::string path;
    Loaded loaded = load(dir, scanOf(hosts + kKept), path);
    EXPECT_EQ(loaded.err, "trawldb: warning: " + path +
                              ": 12 hosts with no address it can be known by, left out (" +
                              entries + "; and 2 more)\n" + loadedLine(1, dir));
    EXPECT_EQ(loaded.status, 0);
}

// What a host is known by: its first IP address, else its first MAC
// address, written any way the address may be; what a host inside a host
// holds is neither's; elements as deep as a scan's may be.
struct Known {
    const char *what;
    // A whole document and not only the hosts: the test hands it to load as it is, since some
    // cases need their own layout. Most wrap their hosts with scanOf in the table.
    std::string hosts; // from line 2
    std::string listing;
};

class NmapKnown : public ::testing::TestWithParam<Known> {};

TEST_P(NmapKnown, ByItsAddress)
{
    TempDir dir;
    std::string path;
    Loaded loaded = load(dir, GetParam().hosts, path);
    int objects = static_cast<int>(testsupport::lines(GetParam().listing).size());
    // The closing line must be all there is: a warning about any host would show that its address
    // was not understood or was taken for another's.
    EXPECT_EQ(loaded.err, loadedLine(objects, dir));
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.listing, GetParam().listing);
}

// A scan whose host is named "x\u20AC" (x and the euro sign, 3 bytes in
// UTF-8) with `before` of the euro's bytes in the first 64 KiB, the piece
// each reader reads at a time, and the rest after it.
std::string nameAcrossPieces(size_t before)
{
    const std::string head = "<nmaprun>\n<!-- ";
    const std::string host = " -->\n<host><status state=\"up\"/><address addr=\"192.0.2.1\"/>"
                             "<hostnames><hostname name=\"x";
    // The dots sit in a comment and change only the length. They are counted so that everything up
    // to the x is 65536 - before bytes. With before = 2, e2 82 ends the first piece and ac begins
    // the second; with before = 1, e2 ends the first and 82 ac begin the second. head and host are
    // part of the sum, so either may be changed without recounting.
    std::string xml =
        head + std::string((1 << 16) - before - head.size() - host.size(), '.') + host;
    // The euro sign goes in as its three raw bytes, not as a reference: a reference is plain ASCII
    // and would not put a character across the boundary.
    return xml + "\xe2\x82\xac\" type=\"PTR\"/></hostnames></host>\n</nmaprun>\n";
}

// A host that is up and has no name, so the listing shows which of its addresses it is known by.
std::string hostAt(const std::string &addresses)
{
    return "<host><status state=\"up\"/>" + addresses + "</host>\n";
}

// An empty type leaves the attribute out altogether, which is not the same as an empty one: the
// address must then be recognised by its form.
std::string address(const std::string &text, const std::string &type = "")
{
    return "<address addr=\"" + text + "\"" + (type.empty() ? "" : " addrtype=\"" + type + "\"") +
           "/>";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NmapKnown,
    ::testing::Values(
        Known{"the first of two IP addresses",
              scanOf(hostAt(address("192.0.2.1", "ipv4") + address("192.0.2.2", "ipv4"))),
              "192.0.2.1  Normal  1 \n"},
        Known{"the first of two MAC addresses",
              scanOf(hostAt(address("02:00:5E:10:00:01", "mac") +
                            address("02:00:5E:10:00:02", "mac"))),
              "02:00:5E:10:00:01  Normal  1 \n"},
        Known{"an IP address after a MAC address",
              scanOf(hostAt(address("02:00:5E:10:00:01", "mac") + address("192.0.2.1", "ipv4"))),
              "192.0.2.1  Normal  1 \n"},
        Known{"a host inside a host",
              scanOf("<host><status state=\"up\"/>" + address("192.0.2.1", "ipv4") +
                     "\n<host><status state=\"down\"/>" + address("192.0.2.2", "ipv4") +
                     "<hostnames><hostname name=\"inner\" type=\"user\"/></hostnames></host>\n"
                     "</host>\n" +
                     hostAt(address("192.0.2.3"))),
              "192.0.2.1  Normal  1 \n192.0.2.3  Normal  1 \n"},
        Known{
            "every form of an address",
            scanOf(hostAt(address("0.0.0.0")) + hostAt(address("255.255.255.255", "ipv4")) +
                   hostAt(address("::")) + hostAt(address("::1", "ipv6")) + hostAt(address("1::")) +
                   hostAt(address("1:2:3:4:5:6:7::")) + hostAt(address("::2:3:4:5:6:7:8")) +
                   hostAt(address("FE80:0000:0000:0000:0202:B3FF:FE1E:8329")) +
                   hostAt(address("::ffff:192.0.2.1")) + hostAt(address("1:2:3:4:5:6:192.0.2.1")) +
                   hostAt(address("a:b::c:d", "ipv6")) + hostAt(address("192.0.2.1")) +
                   hostAt(address("aa:BB:cc:DD:ee:FF", "mac"))),
            "0.0.0.0  Normal  1 \n255.255.255.255  Normal  1 \n::  Normal  1 \n"
            "::1  Normal  1 \n1::  Normal  1 \n1:2:3:4:5:6:7::  Normal  1 \n"
            "::2:3:4:5:6:7:8  Normal  1 \nFE80:0000:0000:0000:0202:B3FF:FE1E:8329  Normal  1 \n"
            "::ffff:192.0.2.1  Normal  1 \n1:2:3:4:5:6:192.0.2.1  Normal  1 \n"
            "a:b::c:d  Normal  1 \n192.0.2.1  Normal  1 \naa:BB:cc:DD:ee:FF  Normal  1 \n"},
        Known{"elements nested 32 deep", nested(32), "192.0.2.1  Normal  1 \n"},
        Known{"a character one byte into the next piece", nameAcrossPieces(2),
              "x\xe2\x82\xac  Normal  1 \n"},
        Known{"a character two bytes into the next piece", nameAcrossPieces(1),
              "x\xe2\x82\xac  Normal  1 \n"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// However deep the elements go, the load holds no more of them than a scan
// nests, and says so, in little memory.
TEST(Nmap, AVeryDeepScanIsRefusedInLittleMemory)
{
#ifdef NODETRAWL_SANITIZE
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any limit";
#endif
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "an address-space limit for one process is prlimit's, a POSIX tool";
#ifndef _WIN32
    // access and unistd.h are POSIX, so this is kept from the Windows build, where the test above
    // has already skipped.
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit here";
#endif
    TempDir dir;
    std::string xml = dir.path("deep.xml");
    {
        // Written in a block of its own, so that the file is closed and the buffer freed before
        // the loader runs.
        std::FILE *out = std::fopen(xml.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("<nmaprun>\n", out);
        std::string opened;
        // One chunk is 65536 tags of three bytes, 196608 bytes. A hundred of them make 6553600
        // nested elements in under 20 MB, without a single end tag.
        for (int element = 0; element < (1 << 16); ++element)
            opened += "<x>";
        for (int chunk = 0; chunk < 100; ++chunk)
            std::fwrite(opened.data(), 1, opened.size(), out);
        // Output is buffered, so a full disk may show only here. A file cut short would make the
        // test easier than it means to be.
        ASSERT_EQ(std::fclose(out), 0);
    }
    testsupport::Run run;
    run.program = "/usr/bin/prlimit";
    // prlimit sets the limit and then runs the loader under it. 64 << 20 is 67108864 bytes, about
    // ten for each element in the file, program included, so a reader that kept a record of each
    // open element would run out.
    run.arguments = {"--as=" + std::to_string(64 << 20), TRAWLDB_EXE, "check", "--nmap", xml};
    Result checked = testsupport::runProcess(run);
    EXPECT_EQ(checked.err, xml + ":2: elements nested more than 32 deep: not an nmap scan (-oX)\n" +
                               xml + ": 1 problem (malformed XML: 1)\n");
    EXPECT_EQ(checked.status, 1);
    std::filesystem::remove(xml);
}

} // namespace
