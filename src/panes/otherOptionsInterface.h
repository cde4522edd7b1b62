#pragma once
// The "Other" pane of the editor window: what a run removes from the copied
// application (files by extension, languages, architectures), the per-file
// actions, the retina-asset check, UTI fixing and what happens when a wrap
// completes. Every change goes straight into the document's current
// cleaning options and marks the document edited; filling the pane from a
// document stores and marks nothing.
//
// The language list needs a walk of the whole bundle; it runs on a worker
// thread, and the list is filled when it returns, so binding never stalls
// the window on a large application.
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <memory>

#include "controls/altRowListBox.h"
#include "editor/EditorParts.h"
#include "document/otherOptions.h"
#include "framework/ThreadJob.h"
#include "services/twNotificationListener.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QMimeData;
class QTreeWidgetItem;
class TWBookmarkWell;
class crateloomDocument;
class delayedTextField;
class iconOnlyListController;

// The per-file list: draws the folder part of a relative path in grey.
class manualControlList : public altRowListBox {
    Q_OBJECT
public:
    using altRowListBox::altRowListBox;

protected:
    bool onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) override;
};

class otherOptionsInterface : public editor::OtherPane {
    Q_OBJECT
public:
    explicit otherOptionsInterface(QWidget* parent = nullptr);
    ~otherOptionsInterface() override;

    static constexpr const char* kNotificationName = "CrateloomNotificationCleaningOptionsHaveChanged";

    std::shared_ptr<crateloomDocument> document() const override { return mdocument.lock(); }
    // Binds the pane and fills it; the language rows follow when the walk ends.
    void setDocument(const std::shared_ptr<crateloomDocument>& doc) override;
    void hideXojoElements() override;
    // True while the controls are filled from the document.
    bool displayingSettings() const override { return m_displaying; }
    void notificationReceived(const QString& name, const fw::Variant& first, const fw::Variant& second);
    void updateManualControlList();
    void saveSettings(const std::shared_ptr<otherOptions>& options);

    static QString kTargetBoth(const QString& language = {});
    static QString kTargetAppStoreOnly(const QString& language = {});
    static QString kTargetOther(const QString& language = {});
    static QString targetAsString(int64_t target);
    static int64_t stringToTarget(const QString& text);
    // The entries of the extension field; nil when there are none.
    static NSArrayRef parseExtensions(const QString& text);

    // Whether the language walk of the last binding has been shown.
    bool languagesLoaded() const { return m_languagesLoaded; }

    // Controls, by their names.
    QLabel* TextLabel(int index) const { return m_labels.value(index); }
    QCheckBox* cleanOnBuildOnly() const { return m_cleanOnBuildOnly; }
    delayedTextField* fileNameExtensions() const { return m_fileNameExtensions; }
    QComboBox* extensionCleanup() const { return m_extensionCleanup; }
    QComboBox* languageCleanup() const { return m_languageCleanup; }
    altRowListBox* allLanguages() const { return m_allLanguages; }
    QComboBox* architectureCleanup() const { return m_architectureCleanup; }
    manualControlList* manualControlListBox() const { return m_manualControlListBox; }
    iconOnlyListController* manualListControl() const { return m_manualListControl; }
    QCheckBox* verifyRetinaAssets() const { return m_verifyRetinaAssets; }
    TWBookmarkWell* bashScript() const { return m_bashScript; }
    QCheckBox* completeShowInFinder() const { return m_completeShowInFinder; }
    QCheckBox* disableUTIAutoFix() const { return m_disableUTIAutoFix; }
    QMenu* actionMenu() const { return m_actionMenu; }

    // Handlers (public so the window and tests reach them as the controls do).
    void fileNameExtensions_TextChange();
    void extensionCleanup_Change();
    void languageCleanup_Change();
    void architectureCleanup_Change();
    void allLanguages_CellAction(QTreeWidgetItem* row, int column);
    void manualControlListBox_cellMenuSelected(QAction* item, QTreeWidgetItem* row, int column);
    void manualControlListBox_Change();
    void manualListControl_addRow();
    void manualListControl_removeSelected();
    void bashScript_runOpenPanel();
    void bashScript_DropObject(const QMimeData* drag);
    void bashScript_cancelRemove(bool& keep);
    // Takes items chosen for the per-file list; answers the messages of
    // those refused (an item that is not inside the application).
    QStringList addManualItems(const QStringList& paths);

    static QString kNotInsideApplication(const QString& language = {}); // "<name>" is not inside the application.

signals:
    void languagesShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The document's options now, or a new empty set not yet stored.
    std::shared_ptr<otherOptions> validateOptions() const;
    std::shared_ptr<otherOptions> currentOptions() const;
    void checkBoxChanged(void (otherOptions::*setter)(bool), bool value);
    void popupChanged(void (otherOptions::*setter)(int64_t), QComboBox* box);
    void startLanguageScan();
    void showLanguages(const QStringList& found);
    void stopScan();
    static void selectRow(QComboBox* box, int64_t value, int rows);

    std::weak_ptr<crateloomDocument> mdocument;
    QHash<int, QLabel*> m_labels;
    QCheckBox* m_cleanOnBuildOnly;
    delayedTextField* m_fileNameExtensions;
    QComboBox* m_extensionCleanup;
    QComboBox* m_languageCleanup;
    altRowListBox* m_allLanguages;
    QComboBox* m_architectureCleanup;
    manualControlList* m_manualControlListBox;
    iconOnlyListController* m_manualListControl;
    QCheckBox* m_verifyRetinaAssets;
    TWBookmarkWell* m_bashScript;
    QCheckBox* m_completeShowInFinder;
    QCheckBox* m_disableUTIAutoFix;
    QMenu* m_actionMenu;

    class Listener;
    std::shared_ptr<Listener> m_listener;
    // The bundle's language folders, looked for off the main thread.
    fw::ThreadJob<QStringList> m_scan;
    std::shared_ptr<std::atomic_bool> m_cancelScan;
    bool m_languagesLoaded = false;
    bool m_displaying = false;
};
