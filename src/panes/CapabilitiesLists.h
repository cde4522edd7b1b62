#pragma once
// The specialised lists of the Capabilities pane and the container-migration
// list of the General pane. Each edits its storage in place: the
// entitlements dictionary it was handed (the document's own object) or the
// document's migration manifest.
#include <QPointer>
#include <memory>
#include <vector>

#include "bridge/NSDictionary.h"
#include "controls/NSArrayEditor.h"
#include "editor/EditorParts.h"
#include "panes/CapabilitiesData.h"
#include "panes/CapabilitiesPopovers.h"

class crateloomDocument;
class scriptableAppsEditor;
class migrationEditor;

// The shared base of the two temporary-exception lists: rows of a text and
// check boxes, read from and written back into their keys after every change.
class TEListEditor : public NSArrayEditor {
    Q_OBJECT
public:
    explicit TEListEditor(QWidget* parent = nullptr);

    NSDictionaryRef Entitlements() const { return mEntitlements; }
    // Keeps the dictionary and refills the rows; writes nothing.
    void setEntitlements(const NSDictionaryRef& entitlements);
    // Writes every row back into the keys, then raises changed.
    void damn();

    std::vector<capabilities::FlaggedRow> rows() const;
    // Adds rows for the dropped items; one write-back when any was added.
    void dropPaths(const QStringList& paths);

signals:
    void changed();

protected:
    // Columns: 0 the text, then "Write" and, for paths, "~".
    virtual bool hasHomeColumn() const = 0;
    virtual std::vector<capabilities::FlaggedRow> read(const NSDictionary& d) const = 0;
    virtual void write(NSDictionary& d, const std::vector<capabilities::FlaggedRow>& rows) const = 0;
    // The row text a dropped item gives; nothing to skip it.
    virtual std::optional<QString> rowForDrop(const QString& path) const = 0;
    virtual bool keepsHelpTags() const { return false; }
    void setUpColumns(const QStringList& headings);
    QTreeWidgetItem* appendRow(const capabilities::FlaggedRow& row);
    // A row as the list shows it, not yet in the list.
    QTreeWidgetItem* makeRow(const capabilities::FlaggedRow& row);

    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

    NSDictionaryRef mEntitlements;
};

class TEPathEditor : public TEListEditor {
    Q_OBJECT
public:
    explicit TEPathEditor(QWidget* parent = nullptr);

protected:
    bool hasHomeColumn() const override { return true; }
    std::vector<capabilities::FlaggedRow> read(const NSDictionary& d) const override;
    void write(NSDictionary& d, const std::vector<capabilities::FlaggedRow>& rows) const override;
    std::optional<QString> rowForDrop(const QString& path) const override;
    bool keepsHelpTags() const override { return true; }
};

class TEsharedPrefsEditor : public TEListEditor {
    Q_OBJECT
public:
    explicit TEsharedPrefsEditor(QWidget* parent = nullptr);

protected:
    bool hasHomeColumn() const override { return false; }
    std::vector<capabilities::FlaggedRow> read(const NSDictionary& d) const override;
    void write(NSDictionary& d, const std::vector<capabilities::FlaggedRow>& rows) const override;
    std::optional<QString> rowForDrop(const QString& path) const override;
};

// The applications the processed one may script, one row an item.
class scriptTargetsListBox : public altRowListBox {
    Q_OBJECT
public:
    explicit scriptTargetsListBox(QWidget* parent = nullptr);
    ~scriptTargetsListBox() override;

    NSDictionaryRef entitlements() const { return mentitlements; }
    // Keeps the dictionary and rebuilds the rows; writes nothing. An open
    // editor is closed without writing: it edits what was replaced.
    void setEntitlements(const NSDictionaryRef& entitlements);

    void addItem(const appleScriptItemRef& item, bool update);
    // Rewrites the scripting entitlements from the rows. While they hold
    // data the rows can't carry, only once the user has agreed to lose it;
    // refused, the rows go back to what the entitlements hold.
    void updateEntitlements();
    // Whether a change of the rows may rewrite the entitlements: asks while
    // they hold data the rows can't carry, and on yes rewrites them at once.
    bool mayRewrite();
    void removeSelected();
    std::vector<appleScriptItemRef> items() const;
    static appleScriptItemRef itemOf(const QTreeWidgetItem* row);
    static void setItemOf(QTreeWidgetItem* row, const appleScriptItemRef& item);

    // Opens the editor for the selected row (exactly one selected).
    void editSelected();
    // Opens an editor in add mode for the dropped application.
    void editDropped(const QString& applicationPath);
    scriptableAppsEditor* openEditor() const { return m_editor; }

signals:
    void dataChanged();

protected:
    bool onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class sandboxSettings;
    void trackEditor(scriptableAppsEditor* editor);
    void showRows();
    NSDictionaryRef mentitlements;
    // What of mentitlements the rows can't carry; empty once the user let it go.
    QStringList m_unshown;
    QPointer<scriptableAppsEditor> m_editor;
};

// The paths of a document's container-migration manifest. Every change is
// written to the manifest at once; the document is not marked edited.
class migrationPathList : public editor::MigrationPathList {
    Q_OBJECT
public:
    explicit migrationPathList(QWidget* parent = nullptr);
    ~migrationPathList() override;

    std::shared_ptr<crateloomDocument> document() const override { return mdocument.lock(); }
    // Stores the document and reloads the rows from its manifest; an open
    // editor closes without writing.
    void setDocument(const std::shared_ptr<crateloomDocument>& doc) override;
    void addPath(QWidget* anchor) override { openAddEditor(anchor); }
    void updateRow(const QString& text);
    QStringList paths() const;

    // The editor for the selected row (exactly one selected), or in its add
    // form anchored at the control.
    void editSelected();
    migrationEditor* openAddEditor(QWidget* anchor);
    migrationEditor* openEditor() const { return m_editor; }

protected:
    void displayArray(const NSArrayRef& value) override;
    NSArrayRef buildArray() override;
    bool deleteRow(int) override { return false; }
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void write();
    void reload();
    // Held weakly: the document owns the window this list lives in.
    std::weak_ptr<crateloomDocument> mdocument;
    QPointer<migrationEditor> m_editor;
};
