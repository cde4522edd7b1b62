// A result carries its value or the one error, and the error's wording puts
// the file's name before the reason, as every reader and writer words it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <memory>
#include <type_traits>

#include "framework/Expected.h"

namespace {

fw::Expected<std::unique_ptr<int>> expectedTestMake(bool good) {
    if (!good)
        return fw::failure(fw::errnoError(QStringLiteral("/tmp/some folder/Info.plist"), QStringLiteral("can't be read"), ENOENT));
    return std::make_unique<int>(7);
}

// A message returned where fw::failure was meant must not compile into a
// result whose first member happens to be a string.
struct ExpectedTestFacts {
    QString name;
    int count = 0;
};
static_assert(!std::is_convertible_v<QString, fw::Expected<ExpectedTestFacts>>);
static_assert(std::is_convertible_v<ExpectedTestFacts, fw::Expected<ExpectedTestFacts>>);
static_assert(std::is_convertible_v<const char*, fw::Expected<QString>>);

fw::Expected<void> expectedTestCheck(bool good) {
    if (!good)
        return fw::failure(fw::ruleError(QStringLiteral("x/Tool"), QStringLiteral("is not a regular file.")));
    return {};
}

TEST(Expected, HoldsAMoveOnlyValueOrTheErrorWithThePathFirst) {
    auto good = expectedTestMake(true);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(**good, 7);
    EXPECT_TRUE(good.message().isEmpty());
    std::unique_ptr<int> taken = std::move(good).value();
    EXPECT_EQ(*taken, 7);

    const auto bad = expectedTestMake(false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ENOENT);
    EXPECT_EQ(bad.message(), QStringLiteral("\u201cInfo.plist\u201d can't be read: No such file or directory"));

    EXPECT_TRUE(expectedTestCheck(true).ok());
    const auto refused = expectedTestCheck(false);
    EXPECT_EQ(refused.error().code, 0);
    EXPECT_EQ(refused.message(), QStringLiteral("\u201cTool\u201d is not a regular file."));
}

} // namespace
