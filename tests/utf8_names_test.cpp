// Show that a name the library reads is UTF-8 or is not handed out: a byte
// outside UTF-8 is taken by an 8-bit terminal for a control (0x9B is its
// CSI), so a crafted copy of a database that holds one is refused as one
// with a control character is, never listed raw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/database_run.h"

namespace {

using testsupport::changeDatabase;
using testsupport::makeDatabase;
using testsupport::openFailure;
using testsupport::Result;
using testsupport::runTool;
using testsupport::TempDir;

// isNode is field 2, IP Status field 1.
const char kInventory[] = "Selection Name,IP Status,isNode\n"
                          "core-rtr,Normal,true\n"
                          "edge-sw,Critical,true\n"
                          "dist-sw,Marginal,true\n";

// In a list of changes: the copy marked current again.
const char kMarkedCurrent[] = "marked current";

const char kRest[] = "edge-sw  Critical  3 \ndist-sw  Marginal  2 \n";
const char kFirstUnreadable[] = "object 1 has no selection name that can be printed";

struct NotUtf8 {
    const char *what;
    std::vector<std::string> changes; // each through its own connection
    std::string out;                  // what is still listed
    std::string damage;               // after "damaged: ", or the open failure's reason
    bool atOpen = false;
};

// The first object's name as the bytes given in hex.
std::string firstName(const char *hex)
{
    return std::string("UPDATE objects SET selection_name = CAST(X'") + hex +
           "' AS TEXT) WHERE id = 1;";
}

class NotUtf8Name : public ::testing::TestWithParam<NotUtf8> {};

TEST_P(NotUtf8Name, IsNeverListed)
{
    TempDir dir;
    std::string path = makeDatabase(dir, kInventory);
    for (const std::string &change : GetParam().changes) {
        if (change == kMarkedCurrent)
            testsupport::markCopyCurrent(path);
        else
            changeDatabase(path, change);
    }
    Result result = runTool({"isNode", "status"}, path);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, GetParam().out);
    if (GetParam().atOpen)
        EXPECT_EQ(result.err, openFailure(path, GetParam().damage));
    else
        EXPECT_EQ(result.err, "nodeTrawl: cannot read object database " + path + ": damaged: " +
                                  GetParam().damage + "; the listing is incomplete\n");
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotUtf8Name,
    ::testing::Values(
        // The CSI alone, not in UTF-8: "node-1" 0x9B "2J".
        NotUtf8{"name with a lone CSI byte",
                {firstName("6E6F64652D319B324A")},
                kRest,
                kFirstUnreadable},
        // Past eight bytes of ASCII, which are looked at a word at a time.
        NotUtf8{"long name with a lone CSI byte after its ASCII",
                {firstName("6E6F64652D312E6578616D706C652E6E65749B324A")},
                kRest,
                kFirstUnreadable},
        NotUtf8{"name with a byte 0xFF", {firstName("61FF62")}, kRest, kFirstUnreadable},
        NotUtf8{
            "name with a letter cut at its end", {firstName("636166C3")}, kRest, kFirstUnreadable},
        NotUtf8{
            "name with a stray continuation byte", {firstName("61A962")}, kRest, kFirstUnreadable},
        NotUtf8{"name with an overlong slash", {firstName("61C0AF62")}, kRest, kFirstUnreadable},
        NotUtf8{"name with an overlong form in three bytes",
                {firstName("61E080AF62")},
                kRest,
                kFirstUnreadable},
        NotUtf8{"name with a surrogate", {firstName("61EDA08062")}, kRest, kFirstUnreadable},
        NotUtf8{"name past U+10FFFF", {firstName("61F490808062")}, kRest, kFirstUnreadable},
        NotUtf8{"copied name with a lone CSI byte",
                {"UPDATE listed_objects SET names = CAST(X'619B' AS TEXT) || substr(names, 9)"
                 " WHERE field_id = 2;",
                 kMarkedCurrent},
                kRest,
                kFirstUnreadable},
        NotUtf8{"field name not UTF-8",
                {"UPDATE fields SET name = CAST(X'69734E6F6465FF' AS TEXT) WHERE id = 2;"},
                "",
                "damaged: a field is not as written",
                true},
        NotUtf8{"status name with an overlong form",
                {"UPDATE enum_names SET name = CAST(X'4E6F726DC0AF' AS TEXT) WHERE number = 1;"},
                "",
                "damaged: a status name is not as written",
                true}),
    [](const auto &param) { return testsupport::testName(param.param.what); });

// Letters of every length in UTF-8, beside and past the ASCII read a word
// at a time, are names like any other.
TEST(Utf8Name, OfEveryLengthIsListed)
{
    TempDir dir;
    std::string path = makeDatabase(dir, "Selection Name,IP Status,isNode\n"
                                         "caf\xc3\xa9,Normal,true\n"
                                         "core-rtr.example.net\xe2\x82\xac,Normal,true\n"
                                         "r\xf0\x9f\x96\xa7-lab-switch-01,Normal,true\n"
                                         "\xef\xbf\xbd\xf4\x8f\xbf\xbf,Normal,true\n");
    Result result = runTool({"isNode", "status"}, path);
    EXPECT_EQ(result.out, "caf\xc3\xa9  Normal  1 \n"
                          "core-rtr.example.net\xe2\x82\xac  Normal  1 \n"
                          "r\xf0\x9f\x96\xa7-lab-switch-01  Normal  1 \n");
    EXPECT_EQ(result.status, 0) << result.err;
}

} // namespace
