/*
 * Connects the controls of an editor window's general pane with the window's document. The
 * constructor wires signals, drops and event filters to handlers, which read a control, store its
 * value and mark the document edited. Many of them compare with the stored value first, and others
 * look at the window's updatingInterface flag, so that filling the controls doesn't count as an
 * edit. A new icon takes a longer road: takeImage() renders it, a job builds the icon family,
 * reviewIconFamily() lets the user look at it, and a second job writes the file. A table of
 * replaceable functions can stand in for some steps.
 */
#include "panes/generalPane.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <initializer_list>

#include "bridge/ApplicationResources.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/MakerAddresses.h"
#include "bridge/MenuItems.h"
#include "bridge/VersionNumbers.h"
#include "controls/SmallControls.h"
#include "controls/TWBookmarkWell.h"
#include "nativeui/dropHandler.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/Localized.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/standardConstants.h"
#include "document/SigningServices.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "document/packagingSettings.h"
#include "editor/scriptEditorWindow.h"
#include "framework/SafeFiles.h"
#include "icons/ICNSEditor.h"
#include "icons/iconGen.h"
#include "nativeui/Dotwell.h"
#include "nativeui/ImageWell.h"
#include "nativeui/NativeControls.h"
#include "nativeui/tillerset.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/GeneralPaneServices.h"
#include "panes/GeneralPaneTexts.h"
#include "panes/OptionPopovers.h"
#include "panes/PaneWidth.h"
#include "wraprun/DestinationCheck.h"

