// Show what the object-database library answers to each call, inside one
// process, on a small database made by the loader.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ovw.h"
#include "tests/support/database_run.h"

namespace {

using testsupport::TempDir;

// The loader numbers objects by row, so alpha is 1, beta is 2 and gamma is 3 in the ids expected
// below. The empty IP Status of gamma gives an object that has no status at all.
const char kInventory[] = "Selection Name,isNode,IP Status,isIPRouter\n"
                          "alpha,true,Normal,false\n"
                          "beta,false,Critical,true\n"
                          "gamma,true,,true\n";

class Library : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // OVwDbInit takes no path, so the database has to exist and OBJECTDB_PATH has to name it
        // before the call. The field ids can be asked for only once the connection is open.
        database_ = testsupport::makeDatabase(dir_, kInventory);
        setenv("OBJECTDB_PATH", database_.c_str(), 1);
        ASSERT_EQ(OVwDbInit(), 0);
        node_ = OVwDbFieldNameToFieldId("isNode");
        status_ = OVwDbFieldNameToFieldId("IP Status");
    }
    void TearDown() override
    {
        EXPECT_EQ(OVwDone(), 0);
        unsetenv("OBJECTDB_PATH");
    }

    // Gives the ids by value and sets isNull apart from them, because a null list (the query
    // cannot be answered) and an empty list (nothing matches) both come back as an empty vector.
    std::vector<ObjectId> query(FieldId field, int32_t typeCode, int32_t value, bool &isNull)
    {
        FieldValue record{0, typeCode, value, 0};
        FieldBinding binding{field, &record};
        ObjectIdList *list = OVwDbListObjectsByFieldValue(&binding);
        isNull = list == nullptr;
        if (isNull)
            return {};
        // The ids are copied out before the list goes back to the library, which must accept its
        // own list with 0.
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
    // No object holds 7 in isNode, yet the field and type code fit, so the answer is an empty list
    // and not null.
    EXPECT_EQ(query(node_, 2, 7, isNull), (std::vector<ObjectId>{}));
    EXPECT_FALSE(isNull);
}

TEST_F(Library, GivesNoListForAQueryItCannotAnswer)
{
    bool isNull = false;
    FieldId unknown = OVwDbFieldNameToFieldId("isNothing");
    // One pair has a field name the database lacks; the others give a known field a type code that
    // is not its own. Above, isNode answers to code 2 and IP Status to code 4.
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
    char *name = OVwDbObjectIdToSelectionName(2);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "beta");
    // The name is the caller's to release with free, while the status names below are compared and
    // left alone.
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
    // An empty list on the stack looks well formed, but the library did not hand it out, so it
    // must be turned down.
    ObjectIdList foreign{0, nullptr};
    EXPECT_NE(OVwDbFreeObjectIdList(&foreign), 0);
    EXPECT_NE(OVwDbFreeObjectIdList(nullptr), 0);
}

TEST(LibraryLifecycle, CloseWithoutConnectionIsAFailure)
{
    // This test does not use the fixture, so no OVwDbInit comes before the call.
    EXPECT_NE(OVwDone(), 0);
}

} // namespace
