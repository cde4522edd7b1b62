/*
 * Shows one picture inside a framed widget and lets the user replace it by drop or paste. Whatever
 * the source, a new picture ends up in setImage, which stores it and schedules a repaint;
 * paintEvent then asks pictureRect where it goes. Drops take one of two routes: local files
 * matching the registered types go to the fileDropped callback and leave the picture alone, while
 * other content is read as a picture if the well is editable.
 */
#include "nativeui/ImageWell.h"

#include "nativeui/NativeControls.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionFrame>

#include "docframework/FileTypes.h"
#include "framework/FileHandle.h"
#include "nativeui/Dotwell.h"

ImageWell::ImageWell(QWidget* parent) : QFrame(parent) { setImageFrameStyle(NoFrame); }

void ImageWell::setImage(const std::optional<DWPicture>& picture) {
    // An invalid picture is stored as none, so the drawing code only has to test whether m_picture
    // is set.
    if (picture && picture->isValid())
        m_picture = picture;
    else
        m_picture.reset();
    update();
}

void ImageWell::setImageScaling(int scaling) {
    m_scaling = scaling;
    update();
}

void ImageWell::setImageFrameStyle(int style) {
    m_frameStyle = style;
    switch (style) {
    case Photo:
        setFrameStyle(QFrame::Box | QFrame::Plain);
        break;
    case GrayBezel:
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        break;
    case Groove:
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(2);
        break;
    case Button:
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setLineWidth(2);
        break;
    default:
        setFrameStyle(QFrame::NoFrame);
    }
    update();
}

void ImageWell::setEditable(bool on) {
    m_editable = on;
    // Turning editing off must not stop file drops, which depend only on the registered types;
    // acceptFileDrop applies the same condition.
    setAcceptDrops(on || !m_fileTypes.isEmpty());
    setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
}

void ImageWell::acceptFileDrop(const QString& fileTypes) {
    if (!fileTypes.isEmpty() && !m_fileTypes.contains(fileTypes))
        m_fileTypes << fileTypes;
    setAcceptDrops(m_editable || !m_fileTypes.isEmpty());
}

QList<QUrl> ImageWell::acceptedFiles(const QMimeData* data) const {
    QList<QUrl> out;
    if (!data || m_fileTypes.isEmpty() || !data->hasUrls())
        return out;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && FileTypeRegistry::acceptsFile(m_fileTypes, url.toLocalFile()))
            out << url;
    return out;
}

// Gives the centred target rectangle in widget coordinates, empty when there is nothing to draw.
// With a 100 x 100 area, a 200 x 100 picture scaled proportionally becomes 100 x 50 at an offset
// of 0, 25.
QRectF ImageWell::pictureRect() const {
    const QRectF area = contentsRect();
    if (!m_picture)
        return {};
    const QSizeF points = Dotwell::pointSize(*m_picture);
    if (points.isEmpty() || area.isEmpty())
        return {};
    QSizeF size = points;
    switch (m_scaling) {
    case AxesIndependently:
        size = area.size();
        break;
    // Keeps the full point size, so a large picture extends past the area on both sides and relies
    // on paintEvent's clipping.
    case None:
        break;
    case ProportionallyUpOrDown:
        size = points.scaled(area.size(), Qt::KeepAspectRatio);
        break;
    // A 40 x 30 picture in a 100 x 100 area stays 40 x 30 here, where ProportionallyUpOrDown would
    // make it 100 x 75.
    default: // proportionally down: never larger than the picture itself
        if (points.width() > area.width() || points.height() > area.height())
            size = points.scaled(area.size(), Qt::KeepAspectRatio);
    }
    return QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height());
}

void ImageWell::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    if (m_picture) {
        p.save();
        p.setClipRect(contentsRect());
        const QRectF r = pictureRect();
        Dotwell::drawPicture(p, *m_picture, r.x(), r.y(), r.width(), r.height(), 0, 0, -1, -1);
        p.restore();
    }
    tillerset::drawFocusRing(p, this);
}

void ImageWell::focusInEvent(QFocusEvent* event) {
    update();
    QFrame::focusInEvent(event);
}

void ImageWell::focusOutEvent(QFocusEvent* event) {
    update();
    QFrame::focusOutEvent(event);
}

// Image data wins over URLs, and of several URLs only the first is tried. On failure the current
// picture stays and no callback runs.
bool ImageWell::takeFrom(const QMimeData* data) {
    if (!data)
        return false;
    std::optional<DWPicture> picture;
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            picture = Dotwell::pictureFrom(&image, nullptr);
    } else if (data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile()) {
        picture = Dotwell::open(fw::FileHandle::make(data->urls().first().toLocalFile()));
    }
    if (!picture || !picture->isValid())
        return false;
    setImage(picture);
    // Called after the picture is stored, so the handler can already read the new one. A direct
    // setImage call doesn't trigger it.
    if (imageChangedByUser)
        imageChangedByUser();
    return true;
}

void ImageWell::dragEnterEvent(QDragEnterEvent* event) {
    // For an editable well this checks only the kind of data; whether it yields a picture is
    // decided in dropEvent.
    if (!acceptedFiles(event->mimeData()).isEmpty() ||
        (m_editable && (event->mimeData()->hasImage() || event->mimeData()->hasUrls())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ImageWell::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptedFiles(event->mimeData()).isEmpty() ||
        (m_editable && (event->mimeData()->hasImage() || event->mimeData()->hasUrls())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ImageWell::dropEvent(QDropEvent* event) {
    const QList<QUrl> files = acceptedFiles(event->mimeData());
    if (!files.isEmpty()) {
        // The owner sees the files it takes, in the drag's order, and nothing else.
        event->acceptProposedAction();
        // Lives only until this function returns, so the handler must copy what it wants to keep.
        QMimeData taken;
        taken.setUrls(files);
        if (fileDropped)
            fileDropped(&taken);
        return;
    }
    if (m_editable && takeFrom(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ImageWell::keyPressEvent(QKeyEvent* event) {
    if (m_editable && event->matches(QKeySequence::Paste)) {
        // The key press is consumed even if the clipboard holds no usable picture.
        takeFrom(QApplication::clipboard()->mimeData());
        return;
    }
    QFrame::keyPressEvent(event);
}
