/*
 * Checks that an SSBToken adds one reference to its URL while it lives and gives it back when
 * destroyed, whatever the order of release and also when an exception unwinds it.
 */
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

#include "macos/NSURL.h"
#include "services/SSBToken.h"

TEST(SSBToken, EachTokenBalancesItsOwnReference) {
    macos::Strong url(macos::NSURL::fileURLWithPath(QStringLiteral("/tmp/some folder")));
    // Counts are compared with this starting value, so references already held before the first
    // token do not matter.
    const uint64_t base = url->retainCount();
    auto first = std::make_unique<SSBToken>(url.get(), QStringLiteral("TWBookmarkWell.bookmark.Set"), true);
    auto second = std::make_unique<SSBToken>(url.get(), QStringLiteral("helpManifest.addFolder"), false);
    EXPECT_EQ(url->retainCount(), base + 2);
    first.reset(); // either order
    EXPECT_EQ(url->retainCount(), base + 1);
    second.reset();
    EXPECT_EQ(url->retainCount(), base);

    // A holder that leaves through an exception still ends its access.
    try {
        const SSBToken token(url.get(), QStringLiteral("x.y"), true);
        EXPECT_EQ(url->retainCount(), base + 1);
        throw std::runtime_error("early exit");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(url->retainCount(), base);
}
