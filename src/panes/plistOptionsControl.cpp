/*
 * Lays out the Info pane's four lists with their button bars and connects them to the settings
 * document. Setters hand each list its data, edits in the key and document type lists are passed
 * on through the pane's changed signal, and the pop-up's action is written straight to the
 * document. Each add button either starts a new row directly or pops up a menu built for that one
 * click, whose chosen action is then turned into a new entry. The key list is the costly one to
 * rebuild, so the pane keeps a snapshot of what it was last built from and skips the rebuild while
 * the snapshot still matches.
 */
#include "panes/plistOptionsControl.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>
#include <initializer_list>

#include "bridge/NSFileManager.h"
#include "bridge/WindowHelpers.h"
#include "controls/NSArrayEditor.h"
#include "controls/NSDictionaryEditor.h"
#include "docframework/DialogService.h"
#include "docframework/standardConstants.h"
#include "document/UTIItem.h"
#include "document/crateloomDocument.h"
#include "document/documentTypeContainer.h"
#include "macos/Foundation.h"
#include "nativeui/NativeControls.h"
#include "panes/InfoListRules.h"
#include "panes/URLAliasesList.h"
#include "panes/UTIEditor.h"
#include "panes/UTIListControl.h"
#include "panes/documentTypeEditor.h"
#include "panes/PaneWidth.h"
#include "panes/plistKeys.h"

namespace {

// Starts from the application's default font and changes just the size, so the family follows the
// system.
QFont smallFont() {
    QFont f;
    f.setPointSizeF(tillerset::smallSystemFontSize());
    return f;
}

QLabel* heading(QWidget* parent, const QString& text, const QRect& at, bool bold) {
    auto* label = new QLabel(text, parent);
    QFont f = smallFont();
    f.setBold(bold);
    label->setFont(f);
    label->setGeometry(at);
    return label;
}

// The document types the application itself declares: its Info.plist's
// "CFBundleDocumentTypes", when that is an array.
NSArrayRef declaredDocumentTypes(const std::shared_ptr<crateloomDocument>& doc) {
    // Each link from document to Info.plist may be absent. Null therefore means either that there
    // is nothing to read or that the entry is not an array, and the callers treat both as
    // "declares no types".
    if (!doc || !doc->applicationBundle || !doc->applicationBundle->infoDictionary)
        return nullptr;
    return infoLists::arrayUnder(*doc->applicationBundle->infoDictionary, QStringLiteral("CFBundleDocumentTypes"));
}

} // namespace

