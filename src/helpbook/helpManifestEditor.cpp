/*
 * Runs the popover in which a document's help book is put together: main page, icon, version and
 * one row per language folder. setDocument loads the document's manifest into the controls, and
 * updateBook copies them back when the popover goes, when the icon changes and before a publish.
 * Between the two, the rows live in bookContentsData, which the list box reads through callbacks.
 * Dropped folders wait in a queue that a short timer empties, while folders from the dialog are
 * added directly. Publishing is left to helpBookPublish, which the editor merely watches, so it
 * may close before the work ends.
 */
#include "helpbook/helpManifestEditor.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>
#include <QPainter>
#include <QProgressBar>
#include <QUrl>

#include <algorithm>

#include "bridge/ApplicationResources.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/MenuItems.h"
#include "bridge/NSLocale.h"
#include "controls/NSArrayEditor.h"
#include "controls/dynamicListBox.h"
#include "controls/fileWell.h"
#include "controls/groupListBox.h"
#include "controls/multiErrorDialog.h"
#include "docframework/DialogService.h"
#include "docframework/standardConstants.h"
#include "document/crateloomDocument.h"
#include "document/helpSettings.h"
#include "framework/Localized.h"
#include "helpbook/HelpFolderScan.h"
#include "helpbook/TagReader.h"
#include "helpbook/helpBookPublish.h"
#include "helpbook/helpWell.h"
#include "helpbook/publishBook.h"
#include "macos/Runtime.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "nativeui/TWScrollView.h"

namespace helpbook {
namespace {
// A static inside a function is built at its first use, so a validator can register itself during
// static initialisation, whatever order the source files are initialised in.
ValidatorMaker& validatorMaker() {
    static ValidatorMaker maker;
    return maker;
}
} // namespace
// A later registration replaces the earlier one. An empty maker counts as none, and the Validate
// button then shows the message of kNotAvailable.
void registerValidator(ValidatorMaker maker) { validatorMaker() = std::move(maker); }
} // namespace helpbook

