#pragma once
// The popover in which one UTI declaration is edited: identifier,
// description, icon file, parent types, the four tag lists, reference URL
// and whether the application owns the type. Nothing is written into the
// declaration until Add or Done; Cancel (or Escape) leaves it as it was.
// It stays open until one of its buttons closes it, and while it is open
// its list is disabled.
#include <QPointer>
#include <memory>

#include "nativeui/NSPopover.h"
#include "panes/InfoListRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class UTIItem;
class UTIListControl;

class UTIEditor : public NSPopover {
    Q_OBJECT
public:
    explicit UTIEditor(QWidget* parent = nullptr);
    ~UTIEditor() override;

    // Fills the popover for the declaration of list; isNew captions the
    // confirming button "Add", else "Done". Does not show it.
    void editUTI(const std::shared_ptr<UTIItem>& item, UTIListControl* list, bool isNew);

    QLabel* textLabel(int index) const;
    QLineEdit* description() const { return m_description; }
    QLineEdit* identifier() const { return m_identifier; }
    QLineEdit* conformsTo() const { return m_conformsTo; }
    QLineEdit* referenceURL() const { return m_referenceURL; }
    QLineEdit* Extensions() const { return m_extensions; }
    QLineEdit* MIMETypes() const { return m_mimeTypes; }
    QLineEdit* pasteboardTypes() const { return m_pasteboardTypes; }
    QLineEdit* OSTypes() const { return m_osTypes; }
    QComboBox* iconFile() const { return m_iconFile; }
    QCheckBox* owner() const { return m_owner; }
    QPushButton* AddButton() const { return m_addButton; }
    QPushButton* conformsMenuButton() const { return m_conformsButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    std::shared_ptr<UTIItem> item() const { return myItem; }

    // The conformance menu (owned by the caller) and what a choice in it does.
    static QMenu* buildConformsMenu();
    void conformsChosen(QAction* chosen);

    void AddButton_Action();
    void cancelButton_Action();
    void conformsMenu_Action();
    // Closes without writing anything and forgets the list (its rows are gone).
    void abandon();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    infoLists::UTIFields fields() const;
    // Whether the fields may be written: refuses what no Info.plist can
    // declare, and asks before a second declaration of one identifier.
    bool mayConfirm();
    QString identifierText() const;
    void releaseList();

    std::shared_ptr<UTIItem> myItem;
    QPointer<UTIListControl> myTarget;
    QList<QLabel*> m_labels;
    QLineEdit* m_description;
    QLineEdit* m_identifier;
    QComboBox* m_iconFile;
    QLineEdit* m_conformsTo;
    QPushButton* m_conformsButton;
    QLineEdit* m_referenceURL;
    QLineEdit* m_extensions;
    QLineEdit* m_mimeTypes;
    QLineEdit* m_pasteboardTypes;
    QLineEdit* m_osTypes;
    QCheckBox* m_owner;
    QPushButton* m_cancelButton;
    QPushButton* m_addButton;
    QPointer<QWidget> m_watchedWindow;
};