plistOptionsControl::plistOptionsControl(QWidget* parent) : editor::InfoPane(parent) {
    // As tall as its lists; as wide as the editor makes it, 600 at the least.
    setMinimumWidth(600);
    // The children are placed by fixed coordinates and no layout manages them. A section added or
    // made taller means moving everything below it and raising 740 to match.
    setFixedHeight(740);
    resize(600, 740);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFont(smallFont());

    m_mainKeys = new NSDictionaryEditor(this);
    // From x = -1 with a width of 602, the table reaches one pixel past both sides of the 600 wide
    // pane, which puts its side edges out of view. Its bar sits one pixel below it: 10 + 200 =
    // 210, so the bar is at 211. The other three sections follow the same pattern.
    m_mainKeys->setGeometry(-1, 10, 602, 200);
    m_mainKeys->readOnly = false;
    m_mainKeys->hierarchical = false;
    m_mainKeysController = new iconOnlyListController(this);
    m_mainKeysController->move(20, 211);

    m_labels << heading(this, QStringLiteral("Document Types"), QRect(20, 240, 300, 20), true);
    m_documentTypesList = new documentTypeEditor(this);
    m_documentTypesList->setGeometry(-1, 262, 602, 111);
    m_docTypesController = new iconOnlyListController(this);
    m_docTypesController->move(20, 374);

    m_labels << heading(this, QStringLiteral("URL Aliases"), QRect(20, 403, 300, 20), true);
    m_URlAlises = new URLAliasesList(this);
    m_URlAlises->setGeometry(-1, 425, 602, 111);
    m_URlAlises->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_URLController = new iconOnlyListController(this);
    m_URLController->move(20, 537);

    m_labels << heading(this, QStringLiteral("Uniform Type Identifiers"), QRect(20, 566, 300, 20), true);
    m_UTITypes = new UTIListControl(this);
    m_UTITypes->setGeometry(-1, 590, 602, 111);
    m_UTITypes->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_UTIController = new iconOnlyListController(this);
    m_UTIController->move(20, 702);
    QLabel* action = heading(this, QStringLiteral("Action"), QRect(370, 566, 76, 20), false);
    action->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_labels << action;
    m_UTIAction = new QComboBox(this);
    m_UTIAction->setFont(smallFont());
    m_UTIAction->setGeometry(450, 564, 130, 22);
    // The row tag is the value stored.
    Halyard2014::addRow(m_UTIAction, QStringLiteral("Merge"), fw::Variant(int32_t(0)));
    Halyard2014::addRow(m_UTIAction, QStringLiteral("Replace"), fw::Variant(int32_t(1)));
    Halyard2014::addRow(m_UTIAction, QStringLiteral("Disable"), fw::Variant(int32_t(2)));
    // Chosen before the signal is connected below, so setting the initial row stores nothing.
    m_UTIAction->setCurrentIndex(0);
    // Widened, the tables span the pane and the action keeps to the right edge.
    for (QWidget* table : std::initializer_list<QWidget*>{m_mainKeys, m_documentTypesList, m_URlAlises, m_UTITypes})
        panes::followParentWidth(table, panes::WidthRule::Grow);
    panes::followParentWidth(action, panes::WidthRule::MoveRight);
    panes::followParentWidth(m_UTIAction, panes::WidthRule::MoveRight);

    // Any change to the key list's rows (an edit, an added row, a removal)
    // makes the next update rebuild it.
    QAbstractItemModel* keyRows = m_mainKeys->model();
    // Dropping the snapshot is enough to force a rebuild, since mainKeysShown answers false
    // without one. The list's own rebuild changes its rows too and fires this as well, which is
    // why the snapshot is taken after it.
    const auto forget = [this] { m_shownKeys.reset(); };
    connect(keyRows, &QAbstractItemModel::rowsInserted, this, forget);
    connect(keyRows, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(keyRows, &QAbstractItemModel::rowsMoved, this, forget);
    connect(keyRows, &QAbstractItemModel::dataChanged, this, forget);
    connect(keyRows, &QAbstractItemModel::layoutChanged, this, forget);
    connect(keyRows, &QAbstractItemModel::modelReset, this, forget);

    // mainKeys_Open
    m_mainKeys->readableNames = plistKeys::readableNames();
    connect(m_mainKeys, &NSDictionaryEditor::changed, this, &editor::InfoPane::changed);
    connect(m_mainKeys, &NSDictionaryEditor::removeAvailable, m_mainKeysController,
            &iconOnlyListController::setRemoveEnabled);
    connect(m_mainKeysController, &iconOnlyListController::addRow, this, &plistOptionsControl::mainKeysController_addRow);
    connect(m_mainKeysController, &iconOnlyListController::removeSelected, m_mainKeys, &NSDictionaryEditor::removeSelected);

    connect(m_documentTypesList, &documentTypeEditor::docTypeChanged, this, &editor::InfoPane::changed);
    // Adding or removing a type's settings changes which types are left to offer, so the add
    // button is worked out again after every change to the list.
    connect(m_documentTypesList, &documentTypeEditor::docTypeChanged, this, &plistOptionsControl::updateDocTypesAdd);
    connect(m_documentTypesList, &documentTypeEditor::canDelete, m_docTypesController,
            &iconOnlyListController::setRemoveEnabled);
    connect(m_docTypesController, &iconOnlyListController::addRow, this, &plistOptionsControl::docTypesController_addRow);
    connect(m_docTypesController, &iconOnlyListController::removeSelected, m_documentTypesList,
            &documentTypeEditor::removeSelection);

    // The URL and UTI lists have their remove buttons driven from the tree's selection here, while
    // the two lists above report it through signals of their own.
    connect(m_URlAlises, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_URLController->setRemoveEnabled(!m_URlAlises->selectedItems().isEmpty()); });
    connect(m_URLController, &iconOnlyListController::addRow, m_URlAlises, &URLAliasesList::addNewScheme);
    connect(m_URLController, &iconOnlyListController::removeSelected, m_URlAlises, &NSArrayEditor::removeSelected);

    connect(m_UTITypes, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_UTIController->setRemoveEnabled(!m_UTITypes->selectedItems().isEmpty()); });
    connect(m_UTIController, &iconOnlyListController::addRow, this, &plistOptionsControl::UTIController_addRow);
    connect(m_UTIController, &iconOnlyListController::removeSelected, m_UTITypes, &NSArrayEditor::removeSelected);
    // activated is emitted for a choice by the user and not for a row set in code, so showing a
    // document's action does not write it back.
    connect(m_UTIAction, &QComboBox::activated, this, &plistOptionsControl::UTIAction_Change);
}

