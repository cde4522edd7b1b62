#pragma once
// The editor window's Info pane: what the wrapped copy's Info.plist takes
// from the settings document, in four sections: any key and value (a
// key/value editor with a grouped menu of known keys), the settings of the
// application's own document types, its URL schemes, and its UTI
// declarations with the action a run applies to them. The pane owns no
// data: the lists work on the document's settings, and the pane reaches the
// document only through its host's request.
#include <QHash>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "editor/EditorParts.h"
#include "macos/Runtime.h"

class NSDictionaryEditor;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class URLAliasesList;
class UTIListControl;
class documentTypeEditor;
class iconOnlyListController;

class plistOptionsControl : public editor::InfoPane {
    Q_OBJECT
public:
    explicit plistOptionsControl(QWidget* parent = nullptr);
    ~plistOptionsControl() override;

    void setDocumentTypes(const NSDictionaryRef& docTypes) override;
    void setMainKeys(const NSDictionaryRef& plistValues) override;
    void setURLAliasesDocument(const std::shared_ptr<crateloomDocument>& document) override;
    void setUTIDocument(const std::shared_ptr<crateloomDocument>& document) override;
    void setUTIAction(int tag) override;
    void updateMainKeys() override;

    NSDictionaryEditor* mainKeys() const { return m_mainKeys; }
    iconOnlyListController* mainKeysController() const { return m_mainKeysController; }
    documentTypeEditor* documentTypesList() const { return m_documentTypesList; }
    iconOnlyListController* docTypesController() const { return m_docTypesController; }
    URLAliasesList* URlAlises() const { return m_URlAlises; }
    iconOnlyListController* URLController() const { return m_URLController; }
    UTIListControl* UTITypes() const { return m_UTITypes; }
    iconOnlyListController* UTIController() const { return m_UTIController; }
    QComboBox* UTIAction() const { return m_UTIAction; }
    QLabel* label(int index) const { return m_labels.value(index); }

    // The add menus (owned by the caller; nil when there is nothing to
    // offer) and what a choice in each does (nil: dismissed). The handlers
    // pop the menus up under their button bars.
    QMenu* keyMenu() const;
    void keyMenuChosen(QAction* chosen);
    QMenu* docTypeMenu() const;
    void docTypeMenuChosen(QAction* chosen);
    QMenu* UTIAddMenu();
    void UTIAddMenuChosen(QAction* chosen);

    // Handlers.
    void mainKeysController_addRow();
    void docTypesController_addRow();
    void UTIController_addRow();
    void UTIAction_Change();

private:
    // The add button of the document types offers only what it can add.
    void updateDocTypesAdd();
    // Pops the menu up at the bottom-left corner of the bar; the choice.
    static QAction* popUnder(QMenu* menu, QWidget* bar);
    void makeUTIFromFile();
    // Whether the key list still shows exactly what the main keys hold:
    // nothing in it changed since it was built, and the dictionary has the
    // same entries (values are immutable, so the same objects are the same
    // values; only their key and kind show for a container).
    bool mainKeysShown() const;
    void noteMainKeysShown();

    NSDictionaryEditor* m_mainKeys;
    iconOnlyListController* m_mainKeysController;
    documentTypeEditor* m_documentTypesList;
    iconOnlyListController* m_docTypesController;
    URLAliasesList* m_URlAlises;
    iconOnlyListController* m_URLController;
    UTIListControl* m_UTITypes;
    iconOnlyListController* m_UTIController;
    QComboBox* m_UTIAction;
    QList<QLabel*> m_labels;

    // The entries of the UTI add menu last built, by the action chosen.
    QAction* m_selectFile = nullptr;
    QAction* m_other = nullptr;
    QHash<QAction*, NSDictionaryRef> m_fromApp;

    // What the key list was last built from, held so that no entry's
    // object can be freed and another take its place; cleared by any
    // change to the list's rows.
    struct ShownKeys {
        NSDictionaryRef dictionary;
        macos::Strong handle;
        std::vector<std::pair<QString, macos::Strong>> entries;
    };
    std::optional<ShownKeys> m_shownKeys;
};

namespace panes {
// Registers the Info pane, the behaviour-flags popover and the key table
// with the editor window and the property-list editor; start-up calls it.
void registerInfoPane();
} // namespace panes
