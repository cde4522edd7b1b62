/*
 * Subclasses the editor window's part interfaces with inert widgets and registers one factory for
 * each. The four panes are filled by fillStandIn and drop what their setters receive. The
 * migration list, the help well and the script button keep what they are given and show it,
 * read-only. The first two hold the document weakly, so they never keep it alive and their
 * accessors answer null once it is gone. The classes sit in an unnamed namespace, so other code
 * reaches them through registerEditorStandIns.
 */
#include "support/EditorStandIns.h"

#include <QLabel>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "bridge/NSArray.h"
#include "document/crateloomDocument.h"
#include "document/helpSettings.h"
#include "editor/EditorParts.h"

using namespace editor;

namespace {

// Set to true on every widget made here: by fillStandIn for the panes, in the constructor for the
// others.
constexpr const char* kStandInProperty = "crateloomPlaceholder";

// A pane the test does not drive: its name and size, and a line saying
// that it stands in for the real one.
void fillStandIn(QWidget* pane, const QString& name, const QString& caption, QSize size) {
    // Runs in the constructor of each pane, once the base class is built. The object name differs
    // from pane to pane, so findChild can tell them apart.
    pane->setObjectName(name);
    pane->setProperty(kStandInProperty, true);
    pane->resize(size);
    // Keeps the pane out of the tab order, and a click on it does not take the focus.
    pane->setFocusPolicy(Qt::NoFocus);
    // The layout installs itself on the pane and the label is a child of it, so Qt deletes both
    // with the pane.
    auto* layout = new QVBoxLayout(pane);
    auto* label = new QLabel(QStringLiteral("A stand-in for the %1 pane.").arg(caption), pane);
    label->setObjectName(QStringLiteral("placeholderMessage"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

class StandInInfoPane : public InfoPane {
public:
    explicit StandInInfoPane(QWidget* parent) : InfoPane(parent) {
        fillStandIn(this, QStringLiteral("propertyList"), QStringLiteral("Info"), {600, 739});
    }
    void setDocumentTypes(const NSDictionaryRef&) override {}
    void setMainKeys(const NSDictionaryRef&) override {}
    void setURLAliasesDocument(const std::shared_ptr<crateloomDocument>&) override {}
    void setUTIDocument(const std::shared_ptr<crateloomDocument>&) override {}
    void setUTIAction(int) override {}
    void updateMainKeys() override {}
};

class StandInCapabilitiesPane : public CapabilitiesPane {
public:
    explicit StandInCapabilitiesPane(QWidget* parent) : CapabilitiesPane(parent) {
        fillStandIn(this, QStringLiteral("sandboxSettings1"), QStringLiteral("Capabilities"), {600, 1413});
    }
    void setEntitlements(const NSDictionaryRef&) override {}
    void updateDisplay(bool) override {}
    void setSandboxMode(int) override {}
    void setAppleServices(const NSDictionaryRef&) override {}
    void setUseInheritance(bool) override {}
};

class StandInOtherPane : public OtherPane {
public:
    explicit StandInOtherPane(QWidget* parent) : OtherPane(parent) {
        fillStandIn(this, QStringLiteral("myOthers"), QStringLiteral("Other"), {600, 751});
    }
    // Null even after setDocument, which drops its argument, so callers meet a pane without a
    // document.
    std::shared_ptr<crateloomDocument> document() const override { return nullptr; }
    void setDocument(const std::shared_ptr<crateloomDocument>&) override {}
    void hideXojoElements() override {}
    bool displayingSettings() const override { return false; }
};

class StandInReportPane : public ReportPane {
public:
    explicit StandInReportPane(QWidget* parent) : ReportPane(parent) {
        fillStandIn(this, QStringLiteral("appReport"), QStringLiteral("Report"), {600, 384});
    }
    void setDocument(const std::shared_ptr<crateloomDocument>&) override {}
    bool hasDocument() const override { return false; }
    void updateDetails() override {}
    QWidget* executableReportType() const override { return nullptr; }
};

// The paths of the document's migration manifest, read-only.
class StandInMigrationPathList : public MigrationPathList {
public:
    explicit StandInMigrationPathList(QWidget* parent) : MigrationPathList(parent) {
        setObjectName(QStringLiteral("migrationPaths"));
        setProperty(kStandInProperty, true);
    }
    void setDocument(const std::shared_ptr<crateloomDocument>& document) override {
        m_document = document;
        // A null document becomes a null array, for which displayArray adds no rows.
        setArrayValue(document ? document->containerMigration() : nullptr);
    }
    std::shared_ptr<crateloomDocument> document() const override { return m_document.lock(); }
    void addPath(QWidget*) override {}

protected:
    // Appends one row for each path and removes none itself, so the rows of an earlier array have
    // to be gone before it runs.
    void displayArray(const NSArrayRef& value) override {
        if (!value)
            return;
        for (int64_t i = 0; i < value->count(); ++i) {
            // Built with the list as its parent, the row is appended at the top level and belongs
            // to the tree.
            auto* row = new QTreeWidgetItem(this);
            row->setText(0, value->stringAtIndex(i));
        }
    }
    bool deleteRow(int) override { return true; } // shows, never edits

private:
    std::weak_ptr<crateloomDocument> m_document;
};

// The help book's folder name, or a dash.
class StandInHelpWell : public HelpWell {
public:
    explicit StandInHelpWell(QWidget* parent) : HelpWell(parent) {
        setObjectName(QStringLiteral("helpPath"));
        setProperty(kStandInProperty, true);
        resize(286, 32);
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        // The default margins would take much of the 32 pixel height from the label.
        layout->setContentsMargins(0, 0, 0, 0);
        m_label = new QLabel(this);
        layout->addWidget(m_label);
        // Has to follow the creation of m_label, which it writes to. No document is set yet, so
        // the dash appears.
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

class StandInScriptButton : public ScriptButton {
public:
    explicit StandInScriptButton(QWidget* parent) : ScriptButton(parent) {
        setObjectName(QStringLiteral("scriptButton1"));
        setProperty(kStandInProperty, true);
        setText(tr("Untitled"));
        resize(90, 19);
    }
    void setScriptFile(const fw::FileRef& file) override {
        m_file = file;
        // A null file brings back the caption the button starts with.
        setText(file ? file->name() : tr("Untitled"));
    }
    fw::FileRef scriptFile() const override { return m_file; }
    void configure() override {}

private:
    fw::FileRef m_file;
};

} // namespace

// An unset or expired document, a document without help settings and an empty folder name all lead
// to an empty name, which shows as the dash.
void StandInHelpWell::updateDisplay() {
    const auto doc = m_document.lock();
    const auto help = doc ? doc->help() : nullptr;
    const QString name = help ? help->foldername() : QString();
    m_label->setText(name.isEmpty() ? QStringLiteral("—") : name);
}

// Each factory passes the parent on, so the new widget is deleted with it under Qt's parent and
// child rule.
void testsupport::registerEditorStandIns() {
    registerInfoPane([](QWidget* parent) -> InfoPane* { return new StandInInfoPane(parent); });
    registerCapabilitiesPane([](QWidget* parent) -> CapabilitiesPane* { return new StandInCapabilitiesPane(parent); });
    registerMigrationPathList([](QWidget* parent) -> MigrationPathList* { return new StandInMigrationPathList(parent); });
    registerOtherPane([](QWidget* parent) -> OtherPane* { return new StandInOtherPane(parent); });
    registerReportPane([](QWidget* parent) -> ReportPane* { return new StandInReportPane(parent); });
    registerHelpWell([](QWidget* parent) -> HelpWell* { return new StandInHelpWell(parent); });
    registerScriptButton([](QWidget* parent) -> ScriptButton* { return new StandInScriptButton(parent); });
}
