// A value the copy's Info.plist can't carry (a control character the
// settings hold) stops the wrap with a message that names its key.
#include "document/DocumentFixture.h"
#include "document/documentSnapshot.h"
#include "support/GeneratedApp.h"
#include "support/WrapJob.h"

namespace {

class InfoPlistWrap : public DocumentFixture {};

TEST_F(InfoPlistWrap, AValueThePropertyListCantCarryIsNamedWhenTheCopysInfoPlistIsWritten) {
    fixtures::GeneratedAppSpec spec;
    spec.name = QStringLiteral("Tool");
    spec.identifier = QStringLiteral("com.example.controlcharacter");
    const QString app = fixtures::generateApp(temp.filePath(QStringLiteral("apps")), spec).path;
    ASSERT_FALSE(app.isEmpty());
    auto doc = open(app);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->plistValues());
    // U+0001 is a valid character in a QString but is not allowed in XML 1.0, so the value can be
    // held in the settings and fails only when written out.
    doc->plistValues()->value(QStringLiteral("NSHumanReadableCopyright"), fw::Variant(QStringLiteral("Example\x01")));

    const QString destination = temp.filePath(QStringLiteral("Wrapped"));
    // The snapshot is taken after the value was set, so the wrap works with the bad text.
    auto engine = fixtures::wrapEngine(doc->makeSnapshot(), destination);
    QStringList critical;
    // Connected directly, so the lambda runs while the message is being emitted and the list is
    // filled by the time runHere() returns. A queued connection would need an event loop, and none
    // runs before the check.
    QObject::connect(engine.get(), &WrapEngine::message, engine.get(),
                     [&critical](int type, const fw::Variant& value) {
                         if (type == RunContext::kCriticalError)
                             critical << value.toText();
                     },
                     Qt::DirectConnection);
    engine->runHere();
    // Compares the whole message, so the key's name and the character's number both have to be
    // right.
    EXPECT_TRUE(critical.contains(QStringLiteral(
        "Unable to update the plist file. The value of \u201cNSHumanReadableCopyright\u201d holds the character U+0001, "
        "which XML property lists can't carry.")))
        << critical.join(QLatin1Char('\n')).toStdString();
}

} // namespace
