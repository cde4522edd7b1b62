#pragma once
// The two popover editors: one scripting target with its access groups, and
// one container-migration path. Each edits one record on behalf of its list,
// writes only when the user confirms, and keeps the list disabled while open.
#include <QPointer>
#include <optional>

#include "nativeui/Dotwell.h"
#include "nativeui/NSPopover.h"
#include "panes/CapabilitiesData.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class scriptTargetsListBox;
class migrationPathList;

namespace capabilities {
// What "/usr/bin/sdef <application>" printed: at most 16 MiB of output, the
// tool stopped after 15 seconds; empty unless it exited with 0. The event
// loop runs meanwhile.
QString scriptingDefinition(const QString& applicationPath);
constexpr int kSdefTimeoutMs = 15000;
constexpr qint64 kSdefMaxOutput = 16 * 1024 * 1024;
} // namespace capabilities

class scriptableAppsEditor : public NSPopover {
    Q_OBJECT
public:
    explicit scriptableAppsEditor(QWidget* parent = nullptr);
    ~scriptableAppsEditor() override;

    void editScriptableApplication(const appleScriptItemRef& item, scriptTargetsListBox* list, bool isNew);
    void updateInfoFromApplication(const QString& applicationPath);
    // Closes without writing anything (the list got new data).
    void abandon();

    // The controls, by their names.
    QLineEdit* identifier() const { return m_identifier; }
    QPlainTextEdit* targetField() const { return m_targetField; }
    QCheckBox* legacy() const { return m_legacy; }
    QComboBox* extension() const { return m_extension; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* textlabel(int index) const { return m_labels[index]; }
    QLabel* Label3() const { return m_appName; }
    bool hasAppIcon() const { return m_appIcon.has_value(); }

    void addButton_Action();
    void cancelButton_Action();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void identifier_TextChange();
    void targetField_TextChange();
    void legacy_Action();
    void updateTargets();
    void updateApplicationInfo();

    appleScriptItemRef myItem;
    QPointer<scriptTargetsListBox> myTarget;
    std::optional<DWPicture> m_appIcon;
    QLineEdit* m_identifier;
    QWidget* m_canvas;
    QLabel* m_appName;
    QPlainTextEdit* m_targetField;
    QCheckBox* m_legacy;
    QPushButton* m_cancelButton;
    QPushButton* m_addButton;
    QComboBox* m_extension;
    QLabel* m_labels[4];
    bool m_closed = false;
};

class migrationEditor : public NSPopover {
    Q_OBJECT
public:
    explicit migrationEditor(QWidget* parent = nullptr);
    ~migrationEditor() override;

    void editMigrationPath(migrationPathList* list, bool isNew);
    // Closes without writing anything (the list was reloaded).
    void abandon();

    QComboBox* directory() const { return m_directory; }
    QLineEdit* path() const { return m_path; }
    QPushButton* addButton() const { return m_addButton; }
    QLabel* pathPreview() const { return m_pathPreview; }
    QString bundleIdentifier;
    QString userName;
    // The home folder the preview expands against: the program's own.
    QString home;

    void addButton_Action();
    QString getCurrentPath() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updatePathPreview();

    QPointer<migrationPathList> target;
    QComboBox* m_directory;
    QLineEdit* m_path;
    QPushButton* m_addButton;
    QLabel* m_pathPreview;
    bool m_isNew = true;
    bool m_touched = false;   // the user changed the folder or the field
    bool m_matched = true;    // the edited row's form was understood
    bool m_closed = false;
    bool m_abandoned = false;
};
