/*
 * Builds and runs three popovers that edit a document's code signing, package naming and version
 * number settings. Showing or binding one keeps the document, then sets the controls from its
 * settings. Setting a control raises the same signal as a user's edit, so the handlers compare the
 * control with the stored value and write, and mark the document dirty, only on a difference. The
 * document therefore has to be replaced before the controls are filled. The naming and version
 * popovers also show a preview computed by the document's own settings code, refreshed after each
 * stored change and once more after filling.
 */
#include "panes/OptionPopovers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "docframework/Localized.h"
#include "docframework/WindowClasses.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "document/packagingSettings.h"
#include "document/versionNumberSettings.h"
#include "nativeui/Dotwell.h"

namespace {

// Two points below the application font, but never under 8: 13 gives 11, 9 gives 8. A font sized
// in pixels reports -1 point, which also ends at 8.
QFont smallFont() {
    QFont f = QApplication::font();
    f.setPointSizeF(std::max(8.0, f.pointSizeF() - 2));
    return f;
}

// Gives a widget its object name, fixed position and small font, and returns the same pointer so
// that creation and placement fit in one expression. No layout is involved: the numbers are pixels
// inside the parent, which was set when the widget was made and owns it.
template <class W>
W* place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QLatin1String(name));
    w->setGeometry(x, y, width, height);
    w->setFont(smallFont());
    return w;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption, int x, int y, int w) {
    auto* box = place(new QCheckBox(caption, parent), name, x, y, w, 18);
    return box;
}

// One instance of each option popover at a time: the one still open.
template <class P>
P* sharedInstance(QPointer<P>& open) {
    // The QPointer turns null by itself when the popover is destroyed, so the next call builds a
    // fresh one instead of returning a dangling pointer. It doesn't own the popover.
    if (!open)
        open = new P();
    return open.data();
}

} // namespace

// ============================================================================
// Code signing

DOCFRAMEWORK_CONSTANT(codeSigningOptionsWindow::, "codeSigningOptionsWindow", kUseMavericks,
                      QStringLiteral("Use Apple's temporary engine (fastest)"))
DOCFRAMEWORK_CONSTANT(codeSigningOptionsWindow::, "codeSigningOptionsWindow", kTimeStamp,
                      QStringLiteral("Time stamp the code signature (slower)"))
DOCFRAMEWORK_CONSTANT(codeSigningOptionsWindow::, "codeSigningOptionsWindow", kForceIdentifier,
                      QStringLiteral("Use same identifier for all components"))
DOCFRAMEWORK_CONSTANT(codeSigningOptionsWindow::, "codeSigningOptionsWindow", kForceIdentifierHelpTag,
                      QStringLiteral("Disabled for macOS Sierra as it appears it doesn't like this option."))