// The key list is destroyed with this pane's children, after this class's
// part of the object is gone, and resets its model on the way: the
// connections that forget the shown keys must not reach a pane that no
// longer exists.
plistOptionsControl::~plistOptionsControl() {
    // Qt would drop these connections by itself only in the QObject destructor, but QWidget's
    // destructor deletes the children before that. By then m_shownKeys is already destroyed, and
    // the lambda would reset a dead member.
    if (m_mainKeys && m_mainKeys->model())
        m_mainKeys->model()->disconnect(this);
}

// --- Filling -----------------------------------------------------------------------------

void plistOptionsControl::setDocumentTypes(const NSDictionaryRef& docTypes) {
    m_documentTypesList->setDocumentTypes(SettingsView::over<documentTypeContainer>(docTypes));
    // The button depends on which types already have settings, so it is refreshed after the new
    // dictionary is in place.
    updateDocTypesAdd();
}

// The snapshot needs no reset here: updateMainKeys compares its dictionary with the list's current
// one, so a different dictionary is noticed there.
void plistOptionsControl::setMainKeys(const NSDictionaryRef& plistValues) { m_mainKeys->NSDictionaryValue = plistValues; }

void plistOptionsControl::setURLAliasesDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_URlAlises->setDocument(document);
}

void plistOptionsControl::setUTIDocument(const std::shared_ptr<crateloomDocument>& document) {
    m_UTITypes->setDocument(document);
}

void plistOptionsControl::setUTIAction(int tag) {
    // An action the pop-up doesn't know leaves the row shown, and nothing is stored.
    const QSignalBlocker quiet(m_UTIAction);
    // The tag is wrapped as a 32-bit integer, the same type the rows were added with; tag 1
    // selects "Replace". The blocker silences the pop-up until this function returns.
    CoreImageHelpers::selectViaRowTag(m_UTIAction, fw::Variant(int32_t(tag)));
}

// Showing the pane asks for the keys afresh, as the General pane and the
// behaviour flags write some of them; a rebuild of a long list costs more
// than the slide that shows it, so rows still true to the dictionary stay.
void plistOptionsControl::updateMainKeys() {
    // Shown again, the pane may show another state of the application.
    updateDocTypesAdd();
    if (mainKeysShown())
        return;
    m_mainKeys->update();
    // Must follow update: the row changes made by the rebuild clear the snapshot, so one taken
    // earlier would be lost and the next call would rebuild again.
    noteMainKeysShown();
}

