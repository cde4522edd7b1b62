#pragma once
// An image well: shows one picture, scaled as asked inside an optional
// frame. When editable, the user may drop or paste an image into it. Apart
// from that, it may take drops of files of given types for its owner, who
// decides what the well then shows (an image view that the user can't edit
// still takes those).
#include <QFrame>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "bridge/NativeServices.h"

class ImageWell : public QFrame {
public:
    // AppKit's numbers, passed through unchanged.
    enum Scaling { ProportionallyDown = 0, AxesIndependently = 1, None = 2, ProportionallyUpOrDown = 3 };
    enum FrameStyle { NoFrame = 0, Photo = 1, GrayBezel = 2, Groove = 3, Button = 4 };

    explicit ImageWell(QWidget* parent = nullptr);

    // nullopt or a picture without pixels empties the well.
    void setImage(const std::optional<DWPicture>& picture);
    const std::optional<DWPicture>& image() const { return m_picture; }

    int imageScaling() const { return m_scaling; }
    void setImageScaling(int scaling);
    int imageFrameStyle() const { return m_frameStyle; }
    void setImageFrameStyle(int style);
    bool isEditable() const { return m_editable; }
    // Whether the user may paste or drop a picture into the view itself;
    // file drops for the owner are switched apart, by acceptFileDrop.
    void setEditable(bool on);

    // Drops of files of those types (names of registered file types, or a
    // ";"-separated list of them; "????" any file) go to fileDropped, with
    // only the files of those types; other drags are refused.
    void acceptFileDrop(const QString& fileTypes);
    const QStringList& acceptedFileTypes() const { return m_fileTypes; }
    std::function<void(const class QMimeData* files)> fileDropped;

    // Called after the user dropped or pasted a picture into the well.
    std::function<void()> imageChangedByUser;

    // Where the picture is drawn inside the well, in the well's points.
    QRectF pictureRect() const;
    QSize sizeHint() const override { return {64, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool takeFrom(const class QMimeData* data);
    QList<QUrl> acceptedFiles(const class QMimeData* data) const;
    QStringList m_fileTypes;
    std::optional<DWPicture> m_picture;
    int m_scaling = ProportionallyDown;
    int m_frameStyle = NoFrame;
    bool m_editable = false;
};
