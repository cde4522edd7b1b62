#pragma once
// The one place where the panes, popovers and controls of higher subsystems
// plug into the editor window. For each part there is a small abstract
// interface holding exactly what the window and the settings document ask
// of it, and a maker that the part's subsystem registers at start-up (from
// the program's main). A part left unregistered stops the program when the
// first editor window is made, with a message naming the part.
//
// Notices from a part to the window are Qt signals; the window connects
// them when it makes the part. Requests a part makes for the settings
// document are callbacks that the window sets on it (setDocumentRequest);
// they answer nil once the document has gone.
//
// The settings document owns its window and so every part in it: a part
// given the document keeps it weakly (std::weak_ptr), or the two keep each
// other alive and neither is ever released.
//
// Every maker and registry function is for the main thread only.
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "bridge/NSDictionary.h"
#include "controls/NSArrayEditor.h"
#include "framework/FileHandle.h"

class crateloomDocument;
class scriptEditorWindow;
namespace docframework {
class MenuHandlerTable;
}

namespace editor {

// What a part calls to get the window's settings document; nil when the
// document is gone.
using DocumentRequest = std::function<std::shared_ptr<crateloomDocument>()>;

// ---------------------------------------------------------------------------
// The Info pane (`plistOptionsControl`), the window's control "propertyList",
// 600 x 739.
class InfoPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~InfoPane() override;

    // The pane's request for its document (its `clDocument` event).
    void setDocumentRequest(DocumentRequest request) { m_documentRequest = std::move(request); }
    std::shared_ptr<crateloomDocument> clDocument() const;

    // Filled by the settings document while it shows its settings:
    // documentTypesList.documentTypes (the "docTypes" dictionary itself),
    // mainKeys.NSDictionaryValue (the "plistValues" dictionary itself; a
    // plain assignment, no redraw), URlAlises.document, UTITypes.document,
    // and the UTIAction row tagged with the value (unchanged when none is).
    virtual void setDocumentTypes(const NSDictionaryRef& docTypes) = 0;
    virtual void setMainKeys(const NSDictionaryRef& plistValues) = 0;
    virtual void setURLAliasesDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    virtual void setUTIDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    virtual void setUTIAction(int tag) = 0;
    // Each arrival of the pane: mainKeys rebuilds its rows from its dictionary.
    virtual void updateMainKeys() = 0;

signals:
    // The key editor or the document types list changed the document's data.
    void changed();

private:
    DocumentRequest m_documentRequest;
};

// ---------------------------------------------------------------------------
// The Capabilities pane (`sandboxSettings`), the window's control
// "sandboxSettings1", 600 x 1413.
class CapabilitiesPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~CapabilitiesPane() override;

    // The pane's `document` event.
    void setDocumentRequest(DocumentRequest request) { m_documentRequest = std::move(request); }
    std::shared_ptr<crateloomDocument> document() const;

    // `Entitlements`: sets every check box, radio set and list from the
    // document's entitlements dictionary (edited in place from then on).
    virtual void setEntitlements(const NSDictionaryRef& entitlements) = 0;
    // Enables the iCloud group when the identity is a Mac App Store one,
    // else shows the explanation instead.
    virtual void updateDisplay(bool enabled) = 0;
    // Filled by the settings document: the sandbox row (0 automatic, 1 on,
    // 2 off), the online services' settings dictionary, and whether helpers
    // are signed with the inherited entitlements.
    virtual void setSandboxMode(int row) = 0;
    virtual void setAppleServices(const NSDictionaryRef& settings) = 0;
    virtual void setUseInheritance(bool on) = 0;

signals:
    void changedValue();
    void sandboxApplication(int value);
    void inheritanceChanged(bool value);

private:
    DocumentRequest m_documentRequest;
};

// ---------------------------------------------------------------------------
// The container-migration list (`migrationPathList`) of the General pane,
// the window's control "migrationPaths". Its selection-change event is the
// list's itemSelectionChanged() signal, which the General pane handles.
class MigrationPathList : public NSArrayEditor {
    Q_OBJECT
public:
    using NSArrayEditor::NSArrayEditor;
    ~MigrationPathList() override;