// The tests run from cheap to costly: the dictionary reference, its native handle, an open cell
// editor, then the entries one by one. Any doubt gives false, which costs a rebuild but leaves no
// stale rows.
bool plistOptionsControl::mainKeysShown() const {
    if (!m_shownKeys || m_shownKeys->dictionary != m_mainKeys->NSDictionaryValue)
        return false;
    const NSDictionaryRef& dictionary = m_shownKeys->dictionary;
    // Covers two cases. With no dictionary now and none at the last build, the list is still right
    // and the result is true; with a dictionary whose native handle has been replaced, the result
    // is false.
    if (!dictionary || dictionary->Handle != m_shownKeys->handle.get())
        return dictionary == nullptr;
    // An open cell editor is closed by a rebuild.
    for (const QObject* child : m_mainKeys->viewport()->children())
        if (child->isWidgetType() && !static_cast<const QWidget*>(child)->isHidden())
            return false;
    const auto* held = dynamic_cast<const macos::NSDictionary*>(dictionary->Handle);
    if (!held)
        return false;
    const auto& entries = held->entries();
    // Comparing sizes first also keeps the loop below within the bounds of the snapshot's vector.
    if (entries.size() != m_shownKeys->entries.size())
        return false;
    // Entries are compared by position, so order counts: A, B against a snapshot of B, A is a
    // difference. Values are compared by object identity, which spares a deep comparison.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].second.get() != m_shownKeys->entries[i].second.get() ||
            entries[i].first != m_shownKeys->entries[i].first)
            return false;
    return true;
}

void plistOptionsControl::noteMainKeysShown() {
    ShownKeys shown;
    // A null dictionary is recorded too. A snapshot holding null means "built from nothing",
    // whereas no snapshot at all means "unknown, rebuild".
    shown.dictionary = m_mainKeys->NSDictionaryValue;
    if (shown.dictionary) {
        const auto* held = dynamic_cast<const macos::NSDictionary*>(shown.dictionary->Handle);
        if (!held)
            return; // nothing to compare with later: every update rebuilds
        shown.handle = macos::Strong(shown.dictionary->Handle);
        // A copy of the entries, not a reference: an edit to the live dictionary must leave the
        // snapshot as it was, or the comparison would find the dictionary equal to itself.
        shown.entries = held->entries();
    }
    m_shownKeys = std::move(shown);
}

// --- Menus --------------------------------------------------------------------------------

QAction* plistOptionsControl::popUnder(QMenu* menu, QWidget* bar) {
    const QRect frame = Halyard2014::frameOnScreen(bar, true);
    // exec blocks until the menu closes and returns null if it was dismissed. For a bar at left
    // 100, top 300 and height 22 the menu opens at (100, 322), directly below it.
    return menu->exec(QPoint(frame.left(), frame.top() + frame.height()));
}

QMenu* plistOptionsControl::keyMenu() const {
    // The editor's setting asks for raw names and buildMenu for readable ones, hence the negation.
    return plistKeys::buildMenu(!NSDictionaryEditor::useRawNames(), true);
}

void plistOptionsControl::keyMenuChosen(QAction* chosen) {
    // Null is a dismissed menu. Separators and submenu titles are actions as well but stand for no
    // key.
    if (!chosen || chosen->isSeparator() || chosen->menu())
        return;
    // Key actions carry data and "Other" does not. The caption is still checked, so an unrelated
    // action without data adds nothing.
    if (!chosen->data().isValid()) {
        if (chosen->text().compare(plistKeys::kOther(), Qt::CaseInsensitive) == 0)
            m_mainKeys->add(QString(), QStringLiteral("Boolean"), fw::Variant(true), true);
        return;
    }
    const QString key = chosen->data().toString();
    const QString type = plistKeys::keyType(key);
    // A Boolean key starts as true: choosing NSHighResolutionCapable adds it already switched on.
    // LSUIElement and NSPrincipalClass take the other branch, as "Integer" and "String".
    if (type == QLatin1String("Boolean"))
        m_mainKeys->add(key, type, fw::Variant(true), false);
    else
        // An Integer key is stored as 0 by the editor, a text key as an empty text.
        m_mainKeys->add(key, type, fw::Variant(QString()), true);
}

