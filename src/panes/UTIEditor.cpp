/*
 * Builds the form for one UTI declaration, fills it and writes it back on confirmation. editUTI
 * comes first: it loads the fields, disables the list and starts watching the list's window.
 * AddButton_Action then has mayConfirm check the input, updates the shared item and lets the list
 * store it. Cancelling, confirming, destruction and the closing of the window each enable the list
 * again, and once myTarget is cleared nothing more can be written.
 */
#include "panes/UTIEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <limits>

#include "docframework/DialogService.h"
#include "docframework/standardConstants.h"
#include "document/UTIItem.h"
#include "document/crateloomDocument.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "nativeui/TLGeometry.h"
#include "panes/UTIListControl.h"

namespace {

QFont smallFont() {
    QFont f;
    f.setPointSizeF(tillerset::smallSystemFontSize());
    return f;
}

QLineEdit* field(QWidget* parent, const QRect& at) {
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(at);
    edit->setPlaceholderText(QStringLiteral("None"));
    edit->setFont(smallFont());
    // A pasted text is kept whole, never cut at the field's default length.
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

} // namespace

UTIEditor::UTIEditor(QWidget* parent) : NSPopover(parent) {
    setContentSize(QSize(700, 177));
    setFont(smallFont());
    const char* captions[] = {"Description", "Identifier", "Icon File", "Conforms To", "Reference URL",
                              "Extensions", "MIME Types", "Pboard Types", "OS Types"};
    const int rowY[] = {14, 40, 66, 92, 118};
    for (int i = 0; i < 9; ++i) {
        auto* label = new QLabel(QString::fromLatin1(captions[i]), this);
        label->setFont(smallFont());
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const int left = i < 5 ? 0 : 346;
        // The first five captions form the left column, the other four the right one. Index 5,
        // "Extensions", takes rowY[0] and so sits at y 14 beside "Description". Labels end at x
        // 100 and 446, 6 pixels before their fields at 106 and 452.
        label->setGeometry(left, rowY[i < 5 ? i : i - 5], 100, 22);
        m_labels.append(label);
    }
    // Tab order follows creation: the left column, then the right one.
    m_description = field(this, QRect(106, 14, 232, 22));
    m_identifier = field(this, QRect(106, 40, 232, 22));
    m_iconFile = new QComboBox(this);
    m_iconFile->setGeometry(106, 66, 232, 22);
    // Must precede the calls to completer() and lineEdit(), which return null while the box is not
    // editable.
    m_iconFile->setEditable(true);
    m_iconFile->setFont(smallFont());
    // Otherwise pressing Return would add the typed text to the box's own list.
    m_iconFile->setInsertPolicy(QComboBox::NoInsert);
    m_iconFile->completer()->setCompletionMode(QCompleter::InlineCompletion);
    // The box has a line edit of its own, with the same default limit that field() lifts for the
    // others.
    m_iconFile->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    // Narrower than its neighbours to make room for the button: the field ends at x 314, the
    // button runs from 320 to 338, where the other fields of the column end.
    m_conformsTo = field(this, QRect(106, 92, 208, 22));
    m_conformsButton = new QPushButton(this);
    m_conformsButton->setGeometry(320, 94, 18, 18);
    // Clicking the button leaves the keyboard in the field being typed in, and Tab passes it by.
    m_conformsButton->setFocusPolicy(Qt::NoFocus);
    if (auto add = Dotwell::imageNamed(QStringLiteral("NSImageNameAddTemplate"))) {
        Dotwell::setIcon(m_conformsButton, Dotwell::softCopy(*add, 12, 12));
        m_conformsButton->setIconSize(QSize(12, 12));
    } else {
        m_conformsButton->setText(QStringLiteral("+"));
    }
    tillerset::bordered(m_conformsButton, false);
    tillerset::setBackgroundStyle(m_conformsButton, 2);
    m_referenceURL = field(this, QRect(106, 118, 232, 22));
    m_extensions = field(this, QRect(452, 14, 238, 22));
    m_mimeTypes = field(this, QRect(452, 40, 238, 22));
    m_pasteboardTypes = field(this, QRect(452, 66, 238, 22));
    m_osTypes = field(this, QRect(452, 92, 238, 22));
    m_owner = new QCheckBox(QStringLiteral("This application is the UTI owner (UTI will be Exportable)"), this);
    m_owner->setGeometry(20, 148, 400, 18);
    m_cancelButton = new QPushButton(standardConstants::cancel(), this);
    m_cancelButton->setGeometry(520, 144, 80, 24);
    m_addButton = new QPushButton(standardConstants::add(), this);
    m_addButton->setGeometry(606, 144, 84, 24);
    m_addButton->setDefault(true);
    tillerset::setControlSizes(this, 1);
    tillerset::fixControls(this);

    connect(m_addButton, &QPushButton::clicked, this, &UTIEditor::AddButton_Action);
    connect(m_cancelButton, &QPushButton::clicked, this, &UTIEditor::cancelButton_Action);
    connect(m_conformsButton, &QPushButton::clicked, this, &UTIEditor::conformsMenu_Action);
}

// The list is given back whatever way the popover ends.
UTIEditor::~UTIEditor() { releaseList(); }

// Indexes follow the captions, from 0 for "Description" to 8 for "OS Types"; one out of range
// gives null.
QLabel* UTIEditor::textLabel(int index) const { return m_labels.value(index); }

// May run more than once: after the first call myTarget is null, and removing a filter that is no
// longer installed does nothing. myTarget is also null if the list was deleted meanwhile.
void UTIEditor::releaseList() {
    if (myTarget)
        myTarget->setEnabled(true);
    myTarget = nullptr;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

void UTIEditor::editUTI(const std::shared_ptr<UTIItem>& item, UTIListControl* list, bool isNew) {
    // The item is shared, not copied, so what AddButton_Action writes into it is seen by the
    // list's row as well. A null item leaves the form blank.
    myItem = item;
    myTarget = list;
    const infoLists::UTIFields f = item ? infoLists::fieldsFromItem(*item) : infoLists::UTIFields{};
    m_description->setText(f.description);
    m_conformsTo->setText(f.conformsTo);
    m_extensions->setText(f.extensions);
    m_iconFile->setEditText(f.iconFile);
    m_identifier->setText(f.identifier);
    m_mimeTypes->setText(f.mimeTypes);
    m_osTypes->setText(f.osTypes);
    m_owner->setChecked(f.owner);
    m_pasteboardTypes->setText(f.pasteboardTypes);
    m_referenceURL->setText(f.referenceURL);
    setBehavior(Halyard2015::NSPopoverBehavior::ApplicationDefined);
    if (list) {
        // Keeps the user from changing the rows while one of them is being edited. releaseList or
        // abandon has to undo it.
        list->setEnabled(false);
        if (std::shared_ptr<crateloomDocument> doc = list->document()) {
            // Adding the first entry to an empty combo box selects it and overwrites the edit
            // text, so the declaration's own icon name is saved here and put back after the loop.
            const QString typed = m_iconFile->currentText();
            for (const fw::FileRef& icon : doc->resourceItemsFromExtensions(QStringLiteral("icns")))
                if (icon)
                    m_iconFile->addItem(infoLists::oneLine(icon->name()));
            m_iconFile->setEditText(typed);
        }
        // The popover goes with the window of its list.
        m_watchedWindow = list->window();
        m_watchedWindow->installEventFilter(this);
    }
    // The caption is more than a label: AddButton_Action reads it to decide between adding a row
    // and updating the present one.
    m_addButton->setText(isNew ? standardConstants::add() : standardConstants::done());
}

infoLists::UTIFields UTIEditor::fields() const {
    infoLists::UTIFields f;
    f.description = m_description->text();
    f.identifier = m_identifier->text();
    f.iconFile = m_iconFile->currentText();
    f.conformsTo = m_conformsTo->text();
    f.referenceURL = m_referenceURL->text();
    f.extensions = m_extensions->text();
    f.mimeTypes = m_mimeTypes->text();
    f.pasteboardTypes = m_pasteboardTypes->text();
    f.osTypes = m_osTypes->text();
    f.owner = m_owner->isChecked();
    return f;
}

// Works in two stages: field problems refuse outright, while a duplicate identifier is put to the
// user. On false the popover stays open, the list stays disabled and the item is unchanged.
bool UTIEditor::mayConfirm() {
    const QList<infoLists::UTIFieldProblem> problems = infoLists::UTIFieldProblems(fields());
    if (!problems.isEmpty()) {
        // The popover stays open with what was typed, at the first field at fault.
        QStringList texts;
        for (const infoLists::UTIFieldProblem& p : problems)
            texts << p.text;
        docframework::dialogs().showMessageBox(texts.join(QLatin1Char('\n')), this);
        QLineEdit* at = nullptr;
        // The message names each problem found, but the focus can go to one field, so the first
        // problem decides.
        switch (problems.first().field) {
        case infoLists::UTIFieldProblem::Identifier: at = m_identifier; break;
        case infoLists::UTIFieldProblem::Extensions: at = m_extensions; break;
        case infoLists::UTIFieldProblem::MIMETypes: at = m_mimeTypes; break;
        case infoLists::UTIFieldProblem::OSTypes: at = m_osTypes; break;
        }
        // The message took the keyboard: it comes back to the field at fault.
        activateWindow();
        at->setFocus();
        at->selectAll();
        return false;
    }
    UTIListControl* list = myTarget.data();
    // A list that is gone ends the loop at once, and the identifier then counts as unique.
    for (int row = 0; list && row < list->topLevelItemCount(); ++row) {
        const std::shared_ptr<UTIItem> other = list->itemAt(row);
        // The edited declaration is skipped by pointer, so it does not clash with its own row.
        // Case is ignored: "com.example.Doc" and "com.example.doc" count as the same type.
        if (!other || other == myItem || other->Identifier().compare(identifierText(), Qt::CaseInsensitive) != 0)
            continue;
        docframework::MessageDialogRequest warning;
        warning.icon = docframework::DialogIcon::Caution;
        warning.message = QStringLiteral("Another UTI declaration has the identifier \"%1\".").arg(identifierText());
        warning.explanation = QStringLiteral("The application would declare the type twice.");
        warning.actionCaption = m_addButton->text();
        warning.cancelShown = true;
        warning.sheetParent = this;
        // Any answer but the action button returns to the form, at the identifier.
        if (docframework::dialogs().showMessageDialog(warning) != docframework::DialogButton::Action) {
            activateWindow();
            m_identifier->setFocus();
            return false;
        }
        // One consent is enough, even if further rows have the same identifier.
        break;
    }
    return true;
}

// The single-line form serves both the comparison and the warning, so the user reads exactly what
// was compared.
QString UTIEditor::identifierText() const { return infoLists::oneLine(m_identifier->text()); }

void UTIEditor::AddButton_Action() {
    UTIListControl* list = myTarget.data();
    // Without its list or its document the declaration has nowhere to go.
    if (myItem && list && list->document()) {
        // Returns before releaseList, so the user can correct the input and confirm again.
        if (!mayConfirm())
            return;
        const QString caption = m_addButton->text();
        if (caption.compare(standardConstants::add(), Qt::CaseInsensitive) == 0) {
            // The item is filled before addUTI, which builds the new row's cells from it and, with
            // true, also stores the list.
            infoLists::updateItem(*myItem, fields());
            list->addUTI(myItem, true);
        } else if (caption.compare(standardConstants::done(), Qt::CaseInsensitive) == 0) {
            // The row that shows this very declaration, wherever it is now.
            const int row = list->rowOfItem(myItem.get());
            // A row that has gone gives -1; the item is then left alone and the popover just
            // closes.
            if (row >= 0) {
                // The order matters: the item gets the new values, the row is redrawn from the
                // item, and then the list is stored.
                infoLists::updateItem(*myItem, fields());
                list->updateRow(row);
                list->updateUTIs();
            }
        }
    }
    // Releasing clears myTarget, so a second confirmation arriving during the close finds no list
    // and writes nothing.
    releaseList();
    closePopover(false);
}

// Has nothing to undo, since what was typed lives in the fields until updateItem copies it.
void UTIEditor::cancelButton_Action() {
    releaseList();
    closePopover(false);
}

// Goes further than releaseList by dropping the item too. The list calls it before its rows go,
// and eventFilter when the watched window closes or hides.
void UTIEditor::abandon() {
    if (myTarget)
        myTarget->setEnabled(true);
    myTarget = nullptr;
    myItem = nullptr;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    closePopover(false);
}

QMenu* UTIEditor::buildConformsMenu() {
    // Has no parent, so the caller must delete it. A "-" in the entries becomes a separator, which
    // gives nine choices in four groups.
    auto* menu = new QMenu;
    for (const char* entry : {"public.data", "public.item", "-", "public.directory", "com.apple.package", "-",
                              "public.image", "public.audio", "-", "public.composite-content", "com.pkware.zip-archive",
                              "public.zip-archive"}) {
        if (QLatin1String(entry) == QLatin1String("-"))
            menu->addSeparator();
        else
            menu->addAction(QString::fromLatin1(entry));
    }
    return menu;
}

void UTIEditor::conformsChosen(QAction* chosen) {
    // Dismissing the menu without a choice arrives here as null.
    if (!chosen || chosen->isSeparator())
        return;
    m_conformsTo->setText(infoLists::appendConformance(m_conformsTo->text(), chosen->text()));
}

void UTIEditor::conformsMenu_Action() {
    // The chosen action belongs to the menu, so the menu has to live until conformsChosen has read
    // its text.
    std::unique_ptr<QMenu> menu(buildConformsMenu());
    const QRect frame = tillerset::frameOnScreen(m_conformsButton, true);
    conformsChosen(menu->exec(frame.topLeft()));
}

void UTIEditor::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    // Return is the main key, Enter the one on the keypad; both confirm like the button, with the
    // same checks.
    case Qt::Key_Enter:
        AddButton_Action();
        event->accept();
        return;
    case Qt::Key_Escape:
        cancelButton_Action();
        event->accept();
        return;
    default:
        NSPopover::keyPressEvent(event);
    }
}

bool UTIEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) {
        // The window is going, so the input is dropped without a question. This removes the
        // running filter, which Qt allows.
        abandon();
        // False lets the window handle its own close or hide.
        return false;
    }
    return NSPopover::eventFilter(watched, event);
}