codeSigningOptionsWindow::codeSigningOptionsWindow(QWidget* parent) : NSPopover(parent) {
    setObjectName(QStringLiteral("codeSigningOptionsWindow"));
    setContentSize(QSize(281, 152));
    m_useMavericks = checkBox(this, "useMavericks", kUseMavericks(), 20, 14, 241);
    // The <br> tags make Qt show this tip as rich text, in which &#39; appears as an apostrophe
    // again.
    m_useMavericks->setToolTip(
        QStringLiteral("Enabled, it uses Apple's temporary code sign engine. It's faster than Crateloom's but can "
                       "easily miss files that Apple will reject the application.<br><br>Crateloom's engine is "
                       "slower, but more thorough.<br><br>Apple have stated that their engine is only temporary "
                       "and no date has been given as to when it may no longer be available.")
            .replace(QLatin1String("'"), QLatin1String("&#39;")));
    m_timestamp = checkBox(this, "timestamp", kTimeStamp(), 20, 46, 241);
    m_timestamp->setToolTip(QStringLiteral(
        "When enabled provides a more secure and accurate time stamp on the code signature - however it must "
        "connect to Apple's Time service for every single file it code signs."));
    m_forceIdentifier = checkBox(this, "forceIdentifier", kForceIdentifier(), 20, 78, 241);
    // The box stays disabled and has no handler, so it is neither filled from the settings nor
    // written to them. Its tool tip gives the reason.
    m_forceIdentifier->setEnabled(false);
    m_forceIdentifier->setToolTip(kForceIdentifierHelpTag());
    m_useDebuggingIdentity = checkBox(this, "useDebuggingIdentity", QStringLiteral("Use \"Debugging\" Identity"), 20, 110, 196);
    m_useDebuggingIdentity->setToolTip(
        QStringLiteral("When selected the debugging Identity (set in the preferences) is used while debugging the "
                       "application in Xojo. When unselected, the main Identity is used."));
    m_prefsButton = place(new QPushButton(QStringLiteral("Button"), this), "prefsButton", 228, 109, 33, 20);
    // Its Open event: a borderless button showing the follow-link image.
    m_prefsButton->setFlat(true);
    // The caption "Button" is dropped only once there is an image to take its place; without one,
    // the flat button would otherwise be invisible.
    if (auto image = Dotwell::imageNamed(QStringLiteral("NSImageNameFollowLinkFreestandingTemplate"))) {
        m_prefsButton->setText(QString());
        Dotwell::setIcon(m_prefsButton, image);
    }
    // Each call places its second widget directly after its first, so the pairs form one chain and
    // have to be made in this order. The chain starts at the time stamp box although it stands
    // second on screen.
    setTabOrder(m_timestamp, m_useMavericks);
    setTabOrder(m_useMavericks, m_forceIdentifier);
    setTabOrder(m_forceIdentifier, m_useDebuggingIdentity);
    setTabOrder(m_useDebuggingIdentity, m_prefsButton);

    // toggled is raised by setChecked() as well as by a click, so these handlers also run while
    // showWithDocument() fills the boxes.
    connect(m_timestamp, &QCheckBox::toggled, this, [this] { timestamp_Action(); });
    connect(m_useMavericks, &QCheckBox::toggled, this, [this] { useMavericks_Action(); });
    connect(m_useDebuggingIdentity, &QCheckBox::toggled, this, [this] { useDebuggingIdentity_Action(); });
    connect(m_prefsButton, &QPushButton::clicked, this, [this] { prefsButton_Action(); });
}

codeSigningOptionsWindow* codeSigningOptionsWindow::shared() {
    static QPointer<codeSigningOptionsWindow> open;
    return sharedInstance(open);
}

void codeSigningOptionsWindow::showWithDocument(const std::shared_ptr<crateloomDocument>& document, QWidget* anchor) {
    setBehavior(Halyard2015::NSPopoverBehavior::SemiTransient);
    // Has to come before the boxes are set. If the last document had its time stamp on and the new
    // one has it off, setChecked(false) runs timestamp_Action(); with the old document still in
    // place, that would store false in it and mark it dirty.
    m_document = document;
    // Without a document or its settings the boxes keep their last state, and the handlers find
    // nothing to write to.
    if (auto settings = document ? document->codesigning() : nullptr) {
        m_timestamp->setChecked(settings->timeStamp());
        m_useMavericks->setChecked(settings->useMavericks());
        m_useDebuggingIdentity->setChecked(settings->useDebuggingIdentity());
    }
    // The box's own handler runs only on a change; the time stamp's state
    // follows the engine whatever the box held before.
    useMavericks_Action();
    showPopover(anchor, Halyard2015::NSPopoverEdge::MinX);
}

void codeSigningOptionsWindow::timestamp_Action() {
    auto settings = m_document ? m_document->codesigning() : nullptr;
    if (settings && settings->timeStamp() != m_timestamp->isChecked()) {
        settings->timeStamp(m_timestamp->isChecked());
        m_document->markAsDirty();
    }
}

void codeSigningOptionsWindow::useMavericks_Action() {
    auto settings = m_document ? m_document->codesigning() : nullptr;
    if (settings && settings->useMavericks() != m_useMavericks->isChecked()) {
        settings->useMavericks(m_useMavericks->isChecked());
        m_document->markAsDirty();
    }
    // Outside the test on purpose: showWithDocument() calls this handler when nothing differs,
    // just to bring the time stamp box in line. The box is only disabled; its tick and the stored
    // time stamp setting stay as they were.
    m_timestamp->setEnabled(!m_useMavericks->isChecked());
}