void plistOptionsControl::mainKeysController_addRow() {
    std::unique_ptr<QMenu> menu(keyMenu());
    // The chosen action belongs to the menu, so the menu has to stay alive until keyMenuChosen has
    // returned.
    keyMenuChosen(popUnder(menu.get(), m_mainKeysController));
}

QMenu* plistOptionsControl::docTypeMenu() const {
    const NSArrayRef types = declaredDocumentTypes(clDocument());
    const std::shared_ptr<documentTypeContainer> settings = m_documentTypesList->documentTypes();
    if (!types)
        return nullptr;
    auto menu = std::make_unique<QMenu>();
    // Names already offered in this menu. With "Text", "Text" and "Image" declared and settings
    // present for "Image", the menu holds a single "Text".
    QSet<QString> offered;
    const int64_t n = types->count();
    for (int64_t i = 0; i < n; ++i) {
        const std::optional<QString> name = infoLists::documentTypeName(infoLists::dictionaryAt(*types, i));
        if (!name || name->isEmpty() || offered.contains(*name) || (settings && settings->hasKey(*name)))
            continue;
        offered.insert(*name);
        QAction* item = menu->addAction(infoLists::oneLine(*name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The caption is reduced to one line and has its ampersands doubled, so the exact name
        // travels as data for the look-up in the settings.
        item->setData(*name);
    }
    // An empty menu is deleted here and reported as null, which callers read as "nothing to add".
    return menu->isEmpty() ? nullptr : menu.release();
}

void plistOptionsControl::docTypeMenuChosen(QAction* chosen) {
    if (!chosen || !chosen->data().isValid())
        return;
    const QString name = chosen->data().toString();
    // Checked again at the moment of adding, since the settings may have changed after the menu
    // was built; a name that is already there is ignored.
    if (m_documentTypesList->documentTypes() && !m_documentTypesList->documentTypes()->hasKey(name))
        m_documentTypesList->addDocType(name);
}

void plistOptionsControl::updateDocTypesAdd() {
    // Builds the real menu just to see whether it has an item, then discards it. The button and
    // the menu thus follow one rule and cannot disagree.
    const std::unique_ptr<QMenu> menu(docTypeMenu());
    QToolButton* add = m_docTypesController->addButton();
    add->setEnabled(menu != nullptr);
    // Three cases: no tip when something can be added, one text when types are declared but none
    // is left to offer, another when there are no declarations at all.
    add->setToolTip(menu                                      ? QString()
                    : declaredDocumentTypes(clDocument()) ? QStringLiteral("Every document type of the application has its settings.")
                                                            : QStringLiteral("The application declares no document types."));
}

void plistOptionsControl::docTypesController_addRow() {
    std::unique_ptr<QMenu> menu(docTypeMenu());
    if (!menu)
        return;
    docTypeMenuChosen(popUnder(menu.get(), m_docTypesController));
}

QMenu* plistOptionsControl::UTIAddMenu() {
    // The map is keyed by action address. Entries from an earlier menu must go, because a new
    // action could be allocated at an old address and match the wrong type.
    m_fromApp.clear();
    auto* menu = new QMenu;
    if (const NSArrayRef types = declaredDocumentTypes(clDocument())) {
        // Held apart until it is known to have items, so an empty "From App" submenu is not shown.
        auto fromApp = std::make_unique<QMenu>(QStringLiteral("From App"));
        const int64_t n = types->count();
        for (int64_t i = 0; i < n; ++i) {
            NSDictionaryRef type = infoLists::dictionaryAt(*types, i);
            const std::optional<QString> name = infoLists::documentTypeName(type);
            // A type without a name or without a content type to take has
            // nothing to make a declaration from.
            if (!name || !infoLists::firstContentType(*type))
                continue;
            QAction* item = fromApp->addAction(infoLists::oneLine(*name).replace(QLatin1Char('&'), QStringLiteral("&&")));
            // Unlike docTypeMenu, repeated names are kept: each action maps to its own type
            // dictionary, so two types of the same name remain separate choices.
            m_fromApp.insert(item, type);
        }
        if (!fromApp->isEmpty()) {
            QMenu* sub = fromApp.release();
            // addMenu does not take ownership of an existing menu, so it is parented by hand to be
            // deleted with the outer one. The flags are passed along because setParent without
            // them would clear the pop-up window type.
            sub->setParent(menu, sub->windowFlags());
            menu->addMenu(sub);
        }
    }
    m_selectFile = menu->addAction(standardConstants::selectFile());
    m_other = menu->addAction(plistKeys::kOther());
    return menu;
}

void plistOptionsControl::UTIAddMenuChosen(QAction* chosen) {
    // Has to come before the comparisons below: between uses m_selectFile and m_other are null,
    // and a null choice would equal m_selectFile and open the file dialog.
    if (!chosen)
        return;
    std::shared_ptr<UTIItem> declaration;
    // The file route opens the editor itself once a file has been read, so it does not fall
    // through to the shared call at the end.
    if (chosen == m_selectFile) {
        makeUTIFromFile();
        return;
    }
    if (chosen == m_other) {
        std::shared_ptr<crateloomDocument> doc = m_UTITypes->document();
        // Without a document or an application the identifier is an empty text, and a declaration
        // is still requested.
        const QString identifier = doc && doc->applicationBundle ? doc->applicationBundle->bundleIdentifier() : QString();
        declaration = infoLists::otherDeclaration(identifier);
    } else if (NSDictionaryRef type = m_fromApp.value(chosen)) {
        declaration = infoLists::declarationFromDocumentType(*type);
    }
    // Stays null for an action that matched no branch, and then no editor opens. Otherwise the
    // editor is attached to the list's add button.
    if (declaration)
        m_UTITypes->openEditor(declaration, true, m_UTIController->addButton(), int(Halyard2015::NSPopoverEdge::MinY));
}

void plistOptionsControl::makeUTIFromFile() {
    docframework::OpenDialogRequest request;
    request.multipleSelection = false;
    request.sheetParent = window();
    const QList<fw::FileRef> files = docframework::dialogs().showOpenDialog(request);
    // A cancelled dialog yields no files and ends here without a message.
    if (files.isEmpty() || !files.first())
        return;
    const fw::FileRef file = files.first();
    std::shared_ptr<UTIItem> declaration = UTIItem::createFromFile(file);
    // No declaration could be made from the file: the user is told with the file's name and type
    // identifier, and the list is left alone.
    if (!declaration) {
        docframework::dialogs().showMessageBox(
            infoLists::undeclaredTypeMessage(infoLists::oneLine(file->name()), NSFileManager::UTIIdentifier(file)), window());
        return;
    }
    // Set before the editor opens, so the editor starts with the flag in place.
    declaration->isImportable(true);
    m_UTITypes->openEditor(declaration, true, m_UTIController->addButton(), int(Halyard2015::NSPopoverEdge::MinY));
}

void plistOptionsControl::UTIController_addRow() {
    std::unique_ptr<QMenu> menu(UTIAddMenu());
    UTIAddMenuChosen(popUnder(menu.get(), m_UTIController));
    // The menu is deleted when this function ends, so the addresses kept for its actions are
    // dropped once the choice has been handled.
    m_fromApp.clear();
    m_selectFile = m_other = nullptr;
}

void plistOptionsControl::UTIAction_Change() {
    std::shared_ptr<crateloomDocument> doc = clDocument();
    if (!doc)
        return;
    // Stores the row's tag and not its index, so the rows could be reordered without changing
    // saved values; "Disable" stores 2.
    doc->setUTIAction(int(Halyard2014::rowTag(m_UTIAction, m_UTIAction->currentIndex()).toInt64()));
}