namespace panes {

// One table for the whole program, made at the first call and changed through the returned
// reference. An entry may be an empty function, so the code here tests it before calling and has a
// behaviour of its own to fall back on.
GeneralPaneServices& generalPaneServices() {
    static GeneralPaneServices s;
    return s;
}

// Lists the element types whose size the image reaches, in table order from large to small. A
// largest side of 300 gives ic08, ic13, it32, ic12, il32, ic11 and is32; below 16 the list is
// empty. Nothing is picked that would need scaling up.
QStringList iconElementsFor(int largest) {
    static const std::pair<const char*, int> table[] = {{"ic10", 1024}, {"ic09", 512}, {"ic14", 512}, {"ic08", 256},
                                                        {"ic13", 256},  {"it32", 128}, {"ic12", 64},  {"il32", 32},
                                                        {"ic11", 32},   {"is32", 16}};
    QStringList out;
    for (const auto& [type, threshold] : table)
        if (largest >= threshold)
            out << QLatin1String(type);
    return out;
}

// The panel isn't modal: show() returns at once, and the panel deletes itself when closed. All it
// needs from the options is therefore put into its widgets before this function returns.
void showStandardAboutPanel(const AboutPanelOptions& options, QWidget* parent) {
    auto* panel = new QDialog(parent);
    panel->setObjectName(QStringLiteral("aboutPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QString());
    auto* layout = new QVBoxLayout(panel);
    auto* icon = new QLabel(panel);
    icon->setAlignment(Qt::AlignCenter);
    // Scaled to fit 64 by 64 with its proportions kept, so 1024 by 512 becomes 64 by 32. A null
    // image leaves the label empty.
    if (!options.ApplicationIcon.isNull())
        icon->setPixmap(QPixmap::fromImage(options.ApplicationIcon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    layout->addWidget(icon);
    auto line = [&](const QString& text, bool bold) {
        auto* l = new QLabel(text, panel);
        // By default a QLabel guesses from the content whether a text is rich text. Forcing plain
        // text shows a name such as "<b>App</b>" exactly as it is written.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        if (bold) {
            QFont f = l->font();
            f.setBold(true);
            f.setPointSizeF(f.pointSizeF() + 2);
            l->setFont(f);
        }
        layout->addWidget(l);
    };
    line(options.ApplicationName, true);
    // With 1.2 as ApplicationVersion and 45 as Version, this reads "Version 1.2 (45)".
    line(QStringLiteral("Version ") + options.ApplicationVersion + QStringLiteral(" (") + options.Version + QLatin1Char(')'), false);
    if (!options.CreditsHtml.isEmpty()) {
        auto* credits = new QTextBrowser(panel);
        credits->setObjectName(QStringLiteral("credits"));
        // Rich text of the user's own credits; links and pictures are not fetched.
        credits->setOpenLinks(false);
        credits->setHtml(options.CreditsHtml);
        credits->setFixedHeight(100);
        layout->addWidget(credits);
    }
    line(options.Copyright, false);
    panel->resize(300, panel->sizeHint().height());
    panel->show();
}

} // namespace panes

namespace {

constexpr int kOptionIcon = 1024; // the bookmark option that makes an alias file

QString displayName(const fw::FileRef& file) { return file ? file->name() : QString(); }

// The texts as the document keeps them: a missing key reads as empty.
QString textIn(const NSDictionaryRef& d, const QString& key) {
    // A missing dictionary reads as empty as well, which lets the handlers compare texts without
    // further tests.
    return d ? d->lookup(key, fw::Variant(QString())).toText() : QString();
}

} // namespace

DOCFRAMEWORK_CONSTANT(generalPane::, "scriptEditor", kUnableToLinkToTheFile,
                      QStringLiteral("Unable to link to the file "))
DOCFRAMEWORK_CONSTANT(generalPane::, "scriptEditor", kDestinationRefused,
                      QStringLiteral("Crateloom doesn't think it can use the folder "))

generalPane::generalPane(scriptEditorWindow& window) : editor::GeneralPane(&window), m_window(window) {
    // Every connection below names this pane as its context, so Qt drops it when the pane is
    // destroyed and no lambda runs on a pane that is gone.
    scriptEditorWindow* w = &window;
    connect(w->categorySelector(), &QComboBox::currentIndexChanged, this, [this] { categorySelector_Change(); });
    // The box takes typed text too, so picks and text changes both have to be heard. One pick may
    // reach minOS_Change() twice; the second time the value is already stored and nothing happens.
    connect(w->minOS(), &QComboBox::activated, this, [this] { minOS_Change(); });
    connect(w->minOS(), &QComboBox::currentTextChanged, this, [this] { minOS_TextChanged(); });
    connect(w->copyrightField(), &QLineEdit::textChanged, this, [this] { copyrightField_TextChange(); });
    w->copyrightField()->installEventFilter(this);
    connect(w->retinaSupport(), &QCheckBox::toggled, this, [this] { retinaSupport_Action(); });
    // Switching between two radio buttons toggles both, one off and one on. Reacting only to the
    // one going on gives a single call per switch.
    for (int i : {0, 1})
        if (QRadioButton* b = w->resetPermissionsOption(i))
            connect(b, &QRadioButton::toggled, this, [this](bool on) {
                if (on)
                    resetPermissionsOption_Action();
            });
    if (w->codeSignIdentity())
        connect(w->codeSignIdentity(), &IdentityPopup::changed, this, [this] { codeSignIdentity_changed(); });
    connect(w->packing(), &QComboBox::currentIndexChanged, this, [this] { packing_Change(); });
    connect(w->appIcon(), &QCheckBox::toggled, this, [this] { appIcon_Action(); });
    connect(w->containerMigration(), &QCheckBox::toggled, this, [this] { containerMigration_Action(); });
    connect(w->showContainer(), &QPushButton::clicked, this, [this] { showContainer_Action(); });
    connect(w->AboutBoxCredits(), &QTextEdit::textChanged, this, [this] { AboutBoxCredits_TextChange(); });
    connect(w->migrationPathControl(), &iconOnlyListController::addRow, this,
            [this] { m_window.migrationPaths()->addPath(m_window.migrationPathControl()->addButton()); });
    connect(w->migrationPathControl(), &iconOnlyListController::removeSelected, this,
            [this] { m_window.migrationPaths()->removeSelected(); });
    connect(w->migrationPaths(), &QTreeWidget::itemSelectionChanged, this, [this] {
        m_window.migrationPathControl()->setRemoveEnabled(!m_window.migrationPaths()->selectedItems().isEmpty());
    });
    // The buttons share one handler, which asks the window for the button's index again and
    // branches on it.
    for (int i = 0; i <= 5; ++i)
        if (QPushButton* b = w->rightSideOptions(i))
            connect(b, &QPushButton::clicked, this, [this, b] { rightSideOptions_Action(b); });
    w->versionNumberFormat()->installEventFilter(this);
    w->AboutBoxCredits()->installEventFilter(this);
    w->ImageWell1()->installEventFilter(this);
    // The icon well's Open event: icon and picture files, JPEG among them
    // (the contextual menu's panel takes any file, and a photo is the
    // picture users drop most).
    QString iconTypes = IconFiles::All() + supportedImageFiles::All();
    if (const FileTypeRef jpeg = supportedImageFiles::Jpeg())
        iconTypes += jpeg->name;
    w->ImageWell1()->acceptFileDrop(iconTypes);
    w->ImageWell1()->fileDropped = [this](const QMimeData* files) {
        if (!doc())
            return;
        // Keeps what the well shows at this moment. The handler of the timer's action puts it back
        // before setApplicationImage() decides about the file, so a refused file doesn't leave its
        // picture behind.
        m_window.previousIconPreview = m_window.ImageWell1()->image();
        // The well is sent along as a tag, by which the action handler below tells drops on the
        // icon from others.
        m_window.dropTimer()->handleDrop(files, QVariant::fromValue<QObject*>(m_window.ImageWell1()));
    };
    w->getDMGCanvas()->installEventFilter(this);
    connect(w->DMGCanvasHelp(), &QPushButton::clicked, this,
            [] { Halyard2014::displayAnchor(QStringLiteral("DMGCanvasIntegration"), Halyard2014::helpBookName()); });
    // Only reports tagged with the icon well are taken, and of several dropped files only the
    // first is used.
    connect(w->dropTimer(), &dropHandler::action, this, [this](const QList<fw::FileRef>& files, const QVariant& info) {
        if (info.value<QObject*>() != m_window.ImageWell1() || files.isEmpty())
            return;
        if (m_window.previousIconPreview)
            m_window.ImageWell1()->setImage(m_window.previousIconPreview);
        setApplicationImage(files.first());
    });

    // The wells' Open events.
    TWBookmarkWell* tmpl = w->DMGCanvasTemplate();
    tmpl->setSmallSize();
    tmpl->setChooseButtonCaption(QStringLiteral("Choose..."));
    tmpl->setCueText(QStringLiteral("No template selected"));
    if (auto type = Otherformats::DMGCanvasTemplate())
        tmpl->acceptFileDrop(type->name);
    // Panel and drop both lead to DMGCanvasTemplate_take(). A drop counts only if its first item
    // is a local file.
    connect(tmpl, &TWBookmarkWell::runOpenPanel, this, [this] { DMGCanvasTemplate_runOpenPanel(); });
    connect(tmpl, &TWBookmarkWell::DropObject, this, [this](const QMimeData* drag, Qt::DropAction) {
        if (drag && !drag->urls().isEmpty() && drag->urls().first().isLocalFile())
            DMGCanvasTemplate_take(fw::FileHandle::make(drag->urls().first().toLocalFile()));
    });
    connect(tmpl, &TWBookmarkWell::cancelRemove, this, [this](bool& keep) { DMGCanvasTemplate_cancelRemove(keep); });
    TWBookmarkWell* dest = w->wrapToLocation();
    dest->setSmallSize();
    dest->setChooseButtonCaption(QStringLiteral("Other Folder..."));
    dest->setCueText(QStringLiteral("Same as the application"));
    dest->acceptFileDrop(QStringLiteral("????"));
    connect(dest, &TWBookmarkWell::runOpenPanel, this, [this] { wrapToLocation_runOpenPanel(); });
    connect(dest, &TWBookmarkWell::DropObject, this,
            [this](const QMimeData* drag, Qt::DropAction) { wrapToLocation_DropObject(drag); });
    connect(dest, &TWBookmarkWell::cancelRemove, this, [this](bool& keep) { wrapToLocation_cancelRemove(keep); });

    // Kept for eventFilter(), which compares against these pointers instead of asking the window
    // for its controls.
    m_copyright = w->copyrightField();
    m_credits = w->AboutBoxCredits();
    m_formatPopup = w->versionNumberFormat();
    m_iconWell = w->ImageWell1();
    m_dmgLink = w->getDMGCanvas();
    m_symbolsButton = w->rightSideOptions(5);
    if (m_symbolsButton)
        m_symbolsButton->installEventFilter(this);
    followWindowWidth();
    // Fills the pop-up after it has been connected, which is harmless because the filling blocks
    // the box's signals.
    categorySelector_Open();
}

// Widened, the pane's column of fields, wells and lists reaches on to the
// option buttons, which keep to the right edge.
void generalPane::followWindowWidth() {
    scriptEditorWindow* w = &m_window;
    using panes::WidthRule;
    for (QWidget* grows : std::initializer_list<QWidget*>{
             w->categorySelector(), w->copyrightField(), w->versionNumberFormat(), w->retinaSupport(),
             w->AboutBoxCredits(), w->Canvas1(), w->resetPermissionsOption(0), w->resetPermissionsOption(1),
             w->sectionSeperator(0), w->sectionSeperator(2), w->sectionSeperator(3), w->sectionSeperator(4),
             w->helpPath(), w->codeSignIdentity(), w->packing(), w->textLabel(11), w->DMGCanvasOptions(),
             w->wrapToLocation(), w->containerMigrationSettings(), w->migrationPaths()})
        panes::followParentWidth(grows, WidthRule::Grow);
    // These keep their width and move with the right edge, while the controls above use up the
    // width gained.
    for (int i = 0; i <= 5; ++i)
        panes::followParentWidth(w->rightSideOptions(i), WidthRule::MoveRight);
    panes::followParentWidth(w->showContainer(), WidthRule::MoveRight);
}

// May be null, so handlers test the result. They hold it in a local shared pointer, which keeps
// the document alive until they are done, even if the window lets go of it meanwhile.
std::shared_ptr<crateloomDocument> generalPane::doc() const { return m_window.clDocument(); }
void generalPane::markAsDirty() { m_window.markAsDirty(); }

// --- The six basic settings -------------------------------------------------------

void generalPane::categorySelector_Open() {
    QComboBox* box = m_window.categorySelector();
    // Clearing and filling change the current index. Without the blocker,
    // categorySelector_Change() would read the emptied box as a choice of None and remove the
    // stored category.
    const QSignalBlocker quiet(box);
    box->clear();
    QList<std::pair<QString, QString>> rows;
    if (panes::generalPaneServices().categoryRows)
        rows = panes::generalPaneServices().categoryRows();
    // Index 0 must be a row without key, since updateSimpleInterface() selects it for a document
    // without category. A list that is empty, or that starts with a real category, gets such a row
    // put in front.
    if (rows.isEmpty() || !rows.first().second.isEmpty())
        rows.prepend({QStringLiteral("None"), QString()});
    for (const auto& [name, key] : rows) {
        // A separator takes up an index like any other row, so positions in the box match those in
        // the list. A row without key gets an invalid variant, which categorySelector_Change()
        // reads as None.
        if (name == QLatin1String("-"))
            box->insertSeparator(box->count());
        else
            box->addItem(name, key.isEmpty() ? QVariant() : QVariant(key));
    }
    box->setCurrentIndex(0);
}

void generalPane::categorySelector_Change() {
    auto d = doc();
    NSDictionaryRef values = d ? d->plistValues() : nullptr;
    if (!values)
        return;
    const QVariant tag = m_window.categorySelector()->currentData();
    const QString key = QStringLiteral("LSApplicationCategoryType");
    const bool stored = values->hasKey(key);
    // None is stored as the absence of the key, not as an empty text. If the key wasn't there to
    // begin with, the document isn't marked edited.
    if (tag.isNull() || !tag.isValid()) {
        if (!stored)
            return;
        values->remove(key);
    } else {
        // A stored key in other capitals is that row already (the refresh
        // selects it so); it stays as stored until the user picks another.
        if (stored && textIn(values, key).compare(tag.toString(), Qt::CaseInsensitive) == 0)
            return;
        values->value(key, fw::Variant(tag.toString()));
    }
    markAsDirty();
}

void generalPane::minOS_Change() {
    auto d = doc();
    NSDictionaryRef values = d ? d->plistValues() : nullptr;
    if (!values)
        return;
    QString text = m_window.minOS()->currentText();
    // The wording of the "don't change" row is cut out wherever it stands and the rest is trimmed.
    // That row alone thus leaves an empty text, which removes the key further down, while " 11.0 "
    // is stored as "11.0".
    const qsizetype at = text.indexOf(scriptEditor::kdontChange(), 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.remove(at, scriptEditor::kdontChange().size());
    text = text.trimmed();
    const QString key = QStringLiteral("LSMinimumSystemVersion");
    // The same text again is no edit. updateSimpleInterface() and the doubled signals depend on
    // this test to leave the document unmarked.
    if (text.compare(textIn(values, key), Qt::CaseInsensitive) == 0 && (values->hasKey(key) || text.isEmpty()))
        return;
    if (text.isEmpty())
        values->remove(key);
    else
        values->value(key, fw::Variant(text));
    markAsDirty();
}

// Stores first and judges afterwards, so the warning only informs and never blocks a value. Typing
// comes through here at each change: "1" on the way to "12.0" is stored and compared as well.
void generalPane::minOS_TextChanged() {
    minOS_Change();
    const QString text = m_window.minOS()->currentText();
    auto d = doc();
    if (!d || text == scriptEditor::kdontChange()) {
        m_window.MinOSWarning()->hide();
        return;
    }
    const Halyard2014::TWVersionNumber typed = Halyard2014::TWVersionNumberMake(text);
    // If the document's minimum is 11.0, a typed 10.9 compares below zero and the warning shows;
    // 11.0 itself or anything higher hides it.
    m_window.MinOSWarning()->setVisible(Halyard2014::compareWith(typed, d->minimumOSVersion()) < 0);
}

void generalPane::copyrightField_TextChange() {
    // Filling the field from the document raises the same signal as typing. This handler makes no
    // comparison with the stored text, so the flag is all that keeps a fill from counting as an
    // edit.
    if (m_window.updatingInterface)
        return;
    auto d = doc();
    NSDictionaryRef values = d ? d->plistValues() : nullptr;
    if (!values)
        return;
    const QString text = m_window.copyrightField()->text();
    // A text of blanks only counts as none and removes the key. Any other text is stored as typed,
    // including blanks at its ends.
    if (text.trimmed().isEmpty())
        values->remove(QStringLiteral("NSHumanReadableCopyright"));
    else
        values->value(QStringLiteral("NSHumanReadableCopyright"), fw::Variant(text));
    markAsDirty();
}

void generalPane::retinaSupport_Action() {
    auto d = doc();
    NSDictionaryRef values = d ? d->plistValues() : nullptr;
    if (!values)
        return;
    const QString key = QStringLiteral("NSHighResolutionCapable");
    const bool stored = values->lookup(key, fw::Variant(false)).toInt64() != 0;
    const bool checked = m_window.retinaSupport()->isChecked();
    if (stored == checked)
        return;
    // Unticking removes the key instead of storing false. A missing key reads as false both in the
    // comparison above and in updateSimpleInterface(), so the two states stay equal.
    if (checked)
        values->value(key, fw::Variant(true));
    else
        values->remove(key);
    markAsDirty();
}

void generalPane::resetPermissionsOption_Action() {
    auto d = doc();
    if (!d)
        return;
    // Asking the second button is enough, as the two exclude each other. If the window has no such
    // button, the result is false.
    const bool entire = m_window.resetPermissionsOption(1) && m_window.resetPermissionsOption(1)->isChecked();
    if (entire == d->resetPermissions())
        return;
    d->setResetPermissions(entire);
    markAsDirty();
}

void generalPane::codeSignIdentity_changed() {
    IdentityPopup* popup = m_window.codeSignIdentity();
    if (!popup)
        return;
    // The part below that stores needs a document with signing settings, whereas the visibility at
    // the end follows the shown identity even without one.
    const QString shown = popup->signingIdentity();
    auto d = doc();
    if (auto settings = d ? d->codesigning() : nullptr) {
        const QString stored = settings->signingIdentity();
        if (stored.compare(shown, Qt::CaseInsensitive) != 0) {
            // Only the display step replaces a stored name: the user is told
            // which identity stands in for one the keychain lacks.
            if (m_window.updatingInterface && !stored.isEmpty())
                d->addLogMessage(QStringLiteral("The signing identity \"") + stored +
                                 QStringLiteral("\" is not on this system; \"") + shown + QStringLiteral("\" is used."));
            settings->signingIdentity(shown);
            // The two identities belong together: the installer one is worked out from the name
            // just stored. Changing only one would leave the other belonging to the previous
            // choice.
            settings->installerIdentity(identityMenu::installerIdentity(shown));
            d->entitlementsNeedSaving = true;
            markAsDirty();
        }
    }
    // Runs also when nothing new was stored, since the controls depend on the certificate shown.
    // For an App Store certificate the packing pop-up is hidden and label 11 appears; for any
    // other it is the reverse.
    const bool appStore = identityMenu::isAppStoreCert(shown);
    m_window.packing()->setVisible(!appStore);
    if (QLabel* label = m_window.textLabel(11))
        label->setVisible(appStore);
    if (m_window.sandboxSettings1())
        m_window.sandboxSettings1()->updateDisplay(appStore);
}

void generalPane::updateSimpleInterface() {
    auto d = doc();
    NSDictionaryRef values = d ? d->plistValues() : nullptr;
    if (!values)
        return;
    QComboBox* category = m_window.categorySelector();
    const QString storedCategory = textIn(values, QStringLiteral("LSApplicationCategoryType"));
    if (storedCategory.isEmpty()) {
        if (category->currentIndex() != 0)
            category->setCurrentIndex(0);
    } else {
        // Rows without key give an empty text here and can't match, because storedCategory isn't
        // empty. Case is ignored, so a key stored in other capitals still finds its row.
        for (int i = 0; i < category->count(); ++i) {
            if (category->itemData(i).toString().compare(storedCategory, Qt::CaseInsensitive) == 0) {
                if (category->currentIndex() != i)
                    category->setCurrentIndex(i);
                break;
            }
        }
    }
    QComboBox* minOS = m_window.minOS();
    // Without the key the box goes to its first row, which stands for no stored version.
    const QString version = values->hasKey(QStringLiteral("LSMinimumSystemVersion"))
                                ? textIn(values, QStringLiteral("LSMinimumSystemVersion"))
                                : minOS->itemText(0);
    if (minOS->currentText().compare(version, Qt::CaseInsensitive) != 0) {
        // MatchFixedString compares whole texts and ignores case. A version the list doesn't
        // offer, such as one typed by hand, goes into the edit field instead of selecting a row.
        const int row = minOS->findText(version, Qt::MatchFixedString);
        if (row >= 0)
            minOS->setCurrentIndex(row);
        else
            minOS->setEditText(version);
    }
    const QString copyright = textIn(values, QStringLiteral("NSHumanReadableCopyright"));
    if (m_window.copyrightField()->text() != copyright)
        m_window.copyrightField()->setText(copyright);
    const bool retina = values->lookup(QStringLiteral("NSHighResolutionCapable"), fw::Variant(false)).toInt64() != 0;
    if (m_window.retinaSupport()->isChecked() != retina)
        m_window.retinaSupport()->setChecked(retina);
}

// --- Package type, destination, template ---------------------------------------------

void generalPane::packing_Change() {
    auto d = doc();
    auto settings = d ? d->packaging() : nullptr;
    if (!settings)
        return;
    const int row = m_window.packing()->currentIndex();
    // The row number itself is the stored type, so the order of the pop-up's rows must not change.
    // A box without selection reports -1, which is not stored.
    if (row >= 0 && settings->type() != row) {
        settings->type(row);
        markAsDirty();
    }
    // Read back from the settings instead of the row, so the visibility follows what is stored
    // even when no row is selected or nothing changed. Types 4 and 5 are the ones that show the
    // template controls.
    const int64_t type = settings->type();
    const bool show = type == 4 || type == 5;
    m_window.DMGCanvasOptions()->setVisible(show);
    if (QLabel* label = m_window.textLabel(27))
        label->setVisible(show);
    m_window.DMGCanvasHelp()->setVisible(show);
}

void generalPane::DMGCanvasTemplate_runOpenPanel() {
    if (!doc())
        return;
    docframework::OpenDialogRequest request;
    if (auto type = Otherformats::DMGCanvasTemplate())
        request.fileTypes = type->name;
    request.multipleSelection = false;
    request.sheetParent = &m_window;
    const QList<fw::FileRef> chosen = docframework::dialogs().showOpenDialog(request);
    if (!chosen.isEmpty() && chosen.first())
        DMGCanvasTemplate_take(chosen.first());
}

// The open panel and a drop both end here. Well and settings are given the same bookmark, so what
// is shown and what is stored come from one choice. Without settings or file nothing is touched.
void generalPane::DMGCanvasTemplate_take(const fw::FileRef& file) {
    auto d = doc();
    auto settings = d ? d->packaging() : nullptr;
    if (!settings || !file)
        return;
    auto bookmark = std::make_shared<TWBookmark>(file, 0);
    m_window.DMGCanvasTemplate()->setBookmark(bookmark);
    settings->DMGCanvasTemplate(bookmark);
    d->setPackaging(settings);
    markAsDirty();
}

void generalPane::DMGCanvasTemplate_cancelRemove(bool& keep) {
    // The answer goes back to the well through the reference; the stored template is cleared in
    // the same step.
    keep = false;
    auto d = doc();
    if (auto settings = d ? d->packaging() : nullptr) {
        settings->DMGCanvasTemplate(nullptr);
        markAsDirty();
    }
}

void generalPane::wrapToLocation_runOpenPanel() {
    if (!doc())
        return;
    docframework::FolderDialogRequest request;
    // Named after the row it fills, so the chooser says what it is for.
    request.title = QStringLiteral("Destination");
    request.prompt = QStringLiteral("Choose");
    request.sheetParent = &m_window;
    if (fw::FileRef folder = docframework::dialogs().showFolderDialog(request))
        wrapToLocation_check(folder);
}

void generalPane::wrapToLocation_DropObject(const QMimeData* drag) {
    if (!drag || drag->urls().isEmpty() || !drag->urls().first().isLocalFile())
        return;
    const fw::FileRef item = fw::FileHandle::make(drag->urls().first().toLocalFile());
    // A dropped file that isn't a folder is passed over without a message, as a destination has to
    // be a folder.
    if (item->isFolder())
        wrapToLocation_check(item);
}

// Dialog and drop both pass through here, so this pane stores no folder that evaluateDestination()
// has refused. After a refusal the user is told why, and well and document keep their former
// folder.
void generalPane::wrapToLocation_check(const fw::FileRef& folder) {
    auto d = doc();
    if (!d || !folder)
        return;
    if (const fw::Expected<void> checked = destination::evaluateDestination(folder); !checked) {
        docframework::MessageDialogRequest request;
        request.message = kDestinationRefused() + QLatin1Char('"') + displayName(folder) + QStringLiteral("\".");
        request.explanation = QStringLiteral("Error: ") + checked.message();
        request.sheetParent = &m_window;
        docframework::dialogs().showMessageDialog(request);
        return;
    }
    auto bookmark = std::make_shared<TWBookmark>(folder, 0);
    m_window.wrapToLocation()->setBookmark(bookmark);
    d->setCustomWrapToLocation(bookmark);
    markAsDirty();
}

void generalPane::wrapToLocation_cancelRemove(bool& keep) {
    keep = false;
    if (auto d = doc()) {
        // No bookmark stands for the default, which the well's cue text names: "Same as the
        // application".
        d->setCustomWrapToLocation(nullptr);
        markAsDirty();
    }
}

// --- Container migration and credits -----------------------------------------------------

void generalPane::containerMigration_Action() {
    auto d = doc();
    if (d && d->useContainerMigration() != m_window.containerMigration()->isChecked())
        d->setUseContainerMigration(m_window.containerMigration()->isChecked());
}

void generalPane::showContainer_Action() {
    auto d = doc();
    if (!d)
        return;
    const fw::FileRef container = d->applicationContainer();
    // The location can be known while the folder doesn't exist, so the disk is asked before Finder
    // is sent there.
    if (!container || !QFileInfo(container->nativePath()).isDir()) {
        docframework::dialogs().showMessageBox(scriptEditorWindow::kContainerMissing(displayName(d->file())), &m_window);
        return;
    }
    Halyard2015::showInFinder(container);
}

void generalPane::AboutBoxCredits_TextChange() {
    if (m_window.updatingInterface)
        return;
    // Only the user's typing and styling is an edit: the document loads
    // "Credits.rtf" into the area from code, and showing a document marks
    // nothing. The format bar shows only while the user works in the area
    // (also while its colour panel has the focus).
    QTextEdit* area = m_window.AboutBoxCredits();
    if (!area->hasFocus() && !tillerset::inspectorBar(area))
        return;
    if (auto d = doc()) {
        d->creditsChanged = true;
        markAsDirty();
    }
}

// --- The custom icon ------------------------------------------------------------------------

void generalPane::appIcon_Action() {
    auto d = doc();
    if (d && d->iconInBuildOnly() != m_window.appIcon()->isChecked()) {
        d->setIconInBuildOnly(m_window.appIcon()->isChecked());
        markAsDirty();
    }
}

// Reads the icon from disk again each time, which also makes it the way back after a cancelled or
// failed attempt: whatever the well showed meanwhile is replaced by what the document really has.
void generalPane::updateIconPreview() {
    auto d = doc();
    std::optional<DWPicture> picture;
    // The icon file may be no more than the alias made by setApplicationImage(), so it is resolved
    // before opening. A missing or unreadable icon leaves the picture empty, and the "DragDrop"
    // image takes its place.
    if (fw::FileRef icon = d ? d->customIconFile(false) : nullptr; icon && icon->exists())
        picture = Dotwell::open(Halyard2015::resolveAlias(icon));
    if (!picture)
        picture = Dotwell::imageNamed(QStringLiteral("DragDrop"));
    m_window.ImageWell1()->setImage(picture);
}

// The jobs wait for a family still being made or written.
generalPane::~generalPane() = default;

// The new icon is made beside the old one and renamed over it, so a failed
// link or write leaves the icon the document had.
bool generalPane::replaceIconFile(const fw::FileRef& destination, const std::function<bool(const QString&)>& write) {
    // Works on its arguments alone, because it also runs inside the writing job, away from the
    // main thread.
    const QString target = destination->nativePath();
    // Lies in the same folder as the target, so the rename stays within one file system.
    // "Icon.icns" is written as "Icon.icns.new" first.
    const QString temporary = target + QStringLiteral(".new");
    // Clears what an interrupted run may have left. QFile::copy(), one of the writers used here,
    // refuses to overwrite an existing file.
    QFile::remove(temporary);
    if (!write(temporary)) {
        QFile::remove(temporary);
        return false;
    }
    // std::rename() replaces an existing target in one step on this platform, whereas
    // QFile::rename() would fail because the target exists.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

// An .icns file is normally only linked, by an alias written in the icon's place. With the Option
// key down it is copied instead and then goes on to takeImage(), like a picture of any other kind.
void generalPane::setApplicationImage(const fw::FileRef& file) {
    auto d = doc();
    // One family at a time: the one being made would replace this icon.
    if (!d || !file || m_familyMaking.running() || m_iconWriting.running())
        return;
    if (file->name().endsWith(QLatin1String(".icns"), Qt::CaseInsensitive)) {
        const fw::FileRef dest = d->customIconFile(true);
        if (!dest)
            return;
        if (!docframework::dialogs().optionKeyDown()) {
            TWBookmark bookmark(file, kOptionIcon);
            // A file gone since it was dropped or chosen gives no bookmark
            // data: that is a failed link, and the old icon stays.
            const bool linked = bookmark.bookmarkData && replaceIconFile(dest, [&](const QString& temporary) {
                return bookmark.writeBookmarkData(fw::FileHandle::make(temporary));
            });
            if (!linked)
                docframework::dialogs().showMessageBox(kUnableToLinkToTheFile() + QLatin1Char('"') + displayName(file) +
                                                           QStringLiteral("\".\n\n") + bookmark.error,
                                                       &m_window);
            // Needed in both cases: it shows the newly linked icon, or the old one after a failed
            // link.
            updateIconPreview();
            return;
        }
        replaceIconFile(dest, [&](const QString& temporary) { return QFile::copy(file->nativePath(), temporary); });
    }
    takeImage(file);
}

// Runs on the main thread up to the start of the job and returns before the icon exists;
// reviewIconFamily() goes on when the family is ready. Each way out before that leaves the icon
// file as it was.
void generalPane::takeImage(const fw::FileRef& file) {
    auto d = doc();
    const QString message = scriptEditorTexts::kUnableToCreateAnIconFromTheFileInfiledisplayname().replace(
        QLatin1String("<fileName>"), displayName(file));
    const std::optional<DWPicture> picture = Dotwell::open(file);
    // A picture that opens but holds no representation has nothing to draw, so it is treated like
    // one that can't be opened.
    if (!picture || picture->representations.empty()) {
        QString kind = Halyard2015::UTIDescription(file);
        m_window.displayPrettyError(message,
                                    Halyard2015::localizedAppName() + QStringLiteral(" can't open the ") + kind +
                                        QStringLiteral(" \"") + displayName(file) + QStringLiteral("\"."),
                                    1);
        updateIconPreview();
        return;
    }
    const QSize size = Dotwell::maximumPixelSize(*picture);
    // One side of 1024 is enough: 1024 x 300 passes without a question, while 800 x 600 brings up
    // the warning.
    if (size.width() < 1024 && size.height() < 1024) {
        // After a drop from another application that one is still in front, and the question would
        // be easy to miss.
        if (auto* app = TWDocBasedApplication::instance())
            app->activateInFront(true);
        docframework::MessageDialogRequest request;
        request.message = scriptEditorTexts::kThisImageIsntSutibleForTheMacAppStore().replace(QLatin1String("<fileName>"),
                                                                                           displayName(file));
        request.explanation = scriptEditorTexts::kimageTooSmall().replace(
            QLatin1String("<imageSize>"), QString::number(size.width()) + QStringLiteral(" x ") + QString::number(size.height()));
        request.icon = docframework::DialogIcon::Note;
        request.actionCaption = scriptEditorTexts::kIgnore();
        request.cancelCaption = standardConstants::cancel();
        request.cancelShown = true;
        request.sheetParent = &m_window;
        // Anything but Ignore ends here. Nothing has been written yet, so there is only the
        // preview to refresh.
        if (docframework::dialogs().showMessageDialog(request) != docframework::DialogButton::Action) {
            updateIconPreview();
            return;
        }
    }
    // The family's largest element is 1024 pixels: a larger image is drawn
    // at that size, which keeps a huge picture from taking gigabytes here.
    const int largest = std::max(size.width(), size.height());
    QSize render = size;
    // A picture of 4096 x 2048 is drawn at 1024 x 512. The variable largest stays 4096, so the
    // choice of elements still follows the size of the original.
    if (largest > 1024)
        render = size.scaled(1024, 1024, Qt::KeepAspectRatio);
    // Scaling a very flat picture can round a side down to 0, as 5000 x 2 does. An image with a
    // side of 0 is null and can't be painted on, so each side gets at least one pixel.
    QImage image(render.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has a block of its own so that it has finished with the image before the job
        // below takes its copy.
        QPainter p(&image);
        Dotwell::drawPicture(p, *picture, 0, 0, render.width(), render.height(), 0, 0, -1, -1);
    }
    // The thread scales the elements in the same order as ever, so the
    // family and its file are the same; nothing else touches them meanwhile.
    m_familyMaking.start(this, [family = std::make_shared<iconGen>(), image, types = panes::iconElementsFor(largest)] {
        // A worker thread has no autorelease pool by itself. This one frees the Cocoa objects made
        // along the way when the job ends.
        macos::AutoreleasePool pool;
        for (const QString& type : types)
            family->setPicture(type, image);
        return family;
    }, [this](std::shared_ptr<iconGen> family) { reviewIconFamily(std::move(family)); });
    // The well shows the picture being made into the icon, and that it is busy.
    m_window.ImageWell1()->setImage(picture);
    // The well stays disabled until reviewIconFamily() or iconWritten() ends the busy state. Every
    // new way out of those two has to do the same, or the well would never accept a picture again.
    iconWellBusy(true);
}

void generalPane::reviewIconFamily(const std::shared_ptr<iconGen>& family) {
    // Asked again because the document may have gone while the family was being made. Then only
    // the busy state is left to clear.
    auto d = doc();
    if (!d) {
        iconWellBusy(false);
        return;
    }
    if (auto* app = TWDocBasedApplication::instance())
        app->activateInFront(true);
    std::shared_ptr<iconGen> reviewed;
    // A registered function takes the place of the icon editor. Both return the family to write,
    // or null when there is none to write.
    if (panes::generalPaneServices().reviewIcon) {
        reviewed = panes::generalPaneServices().reviewIcon(family, &m_window);
    } else {
        ICNSEditor editor(&m_window);
        reviewed = editor.edit(family, &m_window);
    }
    if (!reviewed) {
        iconWellBusy(false);
        markAsDirty();
        updateIconPreview();
        return;
    }
    const fw::FileRef dest = d->customIconFile(true);
    if (!dest) {
        // Takes the failure path directly, which ends the busy state and reports the error; the
        // null destination adds an empty path to the message.
        iconWritten(false, dest);
        return;
    }
    // Encoding the elements as PNG takes a while too: the file is written on
    // a thread of its own, the family no longer changed by anyone.
    m_iconWriting.start(this, [reviewed, dest] {
        // This job runs on a thread as well and needs its own pool for the same reason as the
        // first.
        macos::AutoreleasePool pool;
        return replaceIconFile(dest, [&](const QString& temporary) {
            return reviewed->writeAsICNS(fw::FileHandle::make(temporary));
        });
    }, [this, dest](bool written) { iconWritten(written, dest); });
}

void generalPane::iconWritten(bool written, const fw::FileRef& dest) {
    // Comes before the error panel, so the well is usable again however the write ended.
    iconWellBusy(false);
    if (!written)
        m_window.displayPrettyError(scriptEditorTexts::kUnableToCreateTheIcnsFile(),
                                    Halyard2015::localizedAppName() + scriptEditorTexts::kWasUnableToCreateTheIconFileAt() +
                                        (dest ? dest->nativePath() : QString()),
                                    1);
    else
        markAsDirty();
    // The well still shows the picture that was being made into the icon. Reading the file again
    // shows the written icon, or brings back the former one after a failure.
    updateIconPreview();
}

void generalPane::iconWellBusy(bool busy) {
    if (!m_iconWell)
        return;
    m_iconWell->setEnabled(!busy);
    if (busy)
        m_iconWell->setCursor(Qt::BusyCursor);
    else
        m_iconWell->unsetCursor();
}

QMenu* generalPane::buildIconMenu() {
    // The window is the parent, but the caller is expected to delete the menu after use, as
    // eventFilter() does; otherwise menus would pile up until the window goes.
    auto* menu = new QMenu(&m_window);
    menu->addAction(scriptEditorTexts::kChooseAImageFile());
    auto d = doc();
    const fw::FileRef icon = d ? d->customIconFile(false) : nullptr;
    // Without an icon file, choosing one is all there is to do. The items carry no identifiers:
    // iconMenuAction() goes by their captions, so a caption changed here must change there too.
    // That holds above all for the export item, whose text is written out in both places.
    if (icon && icon->exists()) {
        menu->addSeparator();
        menu->addAction(standardConstants::showInFinder());
        menu->addSeparator();
        menu->addAction(QStringLiteral("Export as ICNS file..."));
        QAction* dock = menu->addAction(standardConstants::previewIconOnDock());
        dock->setCheckable(true);
        dock->setChecked(m_window.hasSetDockIcon);
        menu->addSeparator();
        menu->addAction(scriptEditorTexts::kDeleteIcon());
    }
    return menu;
}

void generalPane::iconMenuAction(const QString& chosen) {
    auto d = doc();
    if (!d)
        return;
    const fw::FileRef icon = d->customIconFile(false);
    // Choosing is tested first because it is the one command that works without an icon. For the
    // others the next branch gives up when there is none.
    if (chosen.compare(scriptEditorTexts::kChooseAImageFile(), Qt::CaseInsensitive) == 0) {
        docframework::OpenDialogRequest request;
        request.multipleSelection = false;
        request.sheetParent = &m_window;
        const QList<fw::FileRef> files = docframework::dialogs().showOpenDialog(request);
        if (!files.isEmpty() && files.first())
            setApplicationImage(files.first());
    } else if (!icon) {
        return;
    } else if (chosen.compare(standardConstants::showInFinder(), Qt::CaseInsensitive) == 0) {
        Halyard2015::showInFinder(icon);
    } else if (chosen.compare(scriptEditorTexts::kDeleteIcon(), Qt::CaseInsensitive) == 0) {
        Halyard2015::moveToTrash(icon);
        updateIconPreview();
        markAsDirty();
    } else if (chosen.compare(QLatin1String("Export as ICNS file..."), Qt::CaseInsensitive) == 0) {
        docframework::SaveDialogRequest request;
        request.suggestedFileName = icon->name();
        if (auto type = IconFiles::ICNS())
            request.fileTypes = type->name;
        request.sheetParent = &m_window;
        const fw::FileRef target = docframework::dialogs().showSaveDialog(request);
        if (!target)
            return;
        // The panel has asked about replacing; the copy replaces atomically.
        const fw::FileRef source = Halyard2015::resolveAlias(icon);
        // Reads through the resolved alias, so the export holds the picture data and not a link to
        // it. The read has an upper size limit; a larger file is reported as an error.
        const fw::CheckedRead read = fw::readRegularFile(source->nativePath(), Dotwell::kMaximumPictureFileSize);
        // One variable serves both steps: the write is tried only after a good read, and the
        // message shown belongs to whichever step failed.
        std::optional<fw::FileError> error = read.error;
        if (!error)
            error = fw::saveAtomically(target->nativePath(), read.data);
        if (error)
            m_window.displayPrettyError(QStringLiteral("Unable to export the icon."), error->message, 1);
        else
            Halyard2015::showInFinder(target);
    } else if (chosen.compare(standardConstants::previewIconOnDock(), Qt::CaseInsensitive) == 0) {
        const std::optional<DWPicture>& picture = m_window.ImageWell1()->image();
        // The command is a switch: chosen once it puts the well's picture on the Dock, chosen
        // again it takes it back. The flag lives in the window, where buildIconMenu() reads it for
        // the tick. With no picture and no preview set, nothing happens.
        if (!m_window.hasSetDockIcon && picture) {
            Dotwell::setDockIcon(picture);
            m_window.hasSetDockIcon = true;
        } else if (m_window.hasSetDockIcon) {
            Dotwell::setDockIcon(std::nullopt);
            m_window.hasSetDockIcon = false;
        }
    }
}

// --- Option buttons --------------------------------------------------------------------------

void generalPane::showAboutPreview() {
    auto d = doc();
    if (!d)
        return;
    panes::AboutPanelOptions options;
    options.ApplicationName = displayName(d->file());
    // Takes the field's present text and runs it through the document's variable replacement, as
    // it may hold a placeholder such as "${year}", which the symbols menu offers.
    options.Copyright = crateloomDocument::replaceDynamicPlistVariables(m_window.copyrightField()->text());
    // toHtml() returns markup even for an empty area, so the plain text decides. An empty
    // CreditsHtml makes the standard panel leave its credits box out.
    if (!m_window.AboutBoxCredits()->toPlainText().isEmpty())
        options.CreditsHtml = m_window.AboutBoxCredits()->document()->toHtml();
    // Elements of an icon family decode when first used, and one may turn
    // out damaged: the icon is the last one whose pixels are there.
    const auto lastWithPixels = [](const std::optional<DWPicture>& picture) {
        // Goes through the representations from the back, skipping those without pixels. With no
        // picture, or none that decodes, the result is a null image.
        if (picture)
            for (auto it = picture->representations.rbegin(); it != picture->representations.rend(); ++it)
                if (const QImage& pixels = it->image(); !pixels.isNull())
                    return pixels;
        return QImage();
    };
    options.ApplicationIcon = lastWithPixels(m_window.ImageWell1()->image());
    // If the well gives no pixels at all, the application file's own icon is used.
    if (options.ApplicationIcon.isNull())
        options.ApplicationIcon = lastWithPixels(Dotwell::iconForFile(d->file()));
    const auto [shortVersion, bundleVersion] = d->versionNumberProcess();
    options.ApplicationVersion = shortVersion;
    options.Version = bundleVersion;
    if (panes::generalPaneServices().showAboutPanel)
        panes::generalPaneServices().showAboutPanel(options, &m_window);
    else
        panes::showStandardAboutPanel(options, &m_window);
}

void generalPane::rightSideOptions_Action(QPushButton* button) {
    // The index decides the command, so the order of the window's buttons must match the cases
    // below. A button outside that range does nothing.
    const int index = m_window.indexOfRightSideOptions(button);
    switch (index) {
    case 0:
        if (editor::BehaviourFlagsPopover* flags = editor::behaviourFlagsPopover())
            flags->showoptions(&m_window);
        break;
    case 1:
        showAboutPreview();
        break;
    case 2:
        codeSigningOptionsWindow::shared()->showWithDocument(doc(), button);
        break;
    case 3:
        packagingOptionsEditor::shared()->showWithDocument(doc(), button);
        break;
    case 4:
        if (editor::HelpWell* well = m_window.helpPath())
            well->showActionMenu();
        break;
    case 5: {
        QMenu menu(&m_window);
        // The text of an action is exactly what gets inserted, so an entry can't show one thing
        // and insert another.
        for (const char* symbol : {"\u00a9", "\u2122", "${year}"})
            menu.addAction(QString::fromUtf8(symbol));
        if (QAction* chosen = menu.exec(tillerset::menuPosition(button))) {
            QLineEdit* field = m_window.copyrightField();
            if (!field->hasFocus()) {
                // Pressing the button took the focus, and the field's selection, away.
                const Caret caret = m_copyrightCaret;
                // The text may be shorter by now than when the caret was saved, so the range is
                // checked: in 10 characters, start 8 with length 2 fits and start 9 with length 2
                // doesn't. A start of -1 means there was no selection, and only the cursor is put
                // back.
                if (caret.selectionStart >= 0 && caret.selectionStart + caret.selectionLength <= field->text().size())
                    field->setSelection(caret.selectionStart, caret.selectionLength);
                else
                    field->setCursorPosition(caret.cursor);
                // Typing goes on in the field.
                field->setFocus(Qt::OtherFocusReason);
            }
            // insert() replaces the selection restored above, or adds the symbol at the cursor
            // when there is none.
            field->insert(chosen->text());
        }
        break;
    }
    default:
        break;
    }
}

void generalPane::versionNumberFormat_MouseDown() {
    auto* editor = new versionNumberEditor();
    editor->setParentWindow(doc(), m_window.versionNumberFormat());
    // Makes a click outside close the popover. A new editor is made for each opening, so it always
    // starts from the document passed to it here.
    editor->setBehavior(Halyard2015::NSPopoverBehavior::Transient);
    editor->showPopover(m_window.versionNumberFormat(), Halyard2015::NSPopoverEdge::MaxY);
}

// Returning true withholds an event from its control. Events that are merely watched, such as
// focus changes, go on to the base class, as do those of other objects.
bool generalPane::eventFilter(QObject* watched, QEvent* event) {
    // Only the pointers kept here are compared: events also come while the
    // window is being destroyed.
    if (watched && watched == m_credits) {
        // The area's format bar follows its focus; a menu of the bar, or its
        // colour panel, takes the focus for a moment and keeps the bar.
        // (A text area being destroyed is a text area no more: qobject_cast says so.)
        auto* area = qobject_cast<QTextEdit*>(m_credits.data());
        if (area && event->type() == QEvent::FocusIn) {
            tillerset::setInspectorBar(area, true);
        } else if (area && event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                tillerset::setInspectorBar(area, false);
        }
        return editor::GeneralPane::eventFilter(watched, event);
    }
    QWidget* const symbols = m_symbolsButton;
    if (!watched || (watched != m_copyright && watched != symbols && watched != m_formatPopup && watched != m_iconWell &&
                     watched != m_dmgLink))
        return editor::GeneralPane::eventFilter(watched, event);
    if (watched == m_copyright || watched == symbols) {
        if (event->type() == QEvent::FocusIn && watched == m_copyright && m_symbolsButton) {
            m_symbolsButton->setEnabled(true);
        } else if (event->type() == QEvent::FocusOut && m_symbolsButton) {
            // The button serves the field while the focus is on either of
            // them or in the symbols menu; the new focus widget is already
            // set when the old one hears of it. Leaving the window keeps the
            // state the user comes back to.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Seen before the field drops its selection. (A field being
            // destroyed is a line edit no more: qobject_cast says so.)
            if (auto* field = watched == m_copyright ? qobject_cast<QLineEdit*>(m_copyright.data()) : nullptr) {
                // Saves start, length and cursor for the symbols menu. With "2020" selected from
                // left to right in "Me 2020" that is 3, 4 and 7; without a selection the start is
                // -1.
                m_copyrightCaret = {field->hasSelectedText() ? int(field->selectionStart()) : -1,
                                    int(field->selectedText().size()), int(field->cursorPosition())};
            }
            if (reason != Qt::ActiveWindowFocusReason) {
                QWidget* now = QApplication::focusWidget();
                // An open pop-up, the field or the button itself keeps the button enabled. The
                // tests for null matter because nothing may have the focus, and a null focus
                // widget would otherwise equal a pointer that has become null.
                m_symbolsButton->setEnabled(QApplication::activePopupWidget() != nullptr || (now && now == m_copyright) ||
                                            (now && now == symbols));
            }
        }
    } else if (watched == m_formatPopup) {
        // The pop-up only names the stored format: every road that would
        // change it in place (its menu, arrows, typing) opens the popover,
        // where a change is stored, or does nothing. (No pop-up takes the
        // wheel: the native layer's rule.)
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // The press is swallowed afterwards, so the combo box doesn't open its own list as
            // well.
            versionNumberFormat_MouseDown();
            return true;
        case QEvent::MouseButtonDblClick:
            return true; // its first press opened the popover
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // On macOS Qt reports Command as ControlModifier and Control as MetaModifier, so
            // combinations with either key pass through untouched.
            if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
                break; // shortcuts
            switch (key->key()) {
            case Qt::Key_Space:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_F4:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Select:
                versionNumberFormat_MouseDown();
                return true;
            // These would jump to another row. Unlike the keys above, they don't open the popover.
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Left:
            case Qt::Key_Right:
                return true;
            default:
                // Tab has a text too, but not a printable one, so it passes and the focus can
                // still move on.
                if (!key->text().isEmpty() && key->text().at(0).isPrint())
                    return true; // typing would pick a row by its first letters
                break;
            }
            break;
        }
        default:
            break;
        }
    } else if (watched == m_iconWell) {
        if (event->type() == QEvent::ContextMenu) {
            // Deleted at the end of the block, though it has a parent; until then it keeps the
            // chosen action alive for its text to be read.
            std::unique_ptr<QMenu> menu(buildIconMenu());
            if (QAction* chosen = menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos()))
                iconMenuAction(chosen->text());
            return true;
        }
    } else if (watched == m_dmgLink) {
        if (event->type() == QEvent::MouseButtonRelease) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QSize size = m_window.getDMGCanvas()->size();
            // The link acts on release, and only if the pointer is still inside, so the user can
            // drag off it to change their mind.
            if (at.x() > 0 && at.x() < size.width() && at.y() > 0 && at.y() < size.height()) {
                if (panes::generalPaneServices().openURL)
                    panes::generalPaneServices().openURL(MakerAddresses::kDMGCanvasPage);
                else
                    QDesktopServices::openUrl(QUrl(MakerAddresses::kDMGCanvasPage));
            }
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress)
            return true;
    }
    return editor::GeneralPane::eventFilter(watched, event);
}

// --- Registration ------------------------------------------------------------------------------

namespace panes {
// Registers a maker for the pane instead of making one, so the editor window's code needs no
// knowledge of this class. It has to run before the first window asks for its general pane.
void registerGeneralPaneBinder() {
    editor::registerGeneralPane([](scriptEditorWindow& window) { return new generalPane(window); });
}
} // namespace panes