namespace {

// Width of the language column, counted from the right edge of a row. paintRow draws by it and
// rowClick tests clicks by it, so both must go on using this one value.
constexpr int kLanguageColumn = 150;

// The popover's text is the program's small system font, whatever size the
// program's own font has on this desktop.
QFont smallFont(QFont f) {
    f.setPointSizeF(tillerset::smallSystemFontSize());
    return f;
}

QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(smallFont(label->font()));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

bool isPageName(const QString& name) { return helpbook::isHelpPageName(name); }

// The top-level entries of a folder, sorted; nothing is followed but the
// folder itself.
QStringList topLevelNames(const QString& folder) {
    // Hidden entries are listed too, and QDir::System adds broken links. The result holds bare
    // names, not paths, which is what the page name test and the index page look-up compare with.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A bundle is a folder that holds Contents/Info.plist or that the workspace
// calls a package; "en.lproj" and "Help v1.2" are folders.
bool isBundle(const fw::FileRef& folder) {
    // The file test comes first, so the workspace is asked only about folders without an
    // Info.plist. If that question throws, the folder counts as a plain one and can still be
    // added.
    if (QFileInfo(folder->nativePath() + QStringLiteral("/Contents/Info.plist")).exists())
        return true;
    try {
        return Halyard2015::isPackage(folder);
    } catch (...) {
        return false;
    }
}

} // namespace

QString helpManifestEditor::kNotAvailable() {
    return QStringLiteral("The help book validator is not available in this build.");
}

// Lays the controls out at fixed positions and wires them up; no document is known yet, so the
// callbacks given to the list box must cope with an empty bookContentsData. They capture the
// editor itself, which is the parent of the list box.
helpManifestEditor::helpManifestEditor(QWidget* parent) : NSPopover(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setContentSize(QSize(473, 316));
    setFixedSize(473, 316);

    auto* label2 = smallLabel(QStringLiteral("Main HTML page"), this);
    label2->setGeometry(0, 14, 145, 20);
    bookIndexPage = new QComboBox(this);
    bookIndexPage->setObjectName(QStringLiteral("bookIndexPage"));
    bookIndexPage->setEditable(true);
    bookIndexPage->setGeometry(155, 12, 271, 24);
    auto* label3 = smallLabel(QStringLiteral("Help Icon"), this);
    label3->setGeometry(0, 40, 145, 20);
    iconFileWell = new fileWell(this);
    iconFileWell->setObjectName(QStringLiteral("iconFileWell"));
    iconFileWell->placeHolder = QStringLiteral("Drag a 64 x 64 png file here");
    iconFileWell->setGeometry(155, 38, 271, 26);
    auto* label4 = smallLabel(QStringLiteral("Display Version"), this);
    label4->setGeometry(0, 68, 145, 20);
    bookDisplayVersion = new QLineEdit(this);
    bookDisplayVersion->setObjectName(QStringLiteral("bookDisplayVersion"));
    bookDisplayVersion->setPlaceholderText(QStringLiteral("i.e. 1.0.1"));
    bookDisplayVersion->setGeometry(155, 68, 120, 22);

    bookLanguagesHolder = new TWScrollView(this);
    bookLanguagesHolder->setObjectName(QStringLiteral("bookLanguagesHolder"));
    bookLanguagesHolder->setGeometry(0, 98, 473, 148);
    bookLanguagesHolder->setBackgroundColor(Qt::white);
    bookLanguagesHolder->setAcceptDrops(true);
    // Both the scroll view and the list inside it take drops, since either can lie under the
    // pointer; the one filter serves them both.
    bookLanguagesHolder->installEventFilter(this);
    bookContents = new dynamicListBox(this);
    bookContents->setObjectName(QStringLiteral("bookContents"));
    bookContents->defaultRowHeight = 36;
    bookContents->resize(473, 148);
    bookContents->setAcceptDrops(true);
    bookContents->installEventFilter(this);
    // The list box asks for its row count here and keeps no copy of the rows, so each change to
    // bookContentsData must be followed by an update of the list.
    bookContents->rowCount = [this] { return int(bookContentsData.size()); };
    bookContents->customRowHeight = [](int) { return 0; };
    bookContents->paintRowBackground = [this](QPainter& g, int row, const QRect& r) {
        // Rows count from 0, so the second, fourth and so on are shaded.
        if (row % 2 == 1)
            g.fillRect(r, altRowColor);
        return false;
    };
    bookContents->paintRow = [this](QPainter& g, int row, const QRect& r) { paintRow(g, row, r); };
    bookContents->rowClick = [this](int row, const QRect& r, int x, int y) { return rowClick(row, r, x, y); };
    bookLanguagesHolder->setDocument(bookContents);
    connect(bookContents, &dynamicListBox::selectionChanged, this,
            [this] { languageControl->setRemoveEnabled(bookContents->selCount() > 0); });
    // The remove button only asks the list to delete its selection; the entry leaves
    // bookContentsData here, as the list names each row. An index out of range is ignored.
    connect(bookContents, &dynamicListBox::removeRow, this, [this](int row) {
        if (row >= 0 && row < bookContentsData.size())
            bookContentsData.removeAt(row);
    });
    // The list is kept at least as high as the visible part of the scroll view. Two rows of 36
    // come to 72, about half of the view, yet the empty part below them still belongs to the list
    // and takes drops.
    connect(bookContents, &dynamicListBox::heightChanged, this, [this](int height) {
        bookContents->resize(bookContents->width(),
                             std::max(height, int(bookLanguagesHolder->contentViewBounds().height())));
        bookLanguagesHolder->docSizeChanged(true);
    });
    connect(bookContents, &dynamicListBox::DoubleClick, this, [this](int row, int, int) {
        if (row < 0 || row >= bookContentsData.size())
            return;
        const auto& bookmark = bookContentsData[row].BookDataBookMark;
        // The bookmark is resolved before its error text is read, so the message below tells of
        // this attempt.
        const fw::FileRef folder = bookmark->folderitemValue(0);
        if (folder && folder->exists())
            Halyard2015::showInFinder(folder);
        else
            docframework::dialogs().showMessageBox(
                QStringLiteral("Unable to reveal the folder; error: ") + bookmark->error, this);
    });

    languageControl = new iconOnlyListController(this);
    languageControl->setObjectName(QStringLiteral("languageControl"));
    languageControl->move(4, 252);
    // Nothing is selected at first; selectionChanged turns the button on and off from then on.
    languageControl->setRemoveEnabled(false);
    connect(languageControl, &iconOnlyListController::addRow, this, &helpManifestEditor::languageControl_addRow);
    connect(languageControl, &iconOnlyListController::removeSelected, this,
            &helpManifestEditor::languageControl_removeSelected);

    // Top of the button bar, 39 above the lower edge: 316 - 39 = 277. The controls of the bar are
    // placed relative to it.
    const int barTop = 316 - 39;
    revealInFinder = new QPushButton(this);
    revealInFinder->setObjectName(QStringLiteral("revealInFinder"));
    revealInFinder->setGeometry(8, barTop + 10, 20, 20);
    revealInFinder->setFlat(true);
    revealInFinder->setToolTip(standardConstants::showInFinder());
    if (auto picture = Dotwell::imageNamed(QStringLiteral("NSImageNameRevealFreestandingTemplate"))) {
        Dotwell::setTemplate(*picture, true);
        Dotwell::setIcon(revealInFinder, picture);
    }
    connect(revealInFinder, &QPushButton::clicked, this, &helpManifestEditor::revealInFinder_Action);
    helpButton = new QPushButton(QStringLiteral("?"), this);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    helpButton->setGeometry(34, barTop + 8, 24, 24);
    connect(helpButton, &QPushButton::clicked, this, &helpManifestEditor::helpButton_Action);
    actionButton = new QPushButton(this);
    actionButton->setGeometry(62, barTop + 10, 20, 20);
    actionButton->hide();
    validateButton = new QPushButton(QStringLiteral("Validate HTML"), this);
    validateButton->setObjectName(QStringLiteral("validateButton"));
    validateButton->setGeometry(270, barTop + 7, 110, 26);
    connect(validateButton, &QPushButton::clicked, this, &helpManifestEditor::validateButton_Action);
    publishButton = new QPushButton(QStringLiteral("Publish"), this);
    publishButton->setObjectName(QStringLiteral("publishButton"));
    publishButton->setGeometry(386, barTop + 7, 80, 26);
    connect(publishButton, &QPushButton::clicked, this, &helpManifestEditor::publishButton_Action);
    // Shown while a publish runs: the work has no measure, so the bar is busy.
    publishProgress = new QProgressBar(this);
    publishProgress->setObjectName(QStringLiteral("publishProgress"));
    publishProgress->setGeometry(150, barTop + 12, 110, 16);
    // Equal minimum and maximum make a QProgressBar show a busy indicator instead of a share done.
    publishProgress->setRange(0, 0);
    publishProgress->setTextVisible(false);
    publishProgress->hide();
    for (auto* w : std::initializer_list<QWidget*>{validateButton, publishButton})
        w->setFont(smallFont(w->font()));

    // The short single-shot delay lets the drop event finish before folders are read and a report
    // may open. Folders dropped together are handled in one pass.
    folderScanner.setInterval(15);
    folderScanner.setSingleShot(true);
    connect(&folderScanner, &QTimer::timeout, this, &helpManifestEditor::folderScanner_Action);

    // No file is turned away here, whatever its type or size; the drop goes straight into the
    // manifest through iconChanged.
    connect(iconFileWell, &fileWell::cancelDrop, this, [this](const fw::FileRef& file, bool& cancel) {
        cancel = false;
        iconChanged(file);
    });
    connect(iconFileWell, &fileWell::showActionMenu, this, &helpManifestEditor::iconFileWell_showActionMenu);

    // The Open event.
    altRowColor = palette().color(QPalette::AlternateBase);
    // The list lies on white, so a palette whose alternate colour is white too would make the
    // stripes vanish; a light grey takes its place.
    if (altRowColor == Qt::white)
        altRowColor = QColor(0xF5, 0xF5, 0xF5);
}

// The popover's window goes with its bubble, without a close event of its
// own: the edits are written back as it goes, whichever way it closed. A
// publish in flight goes on without it.
helpManifestEditor::~helpManifestEditor() { writeBack(); }

// The document is loaded before the popover shows, so the controls are filled by the time
// showEvent allows a new write-back.
void helpManifestEditor::showEditor(const std::shared_ptr<crateloomDocument>& document, QWidget* anchor) {
    setDocument(document);
    setBehavior(Halyard2015::NSPopoverBehavior::SemiTransient);
    showPopover(anchor, Halyard2015::NSPopoverEdge::MaxY);
}

void helpManifestEditor::closeEditor() { closePopover(); }

// Fills the language tables first, then the manifest, because the rows that setManifest adds take
// their default language from those tables. A null document is stored and nothing else happens.
void helpManifestEditor::setDocument(const std::shared_ptr<crateloomDocument>& document) {
    mdocument = document;
    if (!document)
        return;
    availableLanguages.clear();
    languageDisplayNames.clear();
    const auto locale = NSLocale::currentLocale();
    const QString current = helpbook::currentHelpLanguage();
    const QString currentName = locale->displayNameForKey(QStringLiteral("kCFLocaleIdentifierKey"), current);
    // Keys are lower-cased here and in each look-up, so "pt-BR" and "pt-br" share one display
    // name.
    languageDisplayNames.insert(current.toLower(), currentName);
    // The current help language must stay first: addHelpFolderToList and languageOfFolder fall
    // back on the first entry when a folder gives no language.
    availableLanguages.append({currentName, current});
    for (const fw::FileRef& folder : document->resourceItemsFromExtensions(QStringLiteral("lproj"))) {
        const QString bare = Halyard2015::nameWithoutExtension(folder);
        if (languageDisplayNames.contains(bare.toLower()))
            continue;
        const QString name = locale->displayNameForKey(QStringLiteral("kCFLocaleIdentifierKey"), bare);
        // The identifier kept here is the folder's full name, such as "fr.lproj", while the
        // current language is kept as a bare tag. languageOfFolder therefore compares with both
        // forms.
        availableLanguages.append({name, folder->name()});
        languageDisplayNames.insert(folder->name().toLower(), name);
    }
    const auto help = document->help();
    // Three cases: a stored manifest is edited; a document with neither manifest nor bookmark gets
    // a new one; a bookmark alone means an attached bundle, which is shown without a manifest and
    // can't be edited.
    if (const auto stored = help ? help->manifest() : nullptr)
        setManifest(stored);
    else if (!help || !help->bookmark())
        setManifest(std::make_shared<helpManifest>());
    else
        setManifest(nullptr);
    updateRevealButton();
    // A publish started by an earlier editor may still be running for this document, so its
    // progress is taken up here.
    watchPublish();
}

// Shows a manifest in the controls. Rows are appended to those already in the list, so it needs a
// list that is still empty.
void helpManifestEditor::setManifest(const std::shared_ptr<helpManifest>& manifest) {
    mmanifest = manifest;
    if (manifest) {
        bookIndexPage->setEditText(manifest->indexPage());
        bookDisplayVersion->setText(manifest->versionString());
        if (const auto icon = manifest->icon())
            iconFileWell->fileValue(false, icon->folderitemValue(0));
        if (const NSArrayRef contents = manifest->helpContents()) {
            for (int64_t i = 0; i < contents->count(); ++i) {
                NSDictionary entry(contents->objectAtIndex(i), true);
                // The keys "folder" and "languageIdentifier" are the ones updateBook writes;
                // changing them on one side alone would lose the rows of stored books.
                addHelpFolderToList(std::make_shared<TWBookmark>(SettingsView::textIn(entry, QStringLiteral("folder"))),
                                    SettingsView::textIn(entry, QStringLiteral("languageIdentifier")));
            }
        }
    }
    // Without a manifest (an attached bundle) there is nowhere to write.
    const bool editable = bool(manifest);
    iconFileWell->setEnabled(editable);
    languageControl->addButton()->setEnabled(editable);
    publishButton->setEnabled(editable && !isPublishing());
    validateButton->setEnabled(editable && !isPublishing());
    bookContents->update();
    // Comes after the rows, since adding them is what collects the page names.
    updatePageNames();
}

// Writes the whole state of the editor into the manifest and the manifest into the document. The
// icon is the exception: iconChanged sets it on the manifest itself. Without a manifest or
// document nothing is written.
void helpManifestEditor::updateBook() {
    if (!mmanifest || !mdocument)
        return;
    // Identifier and title are derived from the document each time, so what the manifest held
    // before is replaced. A UUID of "AB12" gives "AB12.help".
    mmanifest->identifier(mdocument->UUID + QStringLiteral(".help"));
    mmanifest->title(mdocument->cleanAppName());
    mmanifest->indexPage(bookIndexPage->currentText());
    mmanifest->versionString(bookDisplayVersion->text());
    // Stays null when there are no rows, so a book whose last folder was removed stores no
    // contents at all instead of an empty array.
    NSArrayRef contents;
    for (const Row& row : bookContentsData) {
        if (!contents)
            contents = NSArray::make();
        auto entry = NSDictionary::make();
        entry->value(QStringLiteral("folder"), fw::Variant(row.BookDataBookMark->saveData(0)));
        entry->value(QStringLiteral("languageIdentifier"), fw::Variant(row.BookDataLanguage));
        contents->addObject(entry);
    }
    mmanifest->helpContents(contents);
    // A manifest that setDocument made new becomes the document's own here; until then the
    // document knows nothing of it.
    mdocument->help()->manifest(mmanifest);
    mdocument->markAsDirty();
    helpbook::refreshWell(mdocument);
}

// Appends a row for a language folder and collects its page names. A folder that can't be found
// still gets its row, with a caution icon, so the next updateBook doesn't drop it from the book.
void helpManifestEditor::addHelpFolderToList(const std::shared_ptr<TWBookmark>& folder, const QString& languageIdentifier) {
    Row row;
    row.BookDataBookMark = folder;
    // A folder without a language takes the first one offered, which is the current help language.
    row.BookDataLanguage = languageIdentifier.isEmpty() && !availableLanguages.isEmpty() ? availableLanguages.first().second
                                                                                         : languageIdentifier;
    const fw::FileRef item = folder->folderitemValue(0);
    if (item && item->exists()) {
        row.BookDataIcon = Dotwell::iconForFile(item);
        row.bookDataShortPath = Halyard2015::shortpath(item->parent() ? item->parent()->nativePath() : QString());
        // The token must live until the names have been read; it is held to the end of this block.
        const SSBTokenRef token = folder->startAccessing(QStringLiteral("helpManifestEditor.addHelpFolderToList"), 0);
        // Keyed by lower-cased name, so the pop-up lists a page once however many folders hold it.
        // With "Index.html" in one folder and "index.html" in the next, the spelling met first
        // stays.
        for (const QString& name : topLevelNames(item->nativePath()))
            if (isPageName(name) && !htmlFiles.contains(name.toLower()))
                htmlFiles.insert(name.toLower(), name);
        bookContents->invalidateRow(-1);
    } else {
        row.BookDataIcon = Dotwell::imageNamed(QStringLiteral("NSImageNameCaution"));
        // The remembered path tells the user which folder is missing; when the bookmark has none,
        // its error text stands in that place.
        const QString path = folder->path();
        row.bookDataShortPath = path.isEmpty() ? folder->error : Halyard2015::shortpath(path);
    }
    bookContentsData.append(row);
    bookContents->update();
}

QString helpManifestEditor::languageOfFolder(const fw::FileRef& folder) {
    const QString name = folder ? folder->name() : QString();
    // The suffix has 6 characters, so a name of that length is ".lproj" alone and names no
    // language. Such a folder, like one without the suffix, gets the default; value(0) gives an
    // empty string if no language is offered.
    if (!name.endsWith(QStringLiteral(".lproj"), Qt::CaseInsensitive) || name.size() == 6)
        return availableLanguages.value(0).second;
    // A language folder names its language; one the editor offers keeps the offered tag, so its row shows checked.
    const QString bare = name.chopped(6);
    // "FR.lproj" matches an offered "fr.lproj" by its full name, and an offered "fr" by the name
    // without its suffix. The offered spelling is returned in both cases.
    for (const auto& [display, identifier] : availableLanguages)
        if (identifier.compare(name, Qt::CaseInsensitive) == 0 || identifier.compare(bare, Qt::CaseInsensitive) == 0)
            return identifier;
    // A language the editor doesn't offer gets a display name for its row, but isn't added to the
    // menu's choices.
    if (!languageDisplayNames.contains(bare.toLower()))
        if (const auto locale = NSLocale::currentLocale())
            languageDisplayNames.insert(bare.toLower(), locale->displayNameForKey(QStringLiteral("kCFLocaleIdentifierKey"), bare));
    return bare;
}

// Gives the ".lproj" folders directly inside a folder; an empty list tells the caller to take the
// folder itself. A folder that is an ".lproj" always gives an empty list, which keeps
// folderScanner_Action from queueing the same folders again and again.
QList<fw::FileRef> helpManifestEditor::languageFoldersInside(const fw::FileRef& folder) {
    QList<fw::FileRef> inside;
    if (!folder || folder->name().endsWith(QStringLiteral(".lproj"), Qt::CaseInsensitive))
        return inside;
    const QStringList names = topLevelNames(folder->nativePath());
    // A folder with pages of its own is a language folder, whatever else it holds.
    if (std::any_of(names.begin(), names.end(), isPageName))
        return inside;
    for (const QString& name : names) {
        if (!name.endsWith(QStringLiteral(".lproj"), Qt::CaseInsensitive) || name.size() == 6)
            continue;
        const QString path = folder->nativePath() + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // Plain files and links with such a name are left out.
        if (info.isDir() && !info.isSymLink())
            inside.append(fw::FileHandle::make(path));
    }
    return inside;
}

// Adds what the folder dialog returned. The bundle and index page checks of folderScanner_Action
// aren't made on this path.
void helpManifestEditor::addChosenFolder(const fw::FileRef& folder) {
    if (!folder)
        return;
    // The book's own folder stands for the language folders it holds.
    QList<fw::FileRef> folders = languageFoldersInside(folder);
    if (folders.isEmpty())
        folders.append(folder);
    for (const fw::FileRef& f : folders)
        addHelpFolderToList(std::make_shared<TWBookmark>(f, 0), languageOfFolder(f));
}

void helpManifestEditor::updatePageNames() {
    // clear() and addItems() change the text of the editable box, so what the user typed is kept
    // aside and put back, even if no folder holds a page of that name.
    const QString text = bookIndexPage->currentText();
    bookIndexPage->clear();
    QStringList names = htmlFiles.values();
    // QString's order goes by character code, so "Zoo.html" comes before "about.html".
    std::sort(names.begin(), names.end());
    bookIndexPage->addItems(names);
    bookIndexPage->setEditText(text);
}

// Where the book is or would be: with a manifest, the bundle in the document's data folder that a
// publish writes; without one, the attached bundle of the bookmark. The file may not exist yet, so
// callers test for that, and for null.
fw::FileRef helpManifestEditor::HelpBookFile() const {
    if (mmanifest) {
        const fw::FileRef data = mdocument ? mdocument->dataFolder() : nullptr;
        return data ? data->child(mmanifest->bundleName() + QStringLiteral(".help")) : nullptr;
    }
    const auto help = mdocument ? mdocument->help() : nullptr;
    const auto bookmark = help ? help->bookmark() : nullptr;
    return bookmark ? bookmark->folderitemValue(0) : nullptr;
}

void helpManifestEditor::updateRevealButton() {
    const fw::FileRef file = HelpBookFile();
    revealInFinder->setEnabled(file && file->exists());
}

// Only asks the question: true means the user confirmed, and the deletion itself is up to the
// caller.
bool helpManifestEditor::deleteHelpBook() {
    docframework::MessageDialogRequest request;
    request.message = QStringLiteral("Are you sure you wish to delete this help book?");
    request.explanation =
        QStringLiteral("Deleting this help book is not undo able, once it's gone it's gone.The folders that are used to "
                       "make up this help book will not be deleted, only the book and any settings that are specified here.");
    request.actionCaption = QStringLiteral("Delete");
    request.cancelCaption = standardConstants::cancel();
    request.cancelShown = true;
    request.icon = docframework::DialogIcon::Caution;
    return docframework::dialogs().showMessageDialog(request) == docframework::DialogButton::Action;
}

void helpManifestEditor::publishButton_Action() {
    if (!mmanifest || !mdocument || isPublishing())
        return;
    // The publish works from a copy of the manifest, so the edits must be in it before the start.
    updateBook();
    const fw::FileRef data = mdocument->dataFolder();
    if (!data)
        return;
    // HelpBookFile builds the same path; the two must agree, or the reveal button would look for
    // the book in the wrong place.
    const fw::FileRef bundle = data->child(mmanifest->bundleName() + QStringLiteral(".help"));
    // No publish comes back when one is already running or the settings couldn't be copied; the
    // buttons then stay as they are.
    if (helpBookPublish::start(mdocument, mmanifest, bundle))
        watchPublish();
}

// Asks by document instead of keeping a flag, so the answer also holds for a publish another
// editor started. Without a document it is false.
bool helpManifestEditor::isPublishing() const { return helpBookPublish::runningFor(mdocument.get()) != nullptr; }

// The editor shows the document's publish while it runs, whichever editor
// started it; the publish does the document's side itself.
void helpManifestEditor::watchPublish() {
    helpBookPublish* publish = helpBookPublish::runningFor(mdocument.get());
    if (!publish)
        return;
    // The connection is unique because setDocument and the Publish button can both lead here for
    // the same publish; a second one would run publishFinished twice.
    connect(publish, &helpBookPublish::finished, this, &helpManifestEditor::publishFinished, Qt::UniqueConnection);
    showPublishing(true);
}

void helpManifestEditor::showPublishing(bool publishing) {
    publishProgress->setVisible(publishing);
    // The end of a publish alone doesn't enable the buttons: an editor without a manifest keeps
    // them off.
    publishButton->setEnabled(!publishing && mmanifest);
    validateButton->setEnabled(!publishing && mmanifest);
}

// Runs after the document has been updated. A failed publish leaves the popover open with its
// buttons back on; one with errors in an otherwise published book does too, and one without errors
// closes it.
void helpManifestEditor::publishFinished(const helpBookPublish::Result& result, multiErrorDialog* report) {
    showPublishing(false);
    if (report)
        lastReport = report;
    if (!result.ok)
        return;
    // The bundle may exist for the first time now.
    updateRevealButton();
    if (result.errors.isEmpty())
        closeEditor();
}

void helpManifestEditor::revealInFinder_Action() {
    // Looked up again at the click, since the book may have been moved or deleted after the button
    // was last enabled.
    const fw::FileRef file = HelpBookFile();
    if (file && file->exists())
        Halyard2015::showInFinder(file);
}

void helpManifestEditor::validateButton_Action() {
    // The validator gets the rows and the page name as they stand in the editor; nothing is
    // written to the manifest for it.
    QList<std::shared_ptr<TWBookmark>> folders;
    for (const Row& row : bookContentsData)
        folders.append(row.BookDataBookMark);
    if (const auto& maker = helpbook::validatorMaker())
        maker(folders, mdocument ? mdocument->cleanAppName() : QString(), bookIndexPage->currentText());
    else
        docframework::dialogs().showMessageBox(kNotAvailable(), this);
}

void helpManifestEditor::helpButton_Action() {
    Halyard2014::displayAnchor(QStringLiteral("appleHelp"), Halyard2014::helpBookName());
}

void helpManifestEditor::languageControl_addRow() {
    if (!mmanifest)
        return;
    docframework::FolderDialogRequest request;
    request.title = QStringLiteral("Help Book Language Folder");
    request.prompt = QStringLiteral("Choose");
    request.sheetParent = this;
    // Null when the dialog was cancelled.
    const fw::FileRef folder = docframework::dialogs().showFolderDialog(request);
    if (!folder)
        return;
    addChosenFolder(folder);
    updatePageNames();
    bookLanguagesHolder->update();
}

void helpManifestEditor::languageControl_removeSelected() { bookContents->deleteSelected(); }

// Takes the dropped items that are folders and passes over the rest without a message. The timer
// is started once; folders that arrive while it runs join the queue.
void helpManifestEditor::queueDroppedFolders(const QList<fw::FileRef>& folders) {
    if (!mmanifest)
        return;
    for (const fw::FileRef& folder : folders) {
        if (!folder->isFolder())
            continue;
        foldersToScan.append(folder);
        if (!folderScanner.isActive())
            folderScanner.start();
    }
}

void helpManifestEditor::folderScanner_Action() {
    // Refused folders are gathered through the whole pass, so the user gets one report instead of
    // a dialog for each.
    QList<std::pair<QString, fw::FileRef>> refusals;
    while (!foldersToScan.isEmpty()) {
        const fw::FileRef folder = foldersToScan.takeFirst();
        // The position i keeps the order: with B waiting and "en" and "fr" found inside, the queue
        // becomes en, fr, B.
        if (const QList<fw::FileRef> inside = languageFoldersInside(folder); !inside.isEmpty()) {
            // A help book's folder: its language folders are checked in its place, next.
            for (qsizetype i = 0; i < inside.size(); ++i)
                foldersToScan.insert(i, inside[i]);
            continue;
        }
        const QString index = bookIndexPage->currentText();
        const QStringList names = topLevelNames(folder->nativePath());
        // Tested before the page checks, so a bundle is reported as a bundle even when it also
        // lacks the index page.
        if (isBundle(folder)) {
            refusals.append({QStringLiteral("Is not a folder, is actually a bundle"), folder});
            continue;
        }
        if (!index.isEmpty()) {
            // The index page must be a plain name in the folder's root. "pages/index.html" is
            // refused although the file may exist, as the list holds top-level names alone. The
            // comparison minds letter case: "Index.html" doesn't match "index.html".
            const bool oneName = !index.contains(QLatin1Char('/')) && index != QStringLiteral(".") &&
                                 index != QStringLiteral("..");
            if (!oneName || !names.contains(index)) {
                refusals.append({QStringLiteral("Missing index file \"") + index + QLatin1Char('"'), folder});
                continue;
            }
        } else if (std::none_of(names.begin(), names.end(), isPageName)) {
            // With no main page chosen yet, one HTML page in the root is enough to be accepted.
            refusals.append({QStringLiteral("Couldn't find HTML files in the root "), folder});
            continue;
        }
        addHelpFolderToList(std::make_shared<TWBookmark>(folder, 0), languageOfFolder(folder));
    }
    // Done once after the loop, when the accepted folders have added their page names.
    updatePageNames();
    bookLanguagesHolder->update();
    folderScanner.stop();
    if (refusals.isEmpty())
        return;
    // Created without a parent, so the report stays when the popover closes; it deletes itself
    // when it is closed.
    auto* dialog = new multiErrorDialog(QStringLiteral("helpManifestEditor.folderScanner.Action"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(Halyard2015::localizedAppName());
    dialog->setMessage(QStringLiteral("Some items couldn't be added to the help."));
    for (const auto& [message, folder] : refusals) {
        // Folders refused for the same reason share one group, as the message is its heading.
        if (!dialog->hasGroup(message))
            dialog->declareGroup(message, true);
        dialog->addItemToGroup(message, Halyard2015::shortpath(folder->nativePath()), Dotwell::iconForFile(folder),
                               QVariant::fromValue(folder));
    }
    dialog->show();
    lastReport = dialog;
}

void helpManifestEditor::chooseLanguage(int row, const QString& identifier) {
    // The row is checked again because the menu ran an event loop of its own after rowClick made
    // its check, and the rows may have changed meanwhile.
    if (row < 0 || row >= bookContentsData.size())
        return;
    bookContentsData[row].BookDataLanguage = identifier;
    bookContents->update();
}

bool helpManifestEditor::rowClick(int row, const QRect& r, int x, int y) {
    // Only the language column opens the menu. In a list 473 wide, 473 - 150 = 323, so a click at
    // 323 returns false and one at 324 goes on.
    if (x <= bookContents->width() - kLanguageColumn)
        return false;
    if (row < 0 || row >= bookContentsData.size())
        return true;
    QMenu menu(this);
    for (const auto& [name, identifier] : availableLanguages) {
        QAction* action = menu.addAction(name);
        // The identifier travels with the action, so the choice doesn't depend on the display
        // name, which two languages might share.
        action->setData(identifier);
        action->setCheckable(true);
        action->setChecked(identifier.compare(bookContentsData[row].BookDataLanguage, Qt::CaseInsensitive) == 0);
    }
    const QPoint at = bookContents->mapToGlobal(QPoint(bookContents->width() - kLanguageColumn, r.top()));
    // No action comes back when the menu is dismissed, and the row keeps its language.
    if (QAction* chosen = menu.exec(at))
        chooseLanguage(row, chosen->data().toString());
    return true;
}

// Draws one row: icon, folder name and language on the first line, the short path in smaller type
// below. The row is passed in by the list box, so an index beyond the data draws nothing.
void helpManifestEditor::paintRow(QPainter& g, int row, const QRect& r) {
    if (row < 0 || row >= bookContentsData.size())
        return;
    const Row& data = bookContentsData[row];
    const int H = r.height();
    const int T = r.top();
    const int W = r.width();
    const QFont font = smallFont(g.font());
    g.setFont(font);
    QFontMetrics metrics(font);
    // Centres two lines of text in the row: with a height of 36 and lines of 13, (36 - 26) / 2
    // puts the first one 5 below the top.
    int L = int((H - 2 * metrics.height()) / 2.0 + T);
    int X = 6;
    if (data.BookDataIcon) {
        // The icon is 24 high, so in a row of 36 it starts 6 below the top. The text then begins
        // at 34, which is 6 + 24 and a gap of 4.
        Dotwell::drawPicture(g, *data.BookDataIcon, 6, (H - 24) / 2.0 + T, 24, 24, 0, 0, -1, -1);
        X = 34;
    }
    // A bookmark may have no name, for instance when its folder is missing; the last part of its
    // path is shown instead.
    const QString name = data.BookDataBookMark->name().isEmpty()
                             ? QFileInfo(data.BookDataBookMark->path()).fileName()
                             : data.BookDataBookMark->name();
    // drawText takes the baseline, hence the added ascent. The name is cut short before the
    // language column: with a width of 473 and X at 34 it has 473 - 184 = 289.
    g.drawText(X, L + metrics.ascent(), metrics.elidedText(name, Qt::ElideRight, W - (X + kLanguageColumn)));
    // A language without a known display name is shown by its identifier.
    const QString language = languageDisplayNames.value(data.BookDataLanguage.toLower(), data.BookDataLanguage);
    g.drawText(W - kLanguageColumn, L + metrics.ascent(), metrics.elidedText(language, Qt::ElideRight, 135));
    // The pop-up marker.
    const int mx = W - 14;
    const int my = T + H / 2;
    g.save();
    g.setPen(Qt::NoPen);
    g.setBrush(g.pen().color().isValid() ? palette().color(QPalette::Text) : Qt::black);
    g.drawPolygon(QPolygon({QPoint(mx - 4, my - 5), QPoint(mx + 4, my - 5), QPoint(mx, my - 1)}));
    g.drawPolygon(QPolygon({QPoint(mx - 4, my + 1), QPoint(mx + 4, my + 1), QPoint(mx, my + 5)}));
    g.restore();
    // Moves to the second line; with the numbers above, 5 + 13 + 2 = 20.
    L += metrics.height() + 2;
    // The path line, as 9 points are to the row's 11.
    QFont small = font;
    small.setPointSizeF(font.pointSizeF() * 9.0 / 11.0);
    g.setFont(small);
    // A selected row keeps the current pen, while the others get the dimmed text colour for the
    // path.
    if (!bookContents->selected(row))
        g.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    const QFontMetrics smallMetrics(small);
    g.drawText(X, L + smallMetrics.ascent(), smallMetrics.elidedText(data.bookDataShortPath, Qt::ElideRight, W - X));
}

// Sets or, with null, clears the icon. updateBook doesn't touch the icon but stores the manifest
// in the document, so the order matters; it also writes the other fields as they stand at that
// moment.
void helpManifestEditor::iconChanged(const fw::FileRef& file) {
    if (!mmanifest)
        return;
    mmanifest->icon(file ? std::make_shared<TWBookmark>(file, 0) : nullptr);
    updateBook();
}

// Builds the entries apart from the menu; "-" stands for a separator. chooseIconMenuItem
// recognises an entry by its text, so a caption changed here must change there as well.
QStringList helpManifestEditor::iconMenuItems() const {
    QStringList items{QStringLiteral("Choose icon image...")};
    if (iconFileWell->fileValue())
        items << QStringLiteral("-") << standardConstants::showInFinder() << QStringLiteral("-")
              << standardConstants::Remove();
    return items;
}

void helpManifestEditor::iconFileWell_showActionMenu() {
    QMenu menu(this);
    for (const QString& item : iconMenuItems()) {
        if (item == QStringLiteral("-"))
            menu.addSeparator();
        else
            menu.addAction(item);
    }
    // Nothing is chosen when the menu is dismissed.
    if (QAction* chosen = menu.exec(tillerset::menuPosition(iconFileWell)))
        chooseIconMenuItem(chosen->text());
}

void helpManifestEditor::chooseIconMenuItem(const QString& item) {
    if (item == QStringLiteral("Choose icon image...")) {
        docframework::OpenDialogRequest request;
        request.fileTypes = QStringLiteral("supportedImageFiles.Png");
        request.multipleSelection = false;
        request.sheetParent = window();
        const QList<fw::FileRef> files = docframework::dialogs().showOpenDialog(request);
        if (!files.isEmpty())
            iconFileWell->fileValue(true, files.first());
    } else if (item == standardConstants::showInFinder()) {
        if (const fw::FileRef file = iconFileWell->fileValue())
            Halyard2015::showInFinder(file);
    } else if (item == standardConstants::Remove()) {
        // The well is emptied first and the manifest second, by a direct call of iconChanged.
        iconFileWell->fileValue(false, nullptr);
        iconChanged(nullptr);
    }
}

// Takes drag-enter and drop events for the list and the scroll view around it, and leaves
// everything else to the popover.
bool helpManifestEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bookLanguagesHolder || watched == bookContents) {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            // A drag without URLs isn't accepted, but the event still ends here and doesn't reach
            // the watched control.
            if (drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QList<fw::FileRef> folders;
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile())
                    folders.append(fw::FileHandle::make(url.toLocalFile()));
            drop->acceptProposedAction();
            // Only queues the folders, so the drop returns at once and the program the drag came
            // from isn't kept waiting for the scan.
            queueDroppedFolders(folders);
            return true;
        }
    }
    return NSPopover::eventFilter(watched, event);
}