void codeSigningOptionsWindow::useDebuggingIdentity_Action() {
    auto settings = m_document ? m_document->codesigning() : nullptr;
    if (settings && settings->useDebuggingIdentity() != m_useDebuggingIdentity->isChecked()) {
        settings->useDebuggingIdentity(m_useDebuggingIdentity->isChecked());
        m_document->markAsDirty();
    }
}

void codeSigningOptionsWindow::prefsButton_Action() {
    // No window means the click does nothing. show() alone doesn't bring forward a window that is
    // already visible, hence the two calls after it.
    if (QWidget* prefs = WindowClasses::make(QString::fromLatin1(WindowClasses::kPrefsWindow))) {
        prefs->show();
        prefs->raise();
        prefs->activateWindow();
    }
}

// ============================================================================
// Package naming

// An accented letter, a letter outside the Latin script, a sign that is no
// letter or digit, and blanks. The Mac's sign of a private-use character
// (U+F8FF) is in no font of a Linux desktop and would draw as a box; the
// command key's sign (U+2318) takes its place, of the same UTF-8 length.
QString packagingOptionsEditor::kSampleName() {
    return QStringLiteral("M\u00f3j \u5927 \u2318 Mac aplicaci\u00f3n");
}

packagingOptionsEditor::packagingOptionsEditor(QWidget* parent) : NSPopover(parent) {
    setObjectName(QStringLiteral("packagingOptionsEditor"));
    setContentSize(QSize(360, 255));
    auto caption = [this](int index, int top, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QStringLiteral("textLabel%1").arg(index));
        l->setFont(smallFont());
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Right-aligned against the fields; a caption wider than its column
        // reaches on into the left margin.
        const int width = std::min(160, std::max(140, l->sizeHint().width()));
        // The right edge is always at 160, twelve pixels before the fields at 172. A text 100 wide
        // gets the minimum of 140 and starts at 20; one of 150 starts at 10; one of 200 is held to
        // 160 and starts at 0.
        l->setGeometry(160 - width, top, width, 20);
    };
    caption(2, 14, QStringLiteral("File name footer"));
    m_fileNameFooter = place(new QLineEdit(this), "fileNameFooter", 172, 14, 150, 20);
    m_fileNameFooter->setPlaceholderText(QStringLiteral("Enter footer here"));
    caption(4, 46, QStringLiteral("Version number"));
    m_includeVersionNumber = place(new QCheckBox(QStringLiteral("Include"), this), "includeVersionNumber", 172, 46, 150, 20);
    caption(5, 94, QStringLiteral("Internet Safe name"));
    m_cleanName = place(new QCheckBox(QStringLiteral("Enable"), this), "cleanName", 172, 94, 150, 20);
    caption(1, 119, QStringLiteral("Replacement character"));
    m_replacementCharacter = place(new QLineEdit(this), "replacementCharacter", 172, 119, 30, 20);
    caption(0, 143, QStringLiteral("Change case of name"));
    m_namecase = place(new QComboBox(this), "namecase", 172, 143, 150, 20);
    // The row number itself is what is stored as cleanCaseAdjustment, so reordering these rows or
    // inserting one between them would change the meaning of saved settings.
    m_namecase->addItems({QStringLiteral("Don't Change"), QStringLiteral("Uppercase"), QStringLiteral("Lowercase"),
                          QStringLiteral("Titlecase"), QStringLiteral("Camelcase")});
    caption(6, 167, QStringLiteral("Non ASCII characters"));
    m_preserveAccented = place(new QCheckBox(QStringLiteral("Preserve"), this), "preserveAccented", 172, 167, 150, 20);
    m_preview = place(new QLabel(this), "Preview", 20, 215, 320, 20);
    m_preview->setAlignment(Qt::AlignCenter);
    // The preview holds text typed by the user, such as the footer; as plain text, a "<" in it is
    // shown and not read as markup.
    m_preview->setTextFormat(Qt::PlainText);

    // The number passed here selects the case in changed(), so the two lists have to be kept in
    // step. Connecting comes last, after the combo box has its rows, because adding the first row
    // already moves its current index.
    connect(m_fileNameFooter, &QLineEdit::textChanged, this, [this] { changed(0); });
    connect(m_includeVersionNumber, &QCheckBox::toggled, this, [this] { changed(1); });
    connect(m_cleanName, &QCheckBox::toggled, this, [this] { changed(2); });
    connect(m_replacementCharacter, &QLineEdit::textChanged, this, [this] { changed(3); });
    connect(m_namecase, &QComboBox::currentIndexChanged, this, [this] { changed(4); });
    connect(m_preserveAccented, &QCheckBox::toggled, this, [this] { changed(5); });
}

