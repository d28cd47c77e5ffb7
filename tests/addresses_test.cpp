// Show that an object's IP Address goes through the real trawldb load,
// export, show and upgrade: each cell checked as an IPv4 or IPv6 address
// and kept as inet_ntop writes it, a network's prefix length taken only
// from another tool's export, and a bad one a problem on its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/database_run.h"

namespace {

using testsupport::readFile;
using testsupport::Result;
using testsupport::runLoader;
using testsupport::TempDir;
using testsupport::writeFile;

// One row drives one test. A null kept sends it down the refusal branch, and any other value is
// the exact text the export must give back.
struct Cell {
    const char *what;
    const char *cell;
    bool named;       // read through --address-column, as another tool's export
    const char *kept; // as the database keeps it; null for a bad one
};

const Cell kCells[] = {
    {"IPv4", "192.0.2.1", false, "192.0.2.1"},
    {"IPv4 named", "192.0.2.1", true, "192.0.2.1"},
    {"IPv6 compressed", "2001:DB8:0:0:0:0:0:1", false, "2001:db8::1"},
    {"IPv6 longest zeros first", "2001:db8:0:0:1:0:0:1", false, "2001:db8::1:0:0:1"},
    {"IPv6 loopback", "::1", false, "::1"},
    {"IPv4 mapped", "::FFFF:192.0.2.7", false, "::ffff:192.0.2.7"},
    {"NetBox IPv4", "10.0.0.1/24", true, "10.0.0.1"},
    {"NetBox IPv6", "2001:db8::5/64", true, "2001:db8::5"},
    {"NetBox host prefix", "10.0.0.1/32", true, "10.0.0.1"},
    {"prefix in the loader's own format", "10.0.0.1/24", false, nullptr},
    {"IPv4 prefix too long", "10.0.0.1/33", true, nullptr},
    {"IPv6 prefix too long", "2001:db8::5/129", true, nullptr},
    {"prefix with a leading zero", "10.0.0.1/024", true, nullptr},
    {"empty prefix", "10.0.0.1/", true, nullptr},
    {"three parts", "10.0.1", false, nullptr},
    {"part above 255", "256.0.0.1", false, nullptr},
    {"blank after", "192.0.2.1 ", false, nullptr},
    {"a name", "gw.example.net", false, nullptr},
    {"zone index", "fe80::1%eth0", false, nullptr},
    {"two compressions", "2001::db8::1", false, nullptr},
    {"a MAC address", "02:00:5e:10:00:01", false, nullptr},
};

// Adds nothing to the base class, which hands each test its row. Every test makes its own
// directory, so rows share no state.
class AddressCell : public ::testing::TestWithParam<Cell> {};

std::string inventory(const Cell &cell)
{
    std::string quoted = std::string("\"") + cell.cell + "\"";
    if (cell.named)
        return "Name,Status,Address,Node\n"
               "host-a,up," +
               quoted +
               ",yes\n"
               "host-b,up,,yes\n";
    return "Selection Name,IP Status,IP Address,isNode\n"
           "host-a,Normal," +
           quoted +
           ",true\n"
           "host-b,Normal,,true\n";
}

// The lone "-" makes the loader read standard input, where the test passes the inventory. The
// named form has to map every column and the status word "up", since that header uses none of the
// loader's own names.
std::vector<std::string> loadArguments(const Cell &cell, const std::string &database)
{
    if (cell.named)
        return {"load",    "--name-column", "Name",        "--status-column",
                "Status",  "--status-map",  "up=Normal",   "--address-column",
                "Address", "--field",       "isNode=Node", "-",
                database};
    return {"load", "-", database};
}

TEST_P(AddressCell, IsKeptAsInetNtopWritesItOrIsAProblemOnItsLine)
{
    const Cell &cell = GetParam();
    TempDir dir;
    std::string database = dir.path("objects.db");
    Result loaded = runLoader(loadArguments(cell, database), inventory(cell));
    if (cell.kept == nullptr) {
        // The refusal mentions a prefix length only where one would be taken, so the text differs
        // between the two ways of loading.
        std::string hint = cell.named ? " (or one with a prefix length, as 10.0.0.1/24)" : "";
        EXPECT_EQ(loaded.err, std::string("standard input:2: IP Address \"") + cell.cell +
                                  "\" is not an IPv4 or IPv6 address" + hint + "\n");
        EXPECT_EQ(loaded.status, 1);
        // A refused load must leave the directory empty, with neither a database nor a working
        // file behind.
        EXPECT_EQ(testsupport::entriesOf(dir.path("")), std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // The export puts IP Address ahead of IP Status, though the inventory has them the other way
    // round, so this text can't be copied from the input.
    std::string expected = std::string("Selection Name,IP Address,IP Status,isNode\n"
                                       "host-a,") +
                           cell.kept +
                           ",Normal,true\n"
                           "host-b,,Normal,true\n";
    Result exported = runLoader({"export", database});
    EXPECT_EQ(exported.out, expected);
    EXPECT_EQ(exported.status, 0) << exported.err;
    Result shown = runLoader({"show", database});
    // The line feeds at both ends make this match a whole line. The count is 1 because host-b's
    // empty cell is not an address.
    EXPECT_NE(shown.out.find("\nwith an IP Address: 1 object\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.status, 0) << shown.err;

    // The export loads back to the same database.
    std::string again = dir.path("again.db");
    Result reloaded = runLoader({"load", "-", again}, exported.out);
    ASSERT_EQ(reloaded.status, 0) << reloaded.err;
    EXPECT_EQ(runLoader({"export", again}).out, expected);
}

// The test's name is made from the row's what, and GoogleTest needs names within a suite to be
// unique, so no two rows may share one.
INSTANTIATE_TEST_SUITE_P(Table, AddressCell, ::testing::ValuesIn(kCells),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// Without an address anywhere, an export has no IP Address column and show
// says nothing of them, as before there were any.
TEST(Addresses, NoneMakeNoColumn)
{
    TempDir dir;
    std::string database = testsupport::makeDatabase(dir, "Selection Name,IP Status,isNode\n"
                                                          "core-rtr,Normal,true\n");
    Result exported = runLoader({"export", database});
    EXPECT_EQ(exported.out, "Selection Name,IP Status,isNode\ncore-rtr,Normal,true\n");
    Result shown = runLoader({"show", database});
    EXPECT_EQ(shown.out.find("IP Address"), std::string::npos) << shown.out;
}

// Three hosts cover three cases. The first has a host name, an IPv4 address and a MAC address. The
// second has no host name, so its address also serves as its name. The third has only a MAC
// address, which becomes its name and leaves its IP Address empty.
TEST(Addresses, AScanKeepsEachHostsFirstAddress)
{
    TempDir dir;
    std::string scan = dir.path("scan.xml");
    writeFile(scan, "<nmaprun>\n"
                    "<host><status state=\"up\"/><address addr=\"192.0.2.1\" addrtype=\"ipv4\"/>"
                    "<address addr=\"02:00:5E:10:00:01\" addrtype=\"mac\"/>"
                    "<hostnames><hostname name=\"gw\" type=\"user\"/></hostnames></host>\n"
                    "<host><status state=\"up\"/>"
                    "<address addr=\"2001:DB8::0:7\" addrtype=\"ipv6\"/></host>\n"
                    "<host><status state=\"up\"/>"
                    "<address addr=\"02:00:5E:10:00:02\" addrtype=\"mac\"/></host>\n"
                    "</nmaprun>\n");
    std::string database = dir.path("objects.db");
    Result loaded = runLoader({"load", "--nmap", scan, database});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    Result exported = runLoader({"export", database});
    std::vector<std::string> rows = testsupport::lines(exported.out);
    // One header and three hosts. This has to stop the test on failure, as the rows are indexed
    // below.
    ASSERT_EQ(rows.size(), 4u) << exported.out;
    // A find from position 0 that returns 0 is a prefix test, so the columns after the address are
    // left unchecked.
    EXPECT_EQ(rows[0].rfind("Selection Name,IP Address,", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("gw,192.0.2.1,", 0), 0u) << rows[1];
    // The name stays as the scan wrote it, while the address beside it is rewritten in inet_ntop's
    // form.
    EXPECT_EQ(rows[2].rfind("2001:DB8::0:7,2001:db8::7,", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("02:00:5E:10:00:02,,", 0), 0u) << rows[3];
    Result shown = runLoader({"show", database});
    EXPECT_NE(shown.out.find("\nwith an IP Address: 2 objects\n"), std::string::npos) << shown.out;
}

// Rows of object_addresses that no load writes: each read stops there.
struct Crafted {
    const char *what;
    const char *sql;
    const char *reason;
};

// The first text is a valid address in the wrong form, so the readers must compare the spelling
// and not just parse it. Only core-rtr, object 1, was loaded with an address, and object 9 doesn't
// exist because the database holds two objects.
const Crafted kCrafted[] = {
    {"not as inet_ntop writes it", "UPDATE object_addresses SET address = '2001:DB8::1';",
     "damaged: the IP Address of object 1 is not as written"},
    {"not an address", "UPDATE object_addresses SET address = 'gw.example';",
     "damaged: the IP Address of object 1 is not as written"},
    {"of an object that is not there", "INSERT INTO object_addresses VALUES (9, '192.0.2.9');",
     "damaged: an IP Address of object 9, which is missing"},
};

class CraftedAddress : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedAddress, StopsExportShowAndUpgrade)
{
    TempDir dir;
    std::string database =
        testsupport::makeDatabase(dir, "Selection Name,IP Status,IP Address,isNode\n"
                                       "core-rtr,Normal,2001:db8::1,true\n"
                                       "edge-sw,Normal,,true\n");
    testsupport::changeDatabase(database, GetParam().sql);
    // Taken after the edit, so the comparison at the end is with the damaged file and not with the
    // one first loaded.
    std::string bytes = readFile(database);
    // All three commands run on the same file and must give the same message, upgrade included,
    // although it is the one meant to write.
    for (const char *command : {"export", "show", "upgrade"}) {
        Result result = runLoader({command, database});
        EXPECT_EQ(result.err, "trawldb: cannot read object database " + database + ": " +
                                  GetParam().reason + "\n")
            << command;
        EXPECT_EQ(result.status, 1) << command;
    }
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole database files.
    EXPECT_TRUE(readFile(database) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedAddress, ::testing::ValuesIn(kCrafted),
                         [](const auto &param) { return testsupport::testName(param.param.what); });

// An upgrade of a current file whose copy an edit left out of date keeps
// every address.
TEST(Addresses, KeptByAnUpgrade)
{
    TempDir dir;
    std::string database =
        testsupport::makeDatabase(dir, "Selection Name,IP Status,IP Address,isNode\n"
                                       "core-rtr,Normal,2001:db8::1,true\n"
                                       "edge-sw,Normal,,true\n"
                                       "gw,Critical,192.0.2.1,false\n");
    // Changes the object's row directly and leaves the copy in listed_objects behind. Status 3 is
    // exported as Critical below, so a result taken from the old copy would show Normal.
    testsupport::changeDatabase(database, "UPDATE objects SET ip_status = 3 WHERE id = 1;");
    Result upgraded = runLoader({"upgrade", database});
    // The count covers every object, including edge-sw without an address and gw, whose isNode is
    // false.
    EXPECT_EQ(upgraded.err, "trawldb: " + database + ": copy remade, 3 objects\n");
    EXPECT_EQ(runLoader({"export", database}).out, "Selection Name,IP Address,IP Status,isNode\n"
                                                   "core-rtr,2001:db8::1,Critical,true\n"
                                                   "edge-sw,,Normal,true\n"
                                                   "gw,192.0.2.1,Critical,false\n");
}

} // namespace
