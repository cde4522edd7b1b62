// What the program knows about itself: data folder, version text, its own
// bundle's Resources, path and help book, and help anchors opened through
// the help manager.
#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "bridge/ApplicationObject.h"
#include "bridge/ApplicationResources.h"
#include "framework/SystemLog.h"
#include "macos/Application.h"
#include "macos/Bundle.h"
#include "support/BundleBuilder.h"

using fixtures::BundleBuilder;

#include "support/QtPrinters.h"
#include "support/XdgFolders.h"

namespace {

// The program's own bundle for the whole run, made before the first test, as
// the Resources folder and the bundle path are kept for the process.
class MainBundleEnvironment : public ::testing::Environment {
public:
    // The XDG folders are redirected before anything asks for the data folder. The app is written
    // first, then the help book inside its Resources, and only then does the path become the main
    // bundle's, so no look-up meets a half-made bundle.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        xdg.use(root.path());
        BundleBuilder app(mainPath());
        app.application(QStringLiteral("com.example.resources"), QStringLiteral("Resources"))
            .string(QStringLiteral("CFBundleHelpBookName"), QStringLiteral("Example Help"))
            .string(QStringLiteral("CFBundleHelpBookFolder"), QStringLiteral("Example.help"))
            .resource(QStringLiteral("XojoVersionDatabase.txt"), "table");
        ASSERT_TRUE(app.write());
        BundleBuilder help(app.resourcesPath() + QStringLiteral("/Example.help"));
        // The title repeats the app's CFBundleHelpBookName, the name the anchor test asks for. The
        // two pages mark their anchors differently, one by a double-quoted name and one by a
        // single-quoted id, so the search is tried on both forms.
        help.string(QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.resources.help"))
            .string(QStringLiteral("HPDBookTitle"), QStringLiteral("Example Help"))
            .string(QStringLiteral("HPDBookAccessPath"), QStringLiteral("start.html"))
            .noExecutable(true)
            .resource(QStringLiteral("en.lproj/start.html"), "<html><body>Start</body></html>")
            .resource(QStringLiteral("en.lproj/pages/sandbox.html"), "<html><a name=\"appSandbox\"></a></html>")
            .resource(QStringLiteral("en.lproj/pages/launcher.html"), "<html><h1 id='openWindow'>Open</h1></html>");
        ASSERT_TRUE(help.write());
        macos::NSBundle::setMainBundlePath(mainPath());
    }
    // Undoes the process-wide settings while the temporary folder still exists; the folder goes
    // when the static root is destroyed at exit.
    void TearDown() override {
        macos::NSBundle::setMainBundlePath(QString());
        xdg.restore();
    }
    static QString mainPath() { return root.filePath(QStringLiteral("Crate.app")); }
    // Static so that tests can build expected paths without the environment object, which
    // GoogleTest owns.
    static QTemporaryDir root;
    testsupport::PrivateXdgFolders xdg;
};
QTemporaryDir MainBundleEnvironment::root;
// The variable only makes the registration run during static initialisation, ahead of the tests.
// It stands below root, as definitions in one file are initialised in order and root has to exist
// first.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new MainBundleEnvironment);

// An application object with a chosen identifier and version and no document window.
class FakeApp : public ApplicationObject {
public:
    FakeApp(QString id, ApplicationVersion v = {}) : m_id(std::move(id)), m_version(std::move(v)) {}
    QString bundleIdentifier() const override { return m_id; }
    ApplicationVersion version() const override { return m_version; }
    QWidget* firstDocWindow(bool) const override { return nullptr; }

private:
    QString m_id;
    ApplicationVersion m_version;
};

// Registers an application object for one test.
struct Registered {
    // The registration is process-wide, so the destructor clears it at the end of the scope, also
    // when a failed ASSERT_ leaves the test early.
    explicit Registered(std::shared_ptr<const ApplicationObject> app) { registerApplicationObject(std::move(app)); }
    ~Registered() { registerApplicationObject(nullptr); }
};

// A given text is shown as it stands with the first number in brackets: "2.1" with 2, 0, 0, 99
// gives "2.1 (2)". Without a text the numbers make it, the last one goes in brackets and a zero
// third number is dropped: 4, 0, 0, 17 gives "4.0 (17)", while 4, 0, 1, 17 gives "4.0.1 (17)".
TEST(ApplicationResources, VersionText) {
    const struct {
        ApplicationVersion v;
        const char* expected;
    } cases[] = {
        {{QStringLiteral("2.1"), 2, 0, 0, 99}, "2.1 (2)"},
        {{QString(), 4, 0, 0, 17}, "4.0 (17)"},
        {{QString(), 4, 0, 1, 17}, "4.0.1 (17)"},
        {{QStringLiteral("3.6.2"), 3, 6, 2, 412}, "3.6.2 (3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Halyard2015::versionString(FakeApp(QStringLiteral("x"), c.v)), QString::fromUtf8(c.expected));
}

// The machine's own architecture, by the Mac's names for it, as the kernel tells it.
TEST(ApplicationResources, ArchitectureIsTheRunningMachines) {
    struct utsname machine {};
    ASSERT_EQ(::uname(&machine), 0);
    const QString kernel = QString::fromLatin1(machine.machine);
    const QHash<QString, QString> macNames{{QStringLiteral("x86_64"), QStringLiteral("x86_64")},
                                           {QStringLiteral("aarch64"), QStringLiteral("arm64")},
                                           {QStringLiteral("arm64"), QStringLiteral("arm64")},
                                           {QStringLiteral("i686"), QStringLiteral("i386")},
                                           {QStringLiteral("i386"), QStringLiteral("i386")}};
    // The kernel's name is also the default of the look-up, so aarch64 is expected as arm64, while
    // a name outside the table, such as riscv64, is expected unchanged.
    EXPECT_EQ(Halyard2015::architecture(App()), macNames.value(kernel, kernel));
}

TEST(ApplicationResources, DataFolderIsNamedByTheBundleIdentifierAndMadeOnRequest) {
    EXPECT_EQ(App().bundleIdentifier(), QStringLiteral("com.example.resources"));
    // The data folder lies below root because the environment's SetUp redirected the XDG folders
    // there.
    const QString expected = MainBundleEnvironment::root.filePath(QStringLiteral("data/com.example.resources"));
    // The environment is the program's: an earlier round of this test made the folder.
    QDir(expected).removeRecursively();
    // With false the folder is only named: the reference is valid and has its path, but nothing
    // may appear on disk. The removal above is what gives the exists() check its meaning.
    const fw::FileRef without = Halyard2015::applicationSupport(false);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->nativePath(), expected);
    EXPECT_FALSE(without->exists());
    const fw::FileRef made = Halyard2015::applicationSupport(true);
    EXPECT_TRUE(made->isFolder());
    EXPECT_EQ(App().dataFolder()->nativePath(), expected);
}

// Used as a path part, ".." would lead out of the data folder and "a/b" to a nested one, so such
// identifiers must give way to the fixed one.
TEST(ApplicationResources, AnIdentifierThatCannotNameAFolderFallsBackToTheProgramsOwn) {
    for (const char* id : {"", "..", "a/b", "/"}) {
        Registered app(std::make_shared<FakeApp>(QString::fromUtf8(id)));
        // Made anew for each identifier, so every fallback has to write its own log entry and
        // can't pass on an earlier one's.
        fw::SystemLogCapture log;
        const fw::FileRef folder = Halyard2015::applicationSupport(true);
        ASSERT_TRUE(folder) << id;
        EXPECT_EQ(folder->nativePath(), MainBundleEnvironment::root.filePath(QStringLiteral("data/com.crateloom.Crateloom")));
        EXPECT_TRUE(folder->isFolder());
        EXPECT_TRUE(log.contains(QStringLiteral("Halyard2015.applicationSupport"))) << id;
    }
}

// An empty folder as main bundle carries no identifier, which leaves the fixed one. The second
// check, with the path put back, shows that the identifier follows the main bundle instead of
// staying at the first answer.
TEST(ApplicationResources, TheDefaultApplicationObjectUsesTheFixedIdentifierWithoutABundle) {
    QTemporaryDir bare;
    macos::NSBundle::setMainBundlePath(bare.path());
    EXPECT_EQ(DefaultApplicationObject().bundleIdentifier(), QStringLiteral("com.crateloom.Crateloom"));
    macos::NSBundle::setMainBundlePath(MainBundleEnvironment::mainPath());
    EXPECT_EQ(DefaultApplicationObject().bundleIdentifier(), QStringLiteral("com.example.resources"));
}

TEST(ApplicationResources, ResourcesFolderIsKeptWhileItExists) {
    const fw::FileRef first = Halyard2014::resources();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->nativePath(), MainBundleEnvironment::mainPath() + QStringLiteral("/Contents/Resources"));
    EXPECT_TRUE(first->child(QStringLiteral("XojoVersionDatabase.txt"))->exists());
    EXPECT_EQ(Halyard2014::resources(), first); // the very same handle
    EXPECT_EQ(Halyard2014::bundlePath(), MainBundleEnvironment::mainPath());
    EXPECT_EQ(macos::NSBundle::mainBundle()->pathForResource(QStringLiteral("XojoVersionDatabase"), QStringLiteral("txt")),
              first->nativePath() + QStringLiteral("/XojoVersionDatabase.txt"));
    // ".." does exist on disk, as the parent of Resources, so a mere test for existence would find
    // it. The look-up has to refuse it and return an empty string.
    EXPECT_EQ(macos::NSBundle::mainBundle()->pathForResource(QStringLiteral(".."), QStringLiteral("")), QString());
}

TEST(ApplicationResources, HelpBookName) {
    EXPECT_EQ(Halyard2014::helpBookName(), QStringLiteral("Example Help"));
    QTemporaryDir dir;
    BundleBuilder plain(dir.filePath(QStringLiteral("Plain.app")));
    // Written before the main bundle is swapped, so a failure here ends the test with the
    // process-wide path unchanged.
    ASSERT_TRUE(plain.application(QStringLiteral("com.example.plain"), QStringLiteral("Plain")).write());
    macos::NSBundle::setMainBundlePath(plain.path());
    EXPECT_EQ(Halyard2014::helpBookName(), QString());
    // Put back for the tests that follow, as the anchors are looked up in the main bundle's help
    // book.
    macos::NSBundle::setMainBundlePath(MainBundleEnvironment::mainPath());
}

TEST(ApplicationResources, AnchorsOpenTheirPageInTheBrowser) {
    std::vector<QUrl> opened;
    // Takes the place of the browser: each page is recorded, and true reports it as opened.
    macos::NSHelpManager::setPageOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const QString pages = MainBundleEnvironment::mainPath() +
                          QStringLiteral("/Contents/Resources/Example.help/Contents/Resources/en.lproj");
    Halyard2014::displayAnchor(QStringLiteral("appSandbox"), Halyard2014::helpBookName());
    Halyard2014::displayAnchor(QStringLiteral("openWindow"), QStringLiteral("Example Help"));
    // An anchor no page holds opens the book's start page; an unknown book opens nothing.
    Halyard2014::displayAnchor(QStringLiteral("appleHelp"), QStringLiteral("Example Help"));
    Halyard2014::displayAnchor(QStringLiteral("appSandbox"), QStringLiteral("Other Book"));
    // Taken out before the checks, because the lambda refers to the local vector and a failed
    // ASSERT_ below would return with the opener still set.
    macos::NSHelpManager::setPageOpener({});

    // Four requests but three pages, as the unknown book adds none. The entries keep the order of
    // the calls: appSandbox, openWindow, then the start page for appleHelp.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].toLocalFile(), pages + QStringLiteral("/pages/sandbox.html"));
    EXPECT_EQ(opened[0].fragment(), QStringLiteral("appSandbox"));
    EXPECT_EQ(opened[1].toLocalFile(), pages + QStringLiteral("/pages/launcher.html"));
    EXPECT_EQ(opened[2].toLocalFile(), pages + QStringLiteral("/start.html"));
    // The start page doesn't hold the anchor asked for, so the address must not carry it.
    EXPECT_TRUE(opened[2].fragment().isEmpty());
}

// Both helpers must hand out the same object, not one each.
TEST(ApplicationResources, SharedApplication) {
    EXPECT_NE(Halyard2015::sharedApplication(), nullptr);
    EXPECT_EQ(Halyard2014::NSApplicationRef(), Halyard2015::sharedApplication());
}

} // namespace
