#include "editor/EditorParts.h"

#include <QFileInfo>
#include <QLabel>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <vector>

#include "bridge/NSArray.h"
#include "document/crateloomDocument.h"
#include "document/helpSettings.h"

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

std::shared_ptr<crateloomDocument> InfoPane::clDocument() const {
    return m_documentRequest ? m_documentRequest() : nullptr;
}

std::shared_ptr<crateloomDocument> CapabilitiesPane::document() const {
    return m_documentRequest ? m_documentRequest() : nullptr;
}

namespace {

constexpr const char* kPlaceholderProperty = "crateloomPlaceholder";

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
    static Registry r;
    return r;
}

// A pane of a subsystem this program was built without: its name and size,
// and a line saying so, so that a user sees why the pane is empty.
void fillPlaceholder(QWidget* pane, const QString& name, const QString& caption, QSize size) {
    pane->setObjectName(name);
    pane->setProperty(kPlaceholderProperty, true);
    pane->resize(size);
    pane->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(pane);
    auto* label = new QLabel(QObject::tr("The %1 pane is not in this build.").arg(caption), pane);
    label->setObjectName(QStringLiteral("placeholderMessage"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

class PlaceholderInfoPane : public InfoPane {
public:
    explicit PlaceholderInfoPane(QWidget* parent) : InfoPane(parent) {
        fillPlaceholder(this, QStringLiteral("propertyList"), tr("Info"), {600, 739});
    }
    void setDocumentTypes(const NSDictionaryRef&) override {}
    void setMainKeys(const NSDictionaryRef&) override {}
    void setURLAliasesDocument(const std::shared_ptr<crateloomDocument>&) override {}
    void setUTIDocument(const std::shared_ptr<crateloomDocument>&) override {}
    void setUTIAction(int) override {}
    void updateMainKeys() override {}
};

class PlaceholderCapabilitiesPane : public CapabilitiesPane {
public:
    explicit PlaceholderCapabilitiesPane(QWidget* parent) : CapabilitiesPane(parent) {
        fillPlaceholder(this, QStringLiteral("sandboxSettings1"), tr("Capabilities"), {600, 1413});
    }
    void setEntitlements(const NSDictionaryRef&) override {}
    void updateDisplay(bool) override {}
    void setSandboxMode(int) override {}
    void setAppleServices(const NSDictionaryRef&) override {}
    void setUseInheritance(bool) override {}
};

class PlaceholderOtherPane : public OtherPane {
public:
    explicit PlaceholderOtherPane(QWidget* parent) : OtherPane(parent) {
        fillPlaceholder(this, QStringLiteral("myOthers"), tr("Other"), {600, 751});
    }
    std::shared_ptr<crateloomDocument> document() const override { return nullptr; }
    void setDocument(const std::shared_ptr<crateloomDocument>&) override {}
    void hideXojoElements() override {}
    bool displayingSettings() const override { return false; }
};

class PlaceholderReportPane : public ReportPane {
public:
    explicit PlaceholderReportPane(QWidget* parent) : ReportPane(parent) {
        fillPlaceholder(this, QStringLiteral("appReport"), tr("Report"), {600, 384});
    }
    void setDocument(const std::shared_ptr<crateloomDocument>&) override {}
    bool hasDocument() const override { return false; }
    void updateDetails() override {}
    QWidget* executableReportType() const override { return nullptr; }
};

// The paths of the document's migration manifest, read-only.
class PlaceholderMigrationPathList : public MigrationPathList {
public:
    explicit PlaceholderMigrationPathList(QWidget* parent) : MigrationPathList(parent) {
        setObjectName(QStringLiteral("migrationPaths"));
        setProperty(kPlaceholderProperty, true);
    }
    void setDocument(const std::shared_ptr<crateloomDocument>& document) override {
        m_document = document;
        setArrayValue(document ? document->containerMigration() : nullptr);
    }
    std::shared_ptr<crateloomDocument> document() const override { return m_document.lock(); }
    void addPath(QWidget*) override {}

protected:
    void displayArray(const NSArrayRef& value) override {
        if (!value)
            return;
        for (int64_t i = 0; i < value->count(); ++i) {
            auto* row = new QTreeWidgetItem(this);
            row->setText(0, value->stringAtIndex(i));
        }
    }
    bool deleteRow(int) override { return true; } // shows, never edits

private:
    std::weak_ptr<crateloomDocument> m_document;
};

// The help book's folder name, or a dash.
class PlaceholderHelpWell : public HelpWell {
public:
    explicit PlaceholderHelpWell(QWidget* parent) : HelpWell(parent) {
        setObjectName(QStringLiteral("helpPath"));
        setProperty(kPlaceholderProperty, true);
        resize(286, 32);
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_label = new QLabel(this);
        layout->addWidget(m_label);
        updateDisplay();
    }
    void setDocument(const std::shared_ptr<crateloomDocument>& document) override {
        m_document = document;
        updateDisplay();
    }
    std::shared_ptr<crateloomDocument> document() const override { return m_document.lock(); }
    void updateDisplay() override;
    void showActionMenu() override {} // read-only: nothing to choose

private:
    std::weak_ptr<crateloomDocument> m_document;
    QLabel* m_label;
};

class PlaceholderScriptButton : public ScriptButton {
public:
    explicit PlaceholderScriptButton(QWidget* parent) : ScriptButton(parent) {
        setObjectName(QStringLiteral("scriptButton1"));
        setProperty(kPlaceholderProperty, true);
        setText(tr("Untitled"));
        resize(90, 19);
    }
    void setScriptFile(const fw::FileRef& file) override {
        m_file = file;
        setText(file ? file->name() : tr("Untitled"));
    }
    fw::FileRef scriptFile() const override { return m_file; }
    void configure() override {}

private:
    fw::FileRef m_file;
};

} // namespace

void PlaceholderHelpWell::updateDisplay() {
    const auto doc = m_document.lock();
    const auto help = doc ? doc->help() : nullptr;
    const QString name = help ? help->foldername() : QString();
    m_label->setText(name.isEmpty() ? QStringLiteral("—") : name);
}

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
template <typename Part, typename Placeholder, typename Maker>
Part* makeWith(const Maker& maker, QWidget* parent) {
    Part* part = maker ? maker(parent) : nullptr;
    if (!part)
        part = new Placeholder(parent);
    else if (parent && part->parentWidget() != parent)
        part->setParent(parent);
    return part;
}
} // namespace

InfoPane* makeInfoPane(QWidget* parent) {
    return makeWith<InfoPane, PlaceholderInfoPane>(registry().info, parent);
}
CapabilitiesPane* makeCapabilitiesPane(QWidget* parent) {
    return makeWith<CapabilitiesPane, PlaceholderCapabilitiesPane>(registry().capabilities, parent);
}
MigrationPathList* makeMigrationPathList(QWidget* parent) {
    return makeWith<MigrationPathList, PlaceholderMigrationPathList>(registry().migration, parent);
}
OtherPane* makeOtherPane(QWidget* parent) {
    return makeWith<OtherPane, PlaceholderOtherPane>(registry().other, parent);
}
ReportPane* makeReportPane(QWidget* parent) {
    return makeWith<ReportPane, PlaceholderReportPane>(registry().report, parent);
}
HelpWell* makeHelpWell(QWidget* parent) {
    return makeWith<HelpWell, PlaceholderHelpWell>(registry().help, parent);
}
ScriptButton* makeScriptButton(QWidget* parent) {
    return makeWith<ScriptButton, PlaceholderScriptButton>(registry().scriptButton, parent);
}

GeneralPane* bindGeneralPane(scriptEditorWindow& window) {
    return registry().general ? registry().general(window) : nullptr;
}

BehaviourFlagsPopover* behaviourFlagsPopover() {
    return registry().behaviourFlags ? registry().behaviourFlags() : nullptr;
}

void addRegisteredMenuHandlers(scriptEditorWindow& window, docframework::MenuHandlerTable& handlers) {
    // A copy: an adder may register more.
    const auto menus = registry().menus;
    for (const auto& [adder, enabler] : menus)
        if (adder)
            adder(window, handlers);
}

void enableRegisteredMenuItems(scriptEditorWindow& window) {
    const auto menus = registry().menus;
    for (const auto& [adder, enabler] : menus)
        if (enabler)
            enabler(window);
}

bool isPlaceholder(const QObject* part) {
    return part && part->property(kPlaceholderProperty).toBool();
}

void resetRegistrations() { registry() = Registry{}; }

} // namespace editor