packagingOptionsEditor* packagingOptionsEditor::shared() {
    static QPointer<packagingOptionsEditor> open;
    return sharedInstance(open);
}

void packagingOptionsEditor::showWithDocument(const std::shared_ptr<crateloomDocument>& document, QWidget* control) {
    // The version the preview appends is the one a wrap writes; it is a
    // derived value, so putting it there is no edit of the document.
    if (document)
        if (auto settings = document->packaging())
            settings->appVersionNumber(document->versionNumberProcess().first);
    setDocument(document);
    // setDocument() returns early when there are no settings. This call then puts the bare sample
    // name in place of a preview left from the previous document.
    updatePreview();
    setBehavior(Halyard2015::NSPopoverBehavior::SemiTransient);
    showPopover(control, Halyard2015::NSPopoverEdge::MinX);
}

void packagingOptionsEditor::setDocument(const std::shared_ptr<crateloomDocument>& document) {
    // Replaced before any control is set, because each handler compares with, and writes to,
    // whatever document is held here.
    mdocument = document;
    auto settings = document ? document->packaging() : nullptr;
    if (!settings)
        return;
    // Each control raises its handler, which finds it equal to the setting.
    m_cleanName->setChecked(settings->cleanFileName());
    m_fileNameFooter->setText(settings->fileNameFooter());
    const int64_t caseRow = settings->cleanCaseAdjustment();
    // A stored value outside the rows selects nothing: with five rows, 0 to 4 are accepted and 7
    // becomes -1. Since changed() ignores a row of -1, the unusual value stays in the settings
    // until the user picks a row.
    m_namecase->setCurrentIndex(caseRow >= 0 && caseRow < m_namecase->count() ? int(caseRow) : -1);
    m_preserveAccented->setChecked(settings->preserveAccents());
    m_replacementCharacter->setText(settings->cleanReplacementCharacter());
    m_includeVersionNumber->setChecked(settings->includeVersionNumber());
    // The handlers refresh the preview only after storing a difference, and filling with stored
    // values produces none, so it has to be refreshed here.
    updatePreview();
}

// One rule for the six controls: each compares itself with its own setting
// (texts with letter case), and only a difference is stored.
void packagingOptionsEditor::changed(int control) {
    auto settings = mdocument ? mdocument->packaging() : nullptr;
    if (!settings)
        return;
    // Each case assigns its comparison to this flag inside the if, hence the doubled parentheses.
    // The steps after the switch then run once for whichever control was changed, and not at all
    // for an equal value or an unknown number.
    bool edited = false;
    switch (control) {
    case 0:
        if ((edited = m_fileNameFooter->text() != settings->fileNameFooter()))
            settings->fileNameFooter(m_fileNameFooter->text());
        break;
    case 1:
        if ((edited = m_includeVersionNumber->isChecked() != settings->includeVersionNumber()))
            settings->includeVersionNumber(m_includeVersionNumber->isChecked());
        break;
    case 2:
        if ((edited = m_cleanName->isChecked() != settings->cleanFileName()))
            settings->cleanFileName(m_cleanName->isChecked());
        break;
    case 3:
        if ((edited = m_replacementCharacter->text() != settings->cleanReplacementCharacter()))
            settings->cleanReplacementCharacter(m_replacementCharacter->text());
        break;
    case 4:
        // A row of -1 means no selection and is never stored; setDocument() sets it for a value
        // that has no row.
        if ((edited = m_namecase->currentIndex() >= 0 && m_namecase->currentIndex() != settings->cleanCaseAdjustment()))
            settings->cleanCaseAdjustment(m_namecase->currentIndex());
        break;
    case 5:
        if ((edited = m_preserveAccented->isChecked() != settings->preserveAccents()))
            settings->preserveAccents(m_preserveAccented->isChecked());
        break;
    }
    if (edited) {
        mdocument->markAsDirty();
        updatePreview();
    }
}

