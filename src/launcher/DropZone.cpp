// The launcher's drop zone: its painting, the drags over the window, the
// pulse and cross-fade timers, and the animation between its two views.
#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include "controls/folderItemListBox.h"
#include "launcher/LauncherRules.h"
#include "launcher/openWindow.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/SegmentedControl.h"
#include "nativeui/TWSearchField.h"

namespace {

// The drag's items are looked at by their names only; a drag of many
// thousands of files is judged without touching one of them.
constexpr qsizetype kMaximumDragItems = 100000;

} // namespace

void openWindow::dropGraphic_Paint(QPainter& g) {
    loadPictures();
    const QSize size = dropGraphic->size();
    const double W = size.width(), H = size.height();
    if (dropImage) {
        const QSizeF picture = Dotwell::pointSize(*dropImage);
        Dotwell::drawPicture(g, *dropImage, 0, 0, W, H, 0, 0, picture.width(), picture.height());
    }
    g.setPen(Qt::white);
    QFont font = g.font();
    font.setBold(true);
    g.setFont(font);
    if (fileInfo && iconBlend != 0 && appInfo) {
        // 0 percent transparency is opaque.
        g.setOpacity(1.0 - iconBlend / 100.0);
        drawIcon(g, size, *appInfo);
        g.setOpacity(iconBlend / 100.0);
        drawIcon(g, size, *fileInfo);
    } else if (fileInfo) {
        drawIcon(g, size, *fileInfo);
    } else if (appInfo) {
        drawIcon(g, size, *appInfo);
    }
    // The hint in the default size, still bold and white, in the blend and
    // transparency the entry left (so it fades in with a dragged entry).
    font = QApplication::font();
    font.setBold(true);
    g.setFont(font);
    const QFontMetricsF metrics(g.fontMetrics());
    const int y = int(H - 1.3 * metrics.height());
    const int x = int((W - metrics.horizontalAdvance(message)) / 2);
    g.drawText(QPointF(x, y), message);
}

void openWindow::pulsingTimer_Action() {
    launcher::pulseTick(pulseSize, pulseAdjustor);
    dropGraphic->repaint();
}

void openWindow::blendTimer_Action() {
    if (launcher::blendTick(iconBlend))
        blendTimer->stop();
}

void openWindow::Event_DragEnter(const QList<fw::FileRef>& items) {
    if (items.isEmpty() || !items.first())
        return;
    const fw::FileRef& file = items.first();
    const QString typeName = launcher::openableTypeName(file);
    if (typeName.isEmpty())
        return;
    fileInfo.emplace(file, QString());
    dragIsInside = true;
    message = QString(kDropTemplate).replace(QStringLiteral("<fileType>"), typeName);
    dropGraphic->update();
    if (mode() != 0) {
        iconBlend = 0;
        animateInterface(true, false);
    } else {
        iconBlend = 1;
        pulsingTimer->start();
        blendTimer->start();
    }
}

void openWindow::Event_DragExit() {
    if (dragIsInside) {
        fileInfo.reset();
        dragIsInside = false;
        message = QString(kDragHint).replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (mode() != 0)
            animateInterface(false, false);
        else
            dropGraphic->update();
    }
    pulsingTimer->stop();
}

void openWindow::Event_MouseExit() { pulsingTimer->stop(); }

void openWindow::Event_DropObject(const QList<fw::FileRef>& items) {
    QList<fw::FileRef> chosen;
    for (const fw::FileRef& file : items)
        if (file && !launcher::openableTypeName(file).isEmpty())
            chosen << file;
    dragIsInside = false;
    pulsingTimer->stop();
    if (!chosen.isEmpty())
        openAndLeave(chosen);
}

QList<fw::FileRef> openWindow::filesOf(const QMimeData* data) {
    QList<fw::FileRef> files;
    if (!data || !data->hasUrls())
        return files;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (files.size() >= kMaximumDragItems)
            break;
        // Only files of this computer: an address is no file to open.
        files << (url.isLocalFile() && !url.toLocalFile().isEmpty() ? fw::FileHandle::make(url.toLocalFile()) : nullptr);
    }
    return files;
}

namespace {

// The framework lets a drag in when one of its items is of a type the
// window takes.
bool takesAny(const QList<fw::FileRef>& files) {
    for (const fw::FileRef& f : files)
        if (f && !launcher::openableTypeName(f).isEmpty())
            return true;
    return false;
}

} // namespace

void openWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<fw::FileRef> files = filesOf(event->mimeData());
    if (!takesAny(files)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Event_DragEnter(files);
}

void openWindow::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void openWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    Event_DragExit();
    event->accept();
}

void openWindow::dropEvent(QDropEvent* event) {
    const QList<fw::FileRef> files = filesOf(event->mimeData());
    event->acceptProposedAction();
    Event_DropObject(files);
}

void openWindow::leaveEvent(QEvent* event) {
    Event_MouseExit();
    QMainWindow::leaveEvent(event);
}

void openWindow::animateInterface(bool showDropZone, bool keepOpenOther) {
    const int H = m_content->height();
    NSAnimationContext* context = NSAnimationContext::make();
    lastAnimation = context;
    context->beginGrouping();
    context->setDuration(0.5);
    context->setTimingFunction(showDropZone ? QStringLiteral("easeIn") : QStringLiteral("easeOut"));
    if (!showDropZone)
        Listbox1->show();
    const int y = showDropZone ? H : H - 38;
    const float opacity = showDropZone ? 0.0f : 1.0f;
    context->alter(dropGraphic, 0, 0, dropGraphic->width(), showDropZone ? H : Listbox1->height());
    context->alter(Listbox1, 0, showDropZone ? -Listbox1->height() : 0, 0, 0);
    context->alter(openButton, openButton->x(), y, 0, 0);
    if (!keepOpenOther)
        context->alter(openOther, openOther->x(), y, 0, 0);
    context->alter(cancelButton, cancelButton->x(), y, 0, 0);
    context->alter(dropLabel, dropLabel->x(), y + 2, 0, 0);
    Listbox1->update();
    context->transparency(Listbox1, opacity);
    if (!keepOpenOther)
        context->transparency(openOther, opacity);
    context->transparency(cancelButton, opacity);
    context->transparency(openButton, opacity);
    context->transparency(dropLabel, opacity);
    // Attached before the group ends: where nothing animates (offscreen) the
    // group completes at its end.
    if (showDropZone) {
        QPointer<openWindow> self(this);
        context->setCompletionHandler([self] {
            if (self)
                self->NSAnimationComplete();
        });
    }
    context->endGrouping();
    setListControlsReachable(!showDropZone, !keepOpenOther);
    SegmentedControl1->setEnabled(!showDropZone);
    searchField->setEnabled(!showDropZone);
    helpButton->setEnabled(!showDropZone);
}

void openWindow::setListControlsReachable(bool reachable, bool withOpenOther) {
    // A control moved past the window's edge is out of sight: were it a Tab
    // stop, Tab would seem to go nowhere and Space would press what no one sees.
    QList<QWidget*> controls{Listbox1, openButton, cancelButton};
    if (withOpenOther)
        controls << openOther;
    for (QWidget* control : controls) {
        control->setFocusPolicy(reachable ? Qt::StrongFocus : Qt::NoFocus);
        if (!reachable && control->hasFocus())
            SegmentedControl1->segment(0)->setFocus(Qt::TabFocusReason);
    }
}

void openWindow::NSAnimationComplete() {
    if (dragIsInside)
        pulsingTimer->start();
}
