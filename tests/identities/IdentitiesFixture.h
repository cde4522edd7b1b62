#pragma once
// An identity store of test identities for the process (and the tools it
// starts), the program's bundle for its pictures, and the identities
// subsystem registered over it.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "support/Identities.h"

namespace identitiestests {

class IdentitiesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Forgets the catalogue, so the next use reads the store again.
    void rescan();
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::unique_ptr<fixtures::TestIdentities> maker;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
};

#include "support/QtPrinters.h"

} // namespace identitiestests
