#pragma once
// The editor window's "Xojo Script" button and the popover it opens, from
// which the generated build-step script is dragged into the project.
#include <QPoint>
#include <optional>

#include "bridge/NativeServices.h"
#include "editor/EditorParts.h"
#include "nativeui/NSPopover.h"

class scriptButton : public editor::ScriptButton {
    Q_OBJECT
public:
    explicit scriptButton(QWidget* parent = nullptr);
    void setScriptFile(const fw::FileRef& file) override;
    fw::FileRef scriptFile() const override { return mScriptFile; }
    void configure() override;

private:
    void Action();
    fw::FileRef mScriptFile;
    std::optional<DWPicture> m_icon;
};

class scriptPopover : public NSPopover {
public:
    explicit scriptPopover(QWidget* parent = nullptr);
    static QString kDragMessage(const QString& language = {});

    fw::FileRef file;
    std::optional<DWPicture> icon;

    // The name shown: the display name without its last extension.
    static QString shownName(const QString& displayName);
    // Whether a move from the press point starts the drag (more than 5 points).
    static bool startsDrag(const QPoint& from, const QPoint& to);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint oldPosition;
};