void helpManifestEditor::paintEvent(QPaintEvent* event) {
    NSPopover::paintEvent(event);
    QPainter g(this);
    const QRect holder = bookLanguagesHolder->geometry();
    g.setPen(palette().color(QPalette::Dark));
    // The list spans 98 to 245, as QRect's bottom is the last row inside it, so the lines fall at
    // 97 and 247. The white fill lies behind the scroll view, which is a child and is painted
    // afterwards.
    g.drawLine(0, holder.top() - 1, width(), holder.top() - 1);
    g.drawLine(0, holder.bottom() + 2, width(), holder.bottom() + 2);
    g.fillRect(QRect(0, holder.top(), width(), holder.height()), Qt::white);
}

void helpManifestEditor::writeBack() {
    // Hiding, closing and destruction all come here, and the flag lets the first of them write.
    // Without it, the late destructor of a closed editor could put its old values over those a
    // newer editor has stored meanwhile.
    if (!mWrittenBack && mmanifest && mdocument) {
        mWrittenBack = true;
        updateBook();
    }
}

void helpManifestEditor::closeEvent(QCloseEvent* event) {
    writeBack();
    NSPopover::closeEvent(event);
}

// The bubble goes off the screen when the popover closes, however it closed
// (Escape, a click beside it, its button, the window manager): the edits
// are written then. Waiting for the destructor would be too late, as the
// window's deletion waits for the event loop, and a menu opened by the
// same click (the gear's "Edit Help Book") makes the next editor at once,
// from what the document holds.
void helpManifestEditor::hideEvent(QHideEvent* event) {
    writeBack();
    NSPopover::hideEvent(event);
}

void helpManifestEditor::showEvent(QShowEvent* event) {
    // Once shown again the editor can take new edits, so the next hide must write once more.
    mWrittenBack = false;
    NSPopover::showEvent(event);
}
