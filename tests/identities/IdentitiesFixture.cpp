/*
 * Gives each test an identity store in its own temporary folder: SetUp puts the maker and the
 * environment on the same two folders before it registers the identity services, and TearDown
 * drops the environment and empties the identity menu's registration.
 */
#include "IdentitiesFixture.h"

#include "document/SigningServices.h"
#include "identities/identityMenu.h"
#include "services/Preferences.h"

namespace identitiestests {

void IdentitiesTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    qputenv("CRATELOOM_MAIN_BUNDLE", CRATELOOM_TEST_BUNDLE);
    maker = std::make_unique<fixtures::TestIdentities>(path("Identities"), path("Trust"));
    environment = std::make_unique<fixtures::IdentityEnvironment>(path("Identities"), path("Trust"));
    Preferences::setBoolforKey(QStringLiteral("identityMenu.showAllCertificates"), false);
    identities::registerIdentityServices();
}

void IdentitiesTest::TearDown() {
    environment.reset();
    identityMenu::registerIdentities({});
}

void IdentitiesTest::rescan() { identities::registerIdentityServices(); }

} // namespace identitiestests
