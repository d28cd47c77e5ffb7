// Show how trawldb loads a network scan as nmap writes it (-oX): one object
// per host, named and typed from what the scan found; a host that cannot be
// taken as it is named by its address or left out, with a warning, and the
// rest loaded; and a scan that is malformed or cut short reported on its
// line with nothing written.
#include <gtest/gtest.h>

#ifndef _WIN32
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
    std::string err, listing; // the listing: isNode with statuses
    int status = -1;
};

Loaded load(const TempDir &dir, const std::string &xml, std::string &path)
{
    path = dir.path("scan.xml");
    writeFile(path, xml);
    std::string database = dir.path("site.db");
    Loaded loaded;
    Result result = runLoader({"load", "--nmap", path, database});
    loaded.err = result.err;
    loaded.status = result.status;
    if (result.status == 0)
        loaded.listing = runTool({"isNode", "status"}, database).out;
    return loaded;
}

std::string loadedLine(int objects, const TempDir &dir)
{
    return "trawldb: loaded " + std::to_string(objects) + " object" + (objects == 1 ? "" : "s") +
           " and 5 boolean fields into " + dir.path("site.db") + "\n";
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
                "2: a tag or text longer than 1048576 bytes: not an nmap scan (-oX)"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// A host whose name cannot be a name, or is an address other than its
// own, is named by its address, with a warning; the next host is loaded
// as ever.
struct UnusableName {
    const char *what;
    std::string prolog;  // before <nmaprun>
    std::string written; // the name as the XML writes it
    const char *type;
    std::string shown; // in the warning
};

class NmapUnusableName : public ::testing::TestWithParam<UnusableName> {};

NMAP_TEST_P(NmapUnusableName, NamesTheHostByItsAddressWithAWarning)
{
    const UnusableName &name = GetParam();
    TempDir dir;
    std::string path;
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
    EXPECT_EQ(loaded.err, "trawldb: warning: " + path +
                              ": 1 host with a name that cannot be used, named by the address "
                              "instead (line " +
                              std::to_string(name.prolog.empty() ? 2 : 3) + ": " + name.shown +
                              ", named by its address 192.0.2.7)\n" + loadedLine(2, dir));
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.listing, "192.0.2.7  Normal  1 \nnext  Critical  3 \n");
}

const std::string kLatin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

INSTANTIATE_TEST_SUITE_P(
    Table, NmapUnusableName,
    ::testing::Values(
        UnusableName{"a carriage return", "", "gw&#xd;", "PTR", "\"gw\\x0d\" holds a line end"},
        UnusableName{"a line feed", "", "gw&#xa;evil", "PTR", "\"gw\\x0aevil\" holds a line end"},
        UnusableName{"a tab", "", "gw&#x9;", "PTR", "\"gw\\t\" holds a control character"},
        UnusableName{"a delete", "", "gw&#x7f;", "PTR", "\"gw\\x7f\" holds a control character"},
        UnusableName{"a next line", "", "gw&#x85;", "PTR",
                     "\"gw\\xc2\\x85\" holds a control character"},
        UnusableName{"a C1 control in Latin-1", kLatin1, "gw\x9b", "PTR",
                     "\"gw\\xc2\\x9b\" holds a control character"},
        UnusableName{"a control in the user's name", "", "gw&#xd;", "user",
                     "\"gw\\x0d\" holds a line end"},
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
NMAP_TEST(Nmap, ANameThatIsAnAddressNeverTakesAnotherHostsName)
{
    TempDir dir;
    std::string path;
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
    EXPECT_EQ(loaded.listing, "192.0.2.1  Normal  1 \n127.0.0.1  Normal  1 \n"
                              "2001:DB8:0:0:0:0:0:1  Normal  1 \n02:00:5e:10:00:01  Normal  1 \n");
}

// A host that cannot be known by an address, or has the address of an
// earlier one, is left out with a warning; the rest are loaded.
struct LeftOut {
    const char *what;
    std::string hosts;   // from line 2
    std::string warning; // after "FILE: "
    std::string listing;
};

class NmapLeftOut : public ::testing::TestWithParam<LeftOut> {};

NMAP_TEST_P(NmapLeftOut, IsWarnedOfAndTheRestLoaded)
{
    TempDir dir;
    std::string path;
    Loaded loaded = load(dir, scanOf(GetParam().hosts), path);
    int objects = static_cast<int>(testsupport::lines(GetParam().listing).size());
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

LeftOut repeated(const char *what, const std::string &first, const std::string &second,
                 const std::string &type)
{
    auto host = [&](const std::string &address) {
        return "<host><status state=\"up\"/><address addr=\"" + address + "\" addrtype=\"" + type +
               "\"/></host>\n";
    };
    return {what, host(first) + host(second),
            "1 host with the address of an earlier host, left out (line 3: " + second +
                ", the address of the host on line 2)",
            first + "  Normal  1 \n"};
}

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
        unknown("a line end after an address", "<address addr=\"192.0.2.1&#xa;\"/>",
                "\"192.0.2.1\\x0a\" is not an IPv4 or IPv6 address"),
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
NMAP_TEST(Nmap, ManyHostsLeftOutAreCountedAfterTheFirstTen)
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
    std::string hosts; // from line 2
    std::string listing;
};

class NmapKnown : public ::testing::TestWithParam<Known> {};

NMAP_TEST_P(NmapKnown, ByItsAddress)
{
    TempDir dir;
    std::string path;
    Loaded loaded = load(dir, GetParam().hosts, path);
    int objects = static_cast<int>(testsupport::lines(GetParam().listing).size());
    EXPECT_EQ(loaded.err, loadedLine(objects, dir));
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.listing, GetParam().listing);
}

std::string hostAt(const std::string &addresses)
{
    return "<host><status state=\"up\"/>" + addresses + "</host>\n";
}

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
        Known{"elements nested 32 deep", nested(32), "192.0.2.1  Normal  1 \n"}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// However deep the elements go, the load holds no more of them than a scan
// nests, and says so, in little memory.
NMAP_TEST(Nmap, AVeryDeepScanIsRefusedInLittleMemory)
{
#ifdef NODETRAWL_SANITIZE
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any limit";
#endif
    if (!testsupport::kPosixHost)
        GTEST_SKIP() << "an address-space limit for one process is prlimit's, a POSIX tool";
#ifndef _WIN32
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit here";
#endif
    TempDir dir;
    std::string xml = dir.path("deep.xml");
    {
        std::FILE *out = std::fopen(xml.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("<nmaprun>\n", out);
        std::string opened;
        for (int element = 0; element < (1 << 16); ++element)
            opened += "<x>";
        for (int chunk = 0; chunk < 100; ++chunk)
            std::fwrite(opened.data(), 1, opened.size(), out);
        ASSERT_EQ(std::fclose(out), 0);
    }
    testsupport::Run run;
    run.program = "/usr/bin/prlimit";
    run.arguments = {"--as=" + std::to_string(64 << 20), TRAWLDB_EXE, "check", "--nmap", xml};
    Result checked = testsupport::runProcess(run);
    EXPECT_EQ(checked.err, xml + ":2: elements nested more than 32 deep: not an nmap scan (-oX)\n" +
                               xml + ": 1 problem (malformed XML: 1)\n");
    EXPECT_EQ(checked.status, 1);
    std::filesystem::remove(xml);
}

} // namespace
