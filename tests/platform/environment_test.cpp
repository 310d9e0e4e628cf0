/*
 * Checks zqplat's environment calls against the host's own variables: tests plant values with
 * setenv, act through GetEnv, SetEnv or UnsetEnv, and read the outcome back with std::getenv. The
 * environment is shared by the whole process, so TearDown clears the test names after each test.
 * ResetForTests comes before the tests that need the start-up values made afresh, which
 * InitEnvironment or the first look-up then does.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/systemroot.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Every variable a test makes starts with ZQENVTEST so that it can be
// cleared whatever its case.
class EnvironmentTest : public zqtest::SystemRootTest {
protected:
    void TearDown() override {
        // One spelling per letter is enough, since UnsetEnv also removes variants such as
        // ZqEnvTest_A.
        for (const char* name : {"ZQENVTEST_A", "ZQENVTEST_B", "ZQENVTEST_C", "ZQENVTEST_D"}) {
            zqplat::UnsetEnv(name);
        }
    }
    // Reads the host's variable by its exact name, past zqplat's case rule. The marker text keeps
    // a missing variable apart from an empty one.
    static std::string Host(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "<unset>";
    }
};

TEST_F(EnvironmentTest, StartGivesWindowsFormVariables) {
    ::setenv("TMP", "/tmp", 1);  // a host value must not survive
    zqplat::ResetForTests();
    zqplat::InitEnvironment();

    struct Row {
        const char* name;
        const char* value;
    };
    const Row rows[] = {
        {"TEMP", "C:\\Windows\\Temp"},   {"TMP", "C:\\Windows\\Temp"},       {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},       {"ProgramFiles", "C:\\Program Files"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Host(row.name), row.value);
        EXPECT_EQ(zqplat::GetEnv(row.name), std::optional<std::string>(row.value));
    }
}

TEST_F(EnvironmentTest, LookupIsExactFirstThenIgnoringCase) {
    ::unsetenv("TMP");
    zqplat::ResetForTests();
    // Lazily initialised by the first look-up.
    EXPECT_EQ(zqplat::GetEnv("windir"), std::optional<std::string>("C:\\Windows"));
    EXPECT_EQ(zqplat::GetEnv("WINDIR"), std::optional<std::string>("C:\\Windows"));
    EXPECT_EQ(zqplat::GetEnv("tmp"), std::optional<std::string>("C:\\Windows\\Temp"));

    ::setenv("ZQENVTEST_A", "upper", 1);
    ::setenv("zqenvtest_a", "lower", 1);
    EXPECT_EQ(zqplat::GetEnv("ZQENVTEST_A"), std::optional<std::string>("upper"));
    EXPECT_EQ(zqplat::GetEnv("zqenvtest_a"), std::optional<std::string>("lower"));
    // Neither variable has this exact spelling. Which of the two answers is left open; only that
    // one is found counts.
    EXPECT_TRUE(zqplat::GetEnv("ZqEnvTest_A").has_value());

    ::setenv("ZQENVTEST_B", "", 1);
    // An empty value is still a value, so it must not come back as nullopt.
    EXPECT_EQ(zqplat::GetEnv("zqEnvTest_b"), std::optional<std::string>(""));
    EXPECT_EQ(zqplat::GetEnv("ZQENVTEST_NONE"), std::nullopt);
}

TEST_F(EnvironmentTest, SetUpdatesTheVariableOfAnyCase) {
    ::setenv("ZqEnvTest_C", "old", 1);
    ASSERT_EQ(zqplat::SetEnv("ZQENVTEST_C", "new"), 0);
    // The variable keeps the spelling it was made with and takes the new value; no second one
    // appears beside it.
    EXPECT_EQ(Host("ZqEnvTest_C"), "new");
    EXPECT_EQ(Host("ZQENVTEST_C"), "<unset>");

    ASSERT_EQ(zqplat::SetEnv("ZQENVTEST_D", "fresh"), 0);
    EXPECT_EQ(Host("ZQENVTEST_D"), "fresh");
}

TEST_F(EnvironmentTest, UnsetRemovesEveryCase) {
    ::setenv("ZQENVTEST_A", "1", 1);
    ::setenv("ZqEnvTest_A", "2", 1);
    ASSERT_EQ(zqplat::UnsetEnv("zqenvtest_a"), 0);
    EXPECT_EQ(zqplat::GetEnv("ZQENVTEST_A"), std::nullopt);
    EXPECT_EQ(Host("ZqEnvTest_A"), "<unset>");
    EXPECT_EQ(zqplat::UnsetEnv("ZQENVTEST_A"), 0);  // nothing left is no error
}

TEST_F(EnvironmentTest, InvalidNamesAndValuesAreRefused) {
    using namespace std::string_literals;
    EXPECT_EQ(zqplat::SetEnv("", "x"), EINVAL);
    EXPECT_EQ(zqplat::SetEnv("A=B", "x"), EINVAL);
    // The s suffix keeps the zero byte in the string. A plain literal would end there and pass as
    // the valid name ZQENVTEST_A.
    EXPECT_EQ(zqplat::SetEnv("ZQENVTEST_A\0X"s, "x"), EINVAL);
    EXPECT_EQ(zqplat::SetEnv("ZQENVTEST_A", "x\0y"s), EINVAL);
    EXPECT_EQ(Host("ZQENVTEST_A"), "<unset>");
    EXPECT_EQ(zqplat::UnsetEnv(""), EINVAL);
    EXPECT_EQ(zqplat::UnsetEnv("A=B"), EINVAL);
    EXPECT_EQ(zqplat::GetEnv(""), std::nullopt);
    // Must not match the whole NAME=value entry as if it were a name.
    EXPECT_EQ(zqplat::GetEnv("windir=C:\\Windows"), std::nullopt);
}

}  // namespace