void packagingOptionsEditor::updatePreview() {
    auto settings = mdocument ? mdocument->packaging() : nullptr;
    // Without settings there is no rule to apply, so the sample is shown unprocessed.
    m_preview->setText(settings ? settings->processThisName(kSampleName()) : kSampleName());
}

// ============================================================================
// Version numbers

DOCFRAMEWORK_CONSTANT(versionNumberEditor::, "versionNumberEditor", kAutoTrim,
                      QStringLiteral("Trim to 3 decimal places -- x.x.x"))
DOCFRAMEWORK_CONSTANT(versionNumberEditor::, "versionNumberEditor", kAppleFormat,
                      QStringLiteral("Recommended Format -- x.x.x ( x )"))

versionPreviewList::versionPreviewList(QWidget* parent) : altRowListBox(parent) {
    setColumnCount(3);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    // Column 0 holds the label and column 1 the value. Column 2 is never seen: it carries the
    // "true" flag that onCellTextPaint() reads to colour the row.
    setColumnHidden(2, true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

bool versionPreviewList::onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) {
    if (column >= 2)
        return false;
    const QString text = item->text(column);
    // An empty value is the only mark of a heading. Rows that may lack a value must therefore put
    // something in column 1, which is why updateVersionPreview() writes "--" or adds a trailing
    // blank.
    const bool heading = item->text(1).isEmpty();
    if (column == 0 && heading) {
        QFont bold = g.font();
        bold.setBold(true);
        g.setFont(bold);
        g.drawText(8, y, text);
        return true;
    }
    QColor colour = g.pen().color();
    if (column == 0)
        colour = QColor(0x4C, 0x4C, 0x4C);
    // Comes after the grey for labels so that it overrides it, turning label and value red
    // together. Letter case is ignored because the rows are filled with both "True" and "true".
    if (item->text(2).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        colour = QColor(0x80, 0x00, 0x00);
    g.setPen(colour);
    if (column == 0) {
        // Labels stand right-aligned against their values.
        const int width = g.fontMetrics().horizontalAdvance(text);
        // In a column 167 wide, a label of 100 starts at 167 - 100 - 6 = 61. One of 180 would
        // start at -19, so it begins at x instead and loses its end, not its beginning.
        g.drawText(std::max(x, cell.width() - width - 6), y, text);
    } else {
        g.drawText(x, y, text);
    }
    return true;
}

versionNumberEditor::versionNumberEditor(QWidget* parent) : NSPopover(parent) {
    setObjectName(QStringLiteral("versionNumberEditor"));
    setContentSize(QSize(364, 357));
    m_alwaysApply = checkBox(this, "alwaysApply", QStringLiteral("Always apply"), 20, 14, 285);
    m_label1 = place(new QLabel(QStringLiteral("If unselected, only applies when wrapping for App Store."), this),
                     "Label1", 39, 29, 305, 18);
    // In a wider font the note takes a second line, in the room above the
    // first format.
    if (m_label1->sizeHint().width() > m_label1->width()) {
        m_label1->setWordWrap(true);
        m_label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The label starts at 29 and the first format at 59, so at most 29 pixels are free and the
        // note ends at 58 or above.
        m_label1->resize(m_label1->width(), std::min(59 - 29 - 1, m_label1->heightForWidth(m_label1->width())));
    }
    QPalette grey = m_label1->palette();
    grey.setColor(QPalette::WindowText, QColor(0x4C, 0x4C, 0x4C));
    m_label1->setPalette(grey);
    m_format0 = place(new QRadioButton(kAutoTrim(), this), "vnFormat0", 20, 59, 283, 18);
    m_format1 = place(new QRadioButton(kAppleFormat(), this), "vnFormat1", 20, 89, 283, 18);
    auto* group = new QButtonGroup(this);
    group->addButton(m_format0, 0);
    group->addButton(m_format1, 1);
    m_format0->setChecked(true);
    m_addStageCode = checkBox(this, "addStageCode", QStringLiteral("Include Stage Code (Development, Alpha, Beta)"), 39, 111, 285);
    // Matches format 0, chosen just above; vnFormat_Action() enables both fields once format 1 is
    // picked.
    m_addStageCode->setEnabled(false);
    m_additionalInformation = place(new QLineEdit(this), "additionalInformation", 39, 138, 305, 19);
    m_additionalInformation->setPlaceholderText(QStringLiteral("Extra version info, i.e beta version or codename"));
    m_additionalInformation->setEnabled(false);
    // The list reaches four pixels past both sides and one past the bottom of the 364 by 357
    // content, so its outer edges fall outside the visible area.
    m_exampleBox = place(new versionPreviewList(this), "exampleBox", -4, 173, 372, 185);
    m_exampleBox->setColumnWidth(0, int(372 * 0.45));
    m_exampleBox->setColumnWidth(1, int(372 * 0.55));
    setTabOrder(m_alwaysApply, m_format0);
    setTabOrder(m_format0, m_format1);
    setTabOrder(m_format1, m_addStageCode);
    setTabOrder(m_addStageCode, m_additionalInformation);

    // One connection covers both buttons: they exclude each other, so picking either one toggles
    // the first.
    connect(m_format0, &QRadioButton::toggled, this, [this] { vnFormat_Action(); });
    connect(m_addStageCode, &QCheckBox::toggled, this, [this] { addStageCode_Action(); });
    connect(m_alwaysApply, &QCheckBox::toggled, this, [this] { alwaysApply_Action(); });
    connect(m_additionalInformation, &QLineEdit::textChanged, this, [this] { additionalInformation_TextChange(); });
}

void versionNumberEditor::setParentWindow(const std::shared_ptr<crateloomDocument>& document, QComboBox* popup) {
    m_formatPopup = popup;
    // Set before the controls, whose handlers would otherwise write the new document's values into
    // the previous one.
    m_document = document;
    if (auto settings = document ? document->versionNumber() : nullptr) {
        (settings->format() == 1 ? m_format1 : m_format0)->setChecked(true);
        m_addStageCode->setChecked(settings->includeStage());
        m_alwaysApply->setChecked(settings->alwaysApply());
        m_additionalInformation->setText(settings->additionalInfo());
    }
    // Called directly because a format button that already has the right state raises no signal,
    // and the two format 1 fields would keep the enabled state of the last document.
    vnFormat_Action();
    updateVersionPreview();
}

void versionNumberEditor::vnFormat_Action() {
    const int chosen = m_format0->isChecked() ? 0 : 1;
    auto settings = m_document ? m_document->versionNumber() : nullptr;
    if (settings && chosen != settings->format()) {
        // The pop-up belongs to another pane and may be gone by now; the QPointer is null in that
        // case. Its row numbers have to equal the format numbers.
        if (m_formatPopup)
            m_formatPopup->setCurrentIndex(chosen);
        settings->format(chosen);
        m_document->markAsDirty();
        updateVersionPreview();
    }
    // Runs even when nothing was stored, so filling sets it too. Disabling leaves the tick and the
    // text as they are, ready for a return to format 1.
    m_addStageCode->setEnabled(chosen == 1);
    m_additionalInformation->setEnabled(chosen == 1);
}

void versionNumberEditor::addStageCode_Action() {
    auto settings = m_document ? m_document->versionNumber() : nullptr;
    if (settings && settings->includeStage() != m_addStageCode->isChecked()) {
        settings->includeStage(m_addStageCode->isChecked());
        m_document->markAsDirty();
        updateVersionPreview();
    }
}

void versionNumberEditor::alwaysApply_Action() {
    auto settings = m_document ? m_document->versionNumber() : nullptr;
    if (settings && settings->alwaysApply() != m_alwaysApply->isChecked()) {
        settings->alwaysApply(m_alwaysApply->isChecked());
        m_document->markAsDirty();
        updateVersionPreview();
    }
}

// Runs on every keystroke, so the document and the preview follow the text while it is typed.
void versionNumberEditor::additionalInformation_TextChange() {
    auto settings = m_document ? m_document->versionNumber() : nullptr;
    if (settings && settings->additionalInfo() != m_additionalInformation->text()) {
        settings->additionalInfo(m_additionalInformation->text());
        m_document->markAsDirty();
        updateVersionPreview();
    }
}

void versionNumberEditor::updateVersionPreview() {
    // The rows are rebuilt from nothing each time, and clearing first leaves the list empty when
    // there is no document.
    m_exampleBox->clear();
    if (!m_document)
        return;
    // The first text is the one listed as CFBundleShortVersionString, the second as
    // CFBundleVersion. The numbered Xojo rows are read from the second only.
    const auto [S, B] = m_document->versionNumberProcess();
    const QStringList fields = B.split(QLatin1Char('.'));
    // Parts are counted from 1. With "1.2.3", field(2) reads "2", while field(4) is past the end,
    // where value() returns an empty string instead of failing.
    auto field = [&](int k) { return QString::number(versionNumberSettings::wholeNumber(fields.value(k - 1))); };
    auto add = [this](const QString& label, const QString& value = {}, const QString& flag = {}) {
        // Giving the list as parent appends the row and hands over its ownership; clear() deletes
        // it on the next refresh.
        auto* item = new QTreeWidgetItem(m_exampleBox);
        item->setText(0, label);
        item->setText(1, value);
        item->setText(2, flag);
        item->setToolTip(1, value.toHtmlEscaped());
    };
    const bool storeFlag = S.trimmed().isEmpty() || fields.size() > 3 || B.contains(QLatin1Char(' '));
    add(QStringLiteral("Finder \"Get Info\""), S.isEmpty() ? QStringLiteral("--") : S);
    add(QStringLiteral("Apple About Box"), QStringLiteral("Version ") + S + QStringLiteral(" (") + B + QLatin1Char(')'));
    add(QStringLiteral("App Store"), S + QLatin1Char(' '), storeFlag ? QStringLiteral("True") : QStringLiteral("False"));
    if (m_document->developedWith == crateloomDocument::toolXojo) {
        // No value is given, which makes this row a heading.
        add(QStringLiteral("Xojo Constants"));
        add(QStringLiteral("app.shortVersion"), S + QLatin1Char(' '), S.isEmpty() ? QStringLiteral("true") : QString());
        add(QStringLiteral("app.MajorVersion"), field(1));
        add(QStringLiteral("app.MinorVersion"), field(2));
        add(QStringLiteral("app.BugVersion"), field(3));
        QString stage;
        // Index 3 is the fourth part, the same one field(4) prints below. For "1.2.3.2.5" that
        // part is 2, so the row reads "2 - " followed by the beta name, and field(5) shows the 5.
        switch (versionNumberSettings::wholeNumber(fields.value(3))) {
        case 0: stage = versionNumberSettings::kStageDevelopement(); break;
        case 1: stage = versionNumberSettings::kStageAlpha(); break;
        case 2: stage = versionNumberSettings::kStageBeta(); break;
        case 3: stage = versionNumberSettings::kStageFinal(); break;
        default: stage = QStringLiteral("Unknowm value"); break;
        }
        add(QStringLiteral("app.StageCode"), field(4) + QStringLiteral(" - ") + stage);
        add(QStringLiteral("app.NonReleaseVersion"), field(5));
    }
    add(QStringLiteral("Plist Entries"));
    // The added blank keeps column 1 from being empty, so a missing version still appears as a red
    // row and not as a heading.
    add(QStringLiteral("CFBundleShortVersionString"), S + QLatin1Char(' '), S.isEmpty() ? QStringLiteral("true") : QString());
    add(QStringLiteral("CFBundleVersion"), B + QLatin1Char(' '), B.isEmpty() ? QStringLiteral("true") : QString());
}