    // `document`: assigning stores it and reloads the rows from its manifest.
    virtual void setDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    virtual std::shared_ptr<crateloomDocument> document() const = 0;
    // The General pane's add button: opens the path editor in its add form,
    // beside the anchor.
    virtual void addPath(QWidget* anchor) = 0;
    // The remove button calls the inherited removeSelected; the selection
    // is the list's own (selectedItems).
};

// ---------------------------------------------------------------------------
// The Other pane (`otherOptionsInterface`), the window's control "myOthers",
// 600 x 751, hidden until its first arrival. The window binds none of its
// events.
class OtherPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~OtherPane() override;

    // Nil until set; setting binds the pane to the document's cleaning
    // options and fills it.
    virtual std::shared_ptr<crateloomDocument> document() const = 0;
    virtual void setDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    // Makes the "cleanOnBuildOnly" check box invisible.
    virtual void hideXojoElements() = 0;
    // False at creation.
    virtual bool displayingSettings() const = 0;
};

// ---------------------------------------------------------------------------
// The Report pane (`appInformationControl`), the window's control
// "appReport", 600 x 384. The window binds none of its events.
class ReportPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~ReportPane() override;

    // The first assignment stores the document and, when the processed
    // application exists, starts gathering its facts on a worker thread;
    // later assignments change nothing.
    virtual void setDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    virtual bool hasDocument() const = 0;
    // With a document: forgets it and assigns it again, so the facts are
    // gathered afresh; without one nothing.
    virtual void updateDetails() = 0;
    // The control choosing the kind of executables report (given the small
    // control size on each arrival); nullptr when the pane has none.
    virtual QWidget* executableReportType() const = 0;
};

// ---------------------------------------------------------------------------
// The help-book well (`helpWell`), the General pane's control "helpPath",
// 286 x 32, takes the focus. The window binds none of its events.
class HelpWell : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~HelpWell() override;

    // `document`: stores it and refreshes the display.
    virtual void setDocument(const std::shared_ptr<crateloomDocument>& document) = 0;
    virtual std::shared_ptr<crateloomDocument> document() const = 0;
    // Redraws the well from the document's help settings.
    virtual void updateDisplay() = 0;
    // Pops up the well's action menu at the mouse and carries out the
    // chosen item (the General pane's option button beside the well).
    virtual void showActionMenu() = 0;
};

// ---------------------------------------------------------------------------
// The build-script button (`scriptButton`), the window's control
// "scriptButton1", 90 x 19. The window binds none of its events.
class ScriptButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    ~ScriptButton() override;

    // The file the button offers; it shows the file's icon.
    virtual void setScriptFile(const fw::FileRef& file) = 0;
    virtual fw::FileRef scriptFile() const = 0;
    // Sets the button up for its window; called once, when the window opens.
    virtual void configure() = 0;
};

// ---------------------------------------------------------------------------
// The General pane's handlers: one binder, run when the window has made all
// its controls and before the window's opening steps, connects the General
// pane's controls (the window's own, reached through its accessors) to its
// handlers and runs their Open handlers. The object it answers belongs to
// the window (make it a child of the window) and carries the three methods
// the window and the document call.
class GeneralPane : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~GeneralPane() override;

    // Category, minimum system version, copyright and high-resolution
    // controls from the document's Info.plist values.
    virtual void updateSimpleInterface() = 0;
    // The icon well from the document's custom icon.
    virtual void updateIconPreview() = 0;
    // Makes the image file the document's custom icon; problems go to the
    // window's displayPrettyError with icon 1.
    virtual void setApplicationImage(const fw::FileRef& file) = 0;
};

