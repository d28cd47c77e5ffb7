// Show what the object-database library answers to each call, inside one
// process, on a small database made by the loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ovw.h"
#include "tests/support/database_run.h"

namespace {

using testsupport::TempDir;

// Objects get their ids in the order of the rows: alpha is 1, beta 2 and gamma 3, and the tests
// rely on it. gamma's empty IP Status means it has no status at all, not status 0.
const char kInventory[] = "Selection Name,isNode,IP Status,isIPRouter\n"
                          "alpha,true,Normal,false\n"
                          "beta,false,Critical,true\n"
                          "gamma,true,,true\n";

class Library : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The order matters: the database must exist and OBJECTDB_PATH must name it before
        // OVwDbInit opens it, and the field ids are asked for after that. TearDown closes the
        // connection and expects that to succeed, so a test must leave it open.
        database_ = testsupport::makeDatabase(dir_, kInventory);
        testsupport::setEnvironment("OBJECTDB_PATH", database_);
        ASSERT_EQ(OVwDbInit(), 0);
        node_ = OVwDbFieldNameToFieldId("isNode");
        status_ = OVwDbFieldNameToFieldId("IP Status");
    }
    void TearDown() override
    {
        EXPECT_EQ(OVwDone(), 0);
        testsupport::unsetEnvironment("OBJECTDB_PATH");
    }

    std::vector<ObjectId> query(FieldId field, int32_t typeCode, int32_t value, bool &isNull)
    {
        FieldValue record{0, typeCode, value, 0};
        FieldBinding binding{field, &record};
        ObjectIdList *list = OVwDbListObjectsByFieldValue(&binding);
        // An empty vector is returned both for no list and for a list with nothing in it; isNull
        // tells the two apart. The ids are copied out before the list goes back to the library.
        isNull = list == nullptr;
        if (isNull)
            return {};
        std::vector<ObjectId> ids(list->objectIds, list->objectIds + list->count);
        EXPECT_EQ(OVwDbFreeObjectIdList(list), 0);
        return ids;
    }

    TempDir dir_;
    std::string database_;
    FieldId node_ = 0;
    FieldId status_ = 0;
};

TEST_F(Library, ListsObjectsWhoseFieldHoldsTheValueInIdOrder)
{
    bool isNull = true;
    EXPECT_EQ(query(node_, 2, 1, isNull), (std::vector<ObjectId>{1, 3}));
    EXPECT_EQ(query(node_, 2, 0, isNull), (std::vector<ObjectId>{2}));
    EXPECT_EQ(query(OVwDbFieldNameToFieldId("isIPRouter"), 2, 1, isNull),
              (std::vector<ObjectId>{2, 3}));
    EXPECT_EQ(query(status_, 4, 3, isNull), (std::vector<ObjectId>{2}));
    EXPECT_FALSE(isNull);
    // No boolean is 7, yet type 2 fits the field, so the answer is an empty list and not a null
    // one.
    EXPECT_EQ(query(node_, 2, 7, isNull), (std::vector<ObjectId>{}));
    EXPECT_FALSE(isNull);
}

TEST_F(Library, GivesNoListForAQueryItCannotAnswer)
{
    bool isNull = false;
    FieldId unknown = OVwDbFieldNameToFieldId("isNothing");
    // Besides the unknown field, each pair asks a field with a type code not its own: isNode
    // answers to 2 and IP Status to 4. The value 1 is the same throughout, so it is the type that
    // is refused.
    for (auto [field, typeCode] : {std::pair<FieldId, int32_t>{unknown, 2},
                                   {node_, 4},
                                   {status_, 2},
                                   {node_, 0},
                                   {node_, 3}}) {
        query(field, typeCode, 1, isNull);
        EXPECT_TRUE(isNull) << field << " " << typeCode;
    }
    EXPECT_EQ(OVwDbListObjectsByFieldValue(nullptr), nullptr);
    FieldBinding noRecord{node_, nullptr};
    EXPECT_EQ(OVwDbListObjectsByFieldValue(&noRecord), nullptr);
}

TEST_F(Library, AnswersNamesAndStatusesPerObject)
{
    // The returned name is the caller's to free with std::free, while the status name further down
    // is compared and not freed.
    char *name = OVwDbObjectIdToSelectionName(2);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "beta");
    std::free(name);
    EXPECT_EQ(OVwDbObjectIdToSelectionName(99), nullptr);

    EXPECT_EQ(OVwDbGetFieldEnumByValue(2, status_), 3);
    EXPECT_STREQ(OVwDbGetFieldEnumByName(2, status_), "Critical");
    // Asked out of order, the name still matches its object.
    EXPECT_STREQ(OVwDbGetFieldEnumByName(1, status_), "Normal");
    // No status: a negative number and no name.
    EXPECT_LT(OVwDbGetFieldEnumByValue(3, status_), 0);
    EXPECT_EQ(OVwDbGetFieldEnumByName(3, status_), nullptr);
    EXPECT_LT(OVwDbGetFieldEnumByValue(2, node_), 0);
}

TEST_F(Library, TakesBackOnlyTheListsItGave)
{
    ObjectIdList foreign{0, nullptr};
    EXPECT_NE(OVwDbFreeObjectIdList(&foreign), 0);
    EXPECT_NE(OVwDbFreeObjectIdList(nullptr), 0);
}

