/*
 * Connects the editor window to its parts through callables registered beforehand, so this code
 * needs no knowledge of the concrete classes. The register functions fill one shared Registry, and
 * the make functions call the stored makers through makeWith, which stops the program when a part
 * can't be made. The General pane and the behaviour-flags popover are optional here and come back
 * null instead. Registration therefore has to come before the first window is built.
 */
#include "editor/EditorParts.h"

#include <vector>

namespace editor {

InfoPane::~InfoPane() = default;
CapabilitiesPane::~CapabilitiesPane() = default;
MigrationPathList::~MigrationPathList() = default;
OtherPane::~OtherPane() = default;
ReportPane::~ReportPane() = default;
HelpWell::~HelpWell() = default;
ScriptButton::~ScriptButton() = default;
GeneralPane::~GeneralPane() = default;
BehaviourFlagsPopover::~BehaviourFlagsPopover() = default;

// The document is asked for on each call and not kept, so the pane follows whatever the callback
// returns at that moment. Without a callback the result is null.
std::shared_ptr<crateloomDocument> InfoPane::clDocument() const {
    return m_documentRequest ? m_documentRequest() : nullptr;
}

std::shared_ptr<crateloomDocument> CapabilitiesPane::document() const {
    return m_documentRequest ? m_documentRequest() : nullptr;
}

namespace {

constexpr const char* kPlaceholderProperty = "crateloomPlaceholder";

// Each part has a single slot, so registering it again replaces the earlier callable. Menu
// handlers are a list instead: every registration adds a pair, and the same pair registered twice
// runs twice.
struct Registry {
    InfoPaneMaker info;
    CapabilitiesPaneMaker capabilities;
    MigrationPathListMaker migration;
    OtherPaneMaker other;
    ReportPaneMaker report;
    HelpWellMaker help;
    ScriptButtonMaker scriptButton;
    GeneralPaneBinder general;
    BehaviourFlagsAccessor behaviourFlags;
    std::vector<std::pair<MenuHandlerAdder, MenuEnabler>> menus;
};

Registry& registry() {
    // A function-local static is built on first use, so a registration made during the start-up of
    // another source file still finds a constructed Registry.
    static Registry r;
    return r;
}

} // namespace

void registerInfoPane(InfoPaneMaker maker) { registry().info = std::move(maker); }
void registerCapabilitiesPane(CapabilitiesPaneMaker maker) { registry().capabilities = std::move(maker); }
void registerMigrationPathList(MigrationPathListMaker maker) { registry().migration = std::move(maker); }
void registerOtherPane(OtherPaneMaker maker) { registry().other = std::move(maker); }
void registerReportPane(ReportPaneMaker maker) { registry().report = std::move(maker); }
void registerHelpWell(HelpWellMaker maker) { registry().help = std::move(maker); }
void registerScriptButton(ScriptButtonMaker maker) { registry().scriptButton = std::move(maker); }
void registerGeneralPane(GeneralPaneBinder binder) { registry().general = std::move(binder); }
void registerBehaviourFlagsPopover(BehaviourFlagsAccessor accessor) { registry().behaviourFlags = std::move(accessor); }
void registerMenuHandlers(MenuHandlerAdder adder, MenuEnabler enabler) {
    registry().menus.emplace_back(std::move(adder), std::move(enabler));
}

namespace {
// A part the program did not register would leave the editor window
// without it: that is a fault of the program's start, said at once.
template <typename Part, typename Maker>
Part* makeWith(const Maker& maker, QWidget* parent, const char* part) {
    // An empty maker and a maker that returns null end the same way. qFatal doesn't return, so
    // made is valid from here on and callers need no null check.
    Part* made = maker ? maker(parent) : nullptr;
    if (!made)
        qFatal("The editor's %s is not registered: the program registers every part at start-up.", part);
    // A maker may have ignored the parent it was given. Setting it here makes the parent own the
    // part; the test avoids a needless setParent, which would hide the widget.
    if (parent && made->parentWidget() != parent)
        made->setParent(parent);
    return made;
}
} // namespace

InfoPane* makeInfoPane(QWidget* parent) {
    return makeWith<InfoPane>(registry().info, parent, "Info pane");
}
CapabilitiesPane* makeCapabilitiesPane(QWidget* parent) {
    return makeWith<CapabilitiesPane>(registry().capabilities, parent, "Capabilities pane");
}
MigrationPathList* makeMigrationPathList(QWidget* parent) {
    return makeWith<MigrationPathList>(registry().migration, parent, "migration path list");
}
OtherPane* makeOtherPane(QWidget* parent) {
    return makeWith<OtherPane>(registry().other, parent, "Other pane");
}
ReportPane* makeReportPane(QWidget* parent) {
    return makeWith<ReportPane>(registry().report, parent, "Report pane");
}
HelpWell* makeHelpWell(QWidget* parent) {
    return makeWith<HelpWell>(registry().help, parent, "help well");
}
ScriptButton* makeScriptButton(QWidget* parent) {
    return makeWith<ScriptButton>(registry().scriptButton, parent, "build-script button");
}

// Unlike the make functions this returns null when no binder is registered, so the caller has to
// check the result.
GeneralPane* bindGeneralPane(scriptEditorWindow& window) {
    return registry().general ? registry().general(window) : nullptr;
}

BehaviourFlagsPopover* behaviourFlagsPopover() {
    return registry().behaviourFlags ? registry().behaviourFlags() : nullptr;
}

void addRegisteredMenuHandlers(scriptEditorWindow& window, docframework::MenuHandlerTable& handlers) {
    // A copy: an adder may register more.
    const auto menus = registry().menus;
    // Handlers run in order of registration. Looping over the registry itself would be invalid
    // once an adder registers more, since the vector may reallocate; a pair added during the loop
    // first runs on the next call.
    for (const auto& [adder, enabler] : menus)
        if (adder)
            adder(window, handlers);
}

void enableRegisteredMenuItems(scriptEditorWindow& window) {
    // Also a copy, so an enabler may register handlers while the loop runs. Either half of a pair
    // may be empty and is then skipped.
    const auto menus = registry().menus;
    for (const auto& [adder, enabler] : menus)
        if (enabler)
            enabler(window);
}

bool isPlaceholder(const QObject* part) {
    // A null part and a part without the property both give false, because an unset property reads
    // as an invalid QVariant.
    return part && part->property(kPlaceholderProperty).toBool();
}

QStringList unregisteredParts() {
    const Registry& r = registry();
    QStringList empty;
    // Looks only at whether a callable is stored and doesn't call it, so a maker that would return
    // null still counts as registered. Menu handlers aren't checked.
    const auto check = [&](bool registered, const char* name) {
        if (!registered)
            empty << QString::fromLatin1(name);
    };
    check(bool(r.info), "Info pane");
    check(bool(r.capabilities), "Capabilities pane");
    check(bool(r.migration), "migration path list");
    check(bool(r.other), "Other pane");
    check(bool(r.report), "Report pane");
    check(bool(r.help), "help well");
    check(bool(r.scriptButton), "build-script button");
    check(bool(r.general), "General pane");
    check(bool(r.behaviourFlags), "behaviour-flags popover");
    return empty;
}

// Assigning a fresh Registry empties every slot and the menu list, destroying the stored callables
// with whatever they captured. The make functions then stop the program until their parts are
// registered again.
void resetRegistrations() { registry() = Registry{}; }

} // namespace editor