// ---------------------------------------------------------------------------
// The behaviour-flags popover (`moreSimpleplistproperties`) that the General
// pane's first option button opens. Not a widget here: the popover is its
// subsystem's window and reaches the document through the editor window.
class BehaviourFlagsPopover {
public:
    virtual ~BehaviourFlagsPopover();
    // Fills the controls from the editor's document and shows the popover
    // beside the editor's rightSideOptions(0).
    virtual void showoptions(scriptEditorWindow* editor) = 0;
};

// ---------------------------------------------------------------------------
// Makers. A maker answers a new part with the given parent (nullptr when it
// can't make one, which gives the placeholder).
using InfoPaneMaker = std::function<InfoPane*(QWidget* parent)>;
using CapabilitiesPaneMaker = std::function<CapabilitiesPane*(QWidget* parent)>;
using MigrationPathListMaker = std::function<MigrationPathList*(QWidget* parent)>;
using OtherPaneMaker = std::function<OtherPane*(QWidget* parent)>;
using ReportPaneMaker = std::function<ReportPane*(QWidget* parent)>;
using HelpWellMaker = std::function<HelpWell*(QWidget* parent)>;
using ScriptButtonMaker = std::function<ScriptButton*(QWidget* parent)>;
using GeneralPaneBinder = std::function<GeneralPane*(scriptEditorWindow& window)>;
// The open popover, or a new one when none is open.
using BehaviourFlagsAccessor = std::function<BehaviourFlagsPopover*()>;
// Adds menu handlers to every editor window as it binds its own (after
// them, so a part adds names and does not take the window's); the enabler,
// when given, runs at the end of each of the window's menu-enabling steps.
using MenuHandlerAdder = std::function<void(scriptEditorWindow& window, docframework::MenuHandlerTable& handlers)>;
using MenuEnabler = std::function<void(scriptEditorWindow& window)>;

// Registration: a later registration of the same part replaces the earlier
// one; an empty function goes back to the placeholder.
void registerInfoPane(InfoPaneMaker maker);
void registerCapabilitiesPane(CapabilitiesPaneMaker maker);
void registerMigrationPathList(MigrationPathListMaker maker);
void registerOtherPane(OtherPaneMaker maker);
void registerReportPane(ReportPaneMaker maker);
void registerHelpWell(HelpWellMaker maker);
void registerScriptButton(ScriptButtonMaker maker);
void registerGeneralPane(GeneralPaneBinder binder);
void registerBehaviourFlagsPopover(BehaviourFlagsAccessor accessor);
// Each call adds one more; they run in the order registered.
void registerMenuHandlers(MenuHandlerAdder adder, MenuEnabler enabler = {});

// Makes the registered part; stops the program when none is. Never nullptr.
InfoPane* makeInfoPane(QWidget* parent);
CapabilitiesPane* makeCapabilitiesPane(QWidget* parent);
MigrationPathList* makeMigrationPathList(QWidget* parent);
OtherPane* makeOtherPane(QWidget* parent);
ReportPane* makeReportPane(QWidget* parent);
HelpWell* makeHelpWell(QWidget* parent);
ScriptButton* makeScriptButton(QWidget* parent);
// The General pane's handlers bound over the window's controls; nullptr
// while none is registered (the controls then show what they are given
// and the three methods do nothing).
GeneralPane* bindGeneralPane(scriptEditorWindow& window);
// nullptr while none is registered.
BehaviourFlagsPopover* behaviourFlagsPopover();
// Runs every registered adder, or every enabler, for the window.
void addRegisteredMenuHandlers(scriptEditorWindow& window, docframework::MenuHandlerTable& handlers);
void enableRegisteredMenuItems(scriptEditorWindow& window);

// Whether the part is a placeholder: the identity pop-up while the identities
// subsystem registered none, or a test's stand-in (property "crateloomPlaceholder").
bool isPlaceholder(const QObject* part);

// The parts nothing has registered, by name; the program's start-up checks
// that none is left. (Menu handlers are additions: none is no gap.)
QStringList unregisteredParts();

// Forgets every registration (tests).
void resetRegistrations();

} // namespace editor