// The ids of a list are the caller's to change, as in taking some out in
// place: what it asks afterwards is still answered for the object asked.
TEST_F(Library, AnswersForTheObjectAskedAfterTheCallerChangesItsList)
{
    FieldValue record{0, 2, 1, 0};
    FieldBinding binding{node_, &record};
    ObjectIdList *list = OVwDbListObjectsByFieldValue(&binding);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    list->objectIds[0] = list->objectIds[1]; // alpha taken out: gamma, gamma
    list->count = 1;
    char *name = OVwDbObjectIdToSelectionName(list->objectIds[0]);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "gamma");
    std::free(name);
    // gamma has no status but alpha is Normal: an answer taken from the list's old first place,
    // and not from the id asked, would give alpha's number.
    EXPECT_LT(OVwDbGetFieldEnumByValue(list->objectIds[0], status_), 0);
    EXPECT_EQ(OVwDbFreeObjectIdList(list), 0);
}

// The library reads the names and statuses of a true list with its parts,
// forward, as ascending requests come; once they are not current (after a
// change with SQL), it walks the objects after a dense list and seeks after
// a sparse one.  Any other order must give the same answers either way.
// The lists span several parts, some cut short by long names.
class LibraryLookups : public ::testing::TestWithParam<bool> {};

TEST_P(LibraryLookups, AnswerTheSameInAnyOrder)
{
    constexpr ObjectId kObjects = 1200;
    TempDir dir;
    std::string csv = "Selection Name,IP Status,isNode,isRare\n";
    const char *statuses[] = {"Normal", "Marginal", "Critical"};
    auto nameOf = [](ObjectId n) {
        // Padding follows the id, so names differ in length: object 41 gets one x, object 40 none,
        // and each hundredth 1000, which is what cuts parts short.
        return "obj-" + std::to_string(n) + std::string(n % 100 == 0 ? 1000 : n % 40, 'x');
    };
    // A seventh of the objects has no status and the rest go round three; object 8 has 8 % 3 = 2,
    // Critical, whose number is 3. That the number is the remainder plus one is what the check
    // below counts on.
    for (ObjectId n = 1; n <= kObjects; ++n)
        csv += nameOf(n) + "," + (n % 7 == 0 ? "" : statuses[n % 3]) + ",true," +
               (n % 9 == 0 ? "true" : "false") + "\n";
    std::string database = testsupport::makeDatabase(dir, csv);
    if (!GetParam())
        testsupport::changeDatabase(database, "UPDATE objects SET id = id WHERE id = 1;");
    testsupport::setEnvironment("OBJECTDB_PATH", database);

    std::vector<ObjectId> order;
    // Runs 1200, 1197 and so on down to 3. As 3 divides kObjects, the next step lands on 0 exactly
    // and ends the loop.
    for (ObjectId id = kObjects; id >= 1; id -= 3)
        order.push_back(id);
    for (ObjectId id = 1; id <= kObjects; ++id)
        order.push_back(id);
    for (ObjectId id = 1; id <= kObjects; id += 13)
        order.push_back(id);
    // Repeats, neighbours and jumps both ways, with the unknown ids 0, 1201 and 100000 between
    // known ones, so that a miss is followed by an id that must still be found.
    for (ObjectId id : {5u, 5u, 6u, 40u, 41u, 0u, 1201u, 100000u, 2u, 1200u, 1199u, 9u, 18u, 600u})
        order.push_back(id);
    for (const char *listed : {"", "isNode", "isRare"}) {
        // A new connection for each round, so that no list from the round before is still known to
        // the library.
        ASSERT_EQ(OVwDbInit(), 0);
        FieldId status = OVwDbFieldNameToFieldId("IP Status");
        std::vector<ObjectId> ids;
        if (*listed != '\0') {
            FieldValue record{0, OVW_TYPE_BOOLEAN, 1, 0};
            FieldBinding binding{OVwDbFieldNameToFieldId(listed), &record};
            ObjectIdList *list = OVwDbListObjectsByFieldValue(&binding);
            ASSERT_NE(list, nullptr) << listed;
            ids.assign(list->objectIds, list->objectIds + list->count);
            EXPECT_EQ(OVwDbFreeObjectIdList(list), 0);
            EXPECT_EQ(ids.size(), std::string(listed) == "isNode" ? kObjects : kObjects / 9);
        }
        for (ObjectId id : ids)
            order.push_back(id);
        for (ObjectId id : order) {
            bool known = id >= 1 && id <= kObjects;
            char *name = OVwDbObjectIdToSelectionName(id);
            int32_t number = OVwDbGetFieldEnumByValue(id, status);
            const char *statusName = OVwDbGetFieldEnumByName(id, status);
            if (!known) {
                EXPECT_EQ(name, nullptr) << listed << " " << id;
                EXPECT_LT(number, 0) << listed << " " << id;
                continue;
            }
            ASSERT_NE(name, nullptr) << listed << " " << id;
            EXPECT_EQ(std::string(name), nameOf(id));
            std::free(name);
            if (id % 7 == 0) {
                EXPECT_LT(number, 0) << listed << " " << id;
                EXPECT_EQ(statusName, nullptr) << listed << " " << id;
            } else {
                EXPECT_EQ(number, static_cast<int32_t>(id % 3 + 1)) << listed << " " << id;
                EXPECT_STREQ(statusName, statuses[id % 3]) << listed << " " << id;
            }
        }
        // Takes this round's ids off again, so the next round starts from the same fixed order.
        order.resize(order.size() - ids.size());
        EXPECT_EQ(OVwDone(), 0);
    }
    testsupport::unsetEnvironment("OBJECTDB_PATH");
}

INSTANTIATE_TEST_SUITE_P(Copy, LibraryLookups, ::testing::Values(true, false),
                         [](const auto &param) { return param.param ? "Current" : "Changed"; });

TEST(LibraryLifecycle, CloseWithoutConnectionIsAFailure)
{
    // Expects no connection to be open in the process, which is why the tests above close theirs.
    EXPECT_NE(OVwDone(), 0);
}

} // namespace
