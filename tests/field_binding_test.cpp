// Show which words of the value record the query binding writes: the value
// only for the boolean and enumeration type codes, the last word never.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/list_nodes.h"
#include "tests/double/script.h"

namespace {

// The words the binding leaves alone must read back as this pattern, so the test relies on the
// scripted malloc handing out memory filled with 0xA5 bytes.
const int32_t kPoison = static_cast<int32_t>(0xA5A5A5A5u);

struct Case {
    int32_t typeCode;
    bool valueWritten;
};

class FieldBindingFill : public ::testing::TestWithParam<Case> {};

TEST_P(FieldBindingFill, WritesOnlyTheWordsItOwns)
{
    ovwdouble::useScript("");
    FieldBinding binding{};
    fillFieldBinding(&binding, 0xDEADBEEFu, 7, GetParam().typeCode, 1);
    auto calls = ovwdouble::takeLog();
    EXPECT_EQ(calls, std::vector<std::string>{"malloc 16"});
    // Stops the test here on null, because the checks below read through the pointer.
    ASSERT_NE(binding.valueRecord, nullptr);
    EXPECT_EQ(binding.fieldId, 0xDEADBEEFu);
    EXPECT_EQ(binding.valueRecord->word0, 7);
    EXPECT_EQ(binding.valueRecord->typeCode, GetParam().typeCode);
    // The value passed in is 1, so type code 2 must read back 1, while type code 0 must still show
    // the poison.
    EXPECT_EQ(binding.valueRecord->value, GetParam().valueWritten ? 1 : kPoison);
    EXPECT_EQ(binding.valueRecord->word12, kPoison);
}

INSTANTIATE_TEST_SUITE_P(TypeCodes, FieldBindingFill,
                         ::testing::Values(Case{2, true}, Case{4, true}, Case{0, false},
                                           Case{1, false}, Case{3, false}, Case{5, false},
                                           Case{-2, false}),
                         [](const auto &param) {
                             // Test names may hold only letters, digits and underscores, so the
                             // minus sign is spelled out: -2 becomes type_minus_2.
                             int32_t code = param.param.typeCode;
                             return std::string(code < 0 ? "type_minus_" : "type_") +
                                    std::to_string(code < 0 ? -code : code);
                         });

} // namespace
