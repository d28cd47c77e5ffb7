// Show how trawldb loads a network scan as nmap writes it (-oX): one object
// per host, named and typed from what the scan found, and a scan that is
// malformed or cut short reported on its line with nothing written.
#include <gtest/gtest.h>

#include "tests/support/database_run.h"

namespace {

using testsupport::makeDatabase;
using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::writeFile;

#ifndef NODETRAWL_NMAP
// Where expat's source could not be had, the build says so rather than read.
TEST(Nmap, ABuildWithoutExpatSaysItReadsNoScans)
{
    Result checked = runLoader({"check", "--nmap", "-"}, "<nmaprun/>");
    EXPECT_EQ(checked.err,
              "trawldb: this trawldb reads no nmap scans: it was built without expat\n");
    EXPECT_EQ(checked.status, 1);
}
#define NMAP_TEST(suite, name) TEST(suite, DISABLED_##name)
#define NMAP_TEST_P(suite, name) TEST_P(suite, DISABLED_##name)
#else
#define NMAP_TEST(suite, name) TEST(suite, name)
#define NMAP_TEST_P(suite, name) TEST_P(suite, name)
#endif

std::string scan()
{
    return readFile(std::string(NODETRAWL_SOURCE_DIR) + "/tests/nmap/scan.xml");
}

// A user's hostname before the PTR name, the address without either; a
// name two hosts share is kept by the first; the best OS match's device
// types, and no other's.
NMAP_TEST(Nmap, EachHostIsAnObjectNamedAndTypedFromTheScan)
{
    TempDir dir;
    std::string xml = dir.path("scan.xml");
    writeFile(xml, scan());
    std::string database = dir.path("site.db");
    Result loaded = runLoader({"load", "--nmap", xml, database});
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
    Result checked = runLoader({"check", "--nmap", "-"}, scan());
    EXPECT_EQ(checked.status, 0) << checked.err;
}

struct BadScan {
    const char *what;
    std::string xml;
    std::string report; // after "FILE:"
};

class NmapProblem : public ::testing::TestWithParam<BadScan> {};

NMAP_TEST_P(NmapProblem, IsReportedOnItsLineAndWritesNothing)
{
    TempDir dir;
    std::string database = makeDatabase(dir, "Selection Name,IP Status,isNode\nold,Normal,true\n");
    std::string before = readFile(database);
    std::string xml = dir.path("bad.xml");
    writeFile(xml, GetParam().xml);
    Result loaded = runLoader({"load", "--nmap", xml, database});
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
        BadScan{"a CSV inventory", "Selection Name,isNode\na,true\n", "1: syntax error"},
        BadScan{"nothing", "", "1: no element found (the scan is cut short?)"},
        BadScan{"a host with no address", "<nmaprun><host><status state=\"up\"/></host></nmaprun>",
                "1: a host with no address"},
        // However long a tag, it is not held.
        BadScan{"a tag longer than any scan's",
                "<nmaprun>\n<host name=\"" + std::string(3 << 20, 'x') + "\"/></nmaprun>",
                "2: a tag or text longer than 1048576 bytes: not an nmap scan (-oX)"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

} // namespace
