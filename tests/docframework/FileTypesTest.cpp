// The file-type sets and the extension matching they are read with.
#include <gtest/gtest.h>

#include "docframework/FileTypes.h"
#include "docframework/TWDocumentController.h"
#include "docframework/standardConstants.h"

namespace {
void initialiseOnce() {
    // The static local runs the four _Initialize calls once per process, on first use. Each test
    // that needs the sets calls this itself, so it also works when run alone or in another order.
    static bool done = [] {
        supportedImageFiles::_Initialize();
        IconFiles::_Initialize();
        XojoFormats::_Initialize();
        Otherformats::_Initialize();
        return true;
    }();
    (void)done;
}
} // namespace

TEST(FileTypes, ExtensionsMatchIgnoringDotsBlanksAndCase) {
    initialiseOnce();
    const FileTypeRef tiff = FileTypeRegistry::typeNamed(QStringLiteral("image/tiff"));
    ASSERT_TRUE(tiff);
    EXPECT_TRUE(tiff->isFileType(QStringLiteral("TIFF")));
    EXPECT_TRUE(tiff->isFileType(QStringLiteral("jfx")));
    EXPECT_TRUE(Otherformats::DMG()->isFileType(QStringLiteral("udif")));
    EXPECT_TRUE(Otherformats::ApplicationBundles()->isFileType(QStringLiteral(".APP")));
    // Built directly, without the registry. The blank after the semicolon, the leading dots, the
    // padding and the capital E must all be ignored for " Entitlements " to match the second
    // entry.
    FileType plistish{QStringLiteral("x"), QStringLiteral(".plist; .entitlements"), {}, {}};
    EXPECT_TRUE(plistish.isFileType(QStringLiteral(" Entitlements ")));
    FileType archive{QStringLiteral("y"), QStringLiteral("tar.gz"), {}, {}};
    EXPECT_TRUE(archive.isFileType(QStringLiteral("tar.gz")));
    // "dm" is only the start of "dmg", so a prefix or substring match would fail here.
    EXPECT_FALSE(Otherformats::DMG()->isFileType(QStringLiteral("dm")));
}

TEST(FileTypes, SetsHoldTheirTypesAsWrittenAndAccessorsGiveTheSameObject) {
    initialiseOnce();
    // One text has a leading dot and the other has none: the stored string stays as declared, and
    // dots are ignored only when matching.
    EXPECT_EQ(Otherformats::PropertyListFiles()->extensions, QStringLiteral("plist"));
    EXPECT_EQ(supportedImageFiles::Png()->extensions, QStringLiteral(".png"));
    // The trailing blank is part of the four-character code, so trimming it would break this.
    EXPECT_EQ(FileTypeRegistry::typeNamed(QStringLiteral("image/jpeg2000-image"))->macType, QStringLiteral("jp2 "));
    // Compares addresses, not contents: a fresh but equal object per call would fail.
    EXPECT_EQ(Otherformats::DMG().get(), Otherformats::DMG().get());
    EXPECT_EQ(FileTypeRegistry::typesInList(IconFiles::All() + supportedImageFiles::All()).size(), 8);
    EXPECT_EQ(FileTypeRegistry::typesInList(XojoFormats::All()).size(), 2);
    for (const char* hidden : {"image/gif", "Windows icon image", "Zip Files", "Beanie Babies", "Provisioning Profile",
                               "Apple Help Book"})
        EXPECT_TRUE(FileTypeRegistry::typeNamed(QString::fromLatin1(hidden))) << hidden;
    // The trailing semicolon must not add an empty second filter.
    EXPECT_EQ(FileTypeRegistry::dialogFilter(QStringLiteral("Disk Image;")), QStringLiteral("Disk Image (*.dmg *.udif)"));
}

// A final dot gives an empty extension, but a name without dots comes back whole. The slash after
// "Tool.app/" is dropped before the split.
TEST(FileTypes, FileExtensionIsTheLastField) {
    const struct {
        const char* name;
        const char* ext;
    } cases[] = {{"Info.plist", "plist"}, {"Archive.tar.gz", "gz"}, {".DS_Store", "DS_Store"},
                 {"Name.", ""},           {"README", "README"},     {"Tool.app/", "app"}};
    for (const auto& c : cases)
        EXPECT_EQ(TWDocumentController::fileExtension(fw::FileHandle::make(QStringLiteral("/tmp/") + QString::fromUtf8(c.name))),
                  QString::fromUtf8(c.ext))
            << c.name;
}

// Holds only while no translation replaces the default texts.
TEST(StandardCaptions, DefaultTextsWithoutATranslation) {
    EXPECT_EQ(standardConstants::fileSave(), QStringLiteral("Save..."));
    EXPECT_EQ(standardConstants::showInFinder(), QStringLiteral("Show In Finder"));
    EXPECT_EQ(standardConstants::fileDuplicate(), QStringLiteral("Duplicate"));
    EXPECT_EQ(standardConstants::selectFile(), QStringLiteral("Select File..."));
    EXPECT_EQ(standardConstants::cancel(), standardConstants::cancel());
}
