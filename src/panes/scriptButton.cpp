/*
 * Runs the button that holds a script file and the small popover it opens as a drag source.
 * setScriptFile keeps the file with a small icon, and a click hands both to a new popover. The
 * popover paints icon, name and hint, and its mouse handlers turn a press followed by a long
 * enough move into a file drag. The functions in the namespace at the end register the button and
 * supply the category rows before the general pane is registered.
 */
#include "panes/scriptButton.h"

#include "panes/GeneralPaneServices.h"
#include "panes/appStoreCategories.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "docframework/Localized.h"
#include "nativeui/Dotwell.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/generalPane.h"

scriptButton::scriptButton(QWidget* parent) : editor::ScriptButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] { Action(); });
}

void scriptButton::configure() {
    // The window places the button in the band above its content; on Linux
    // that band is the window's own top edge, where the button stays.
    QFont f = QApplication::font();
    // Two points below the application font but never under 8: 13 gives 11, 9 gives 8. A font
    // sized in pixels reports -1 and ends at 8 too.
    f.setPointSizeF(std::max(8.0, f.pointSizeF() - 2));
    setFont(f);
    setText(QStringLiteral("Xojo Script"));
}

void scriptButton::setScriptFile(const fw::FileRef& file) {
    mScriptFile = file;
    // Cleared first, so a null file or one without a picture does not keep the icon of the file
    // before it.
    m_icon.reset();
    if (file)
        if (auto picture = Dotwell::iconForFile(file)) {
            Dotwell::setSize(*picture, 14, 14);
            m_icon = picture;
        }
    Dotwell::setIcon(this, m_icon);
}

void scriptButton::Action() {
    auto* popover = new scriptPopover();
    popover->setBehavior(Halyard2015::NSPopoverBehavior::Transient);
    popover->file = mScriptFile;
    popover->icon = m_icon;
    popover->showPopover(this, Halyard2015::NSPopoverEdge::MaxY);
}

scriptPopover::scriptPopover(QWidget* parent) : NSPopover(parent) {
    setObjectName(QStringLiteral("scriptPopover"));
    setContentSize(QSize(160, 80));
}

DOCFRAMEWORK_CONSTANT(scriptPopover::, "scriptPopover", kDragMessage, QStringLiteral("Drag file into Xojo Project"))

QString scriptPopover::shownName(const QString& displayName) {
    // Only the last dot counts: "a.b.txt" shows as "a.b", a name without a dot stays whole, and
    // ".profile" becomes empty.
    const qsizetype dot = displayName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? displayName.left(dot) : displayName;
}

bool scriptPopover::startsDrag(const QPoint& from, const QPoint& to) {
    // Each axis is judged alone: a move of (5, 5) is no drag yet, one of (6, 0) is.
    return std::abs(to.x() - from.x()) > 5 || std::abs(to.y() - from.y()) > 5;
}

void scriptPopover::paintEvent(QPaintEvent*) {
    QPainter g(this);
    const int w = width();
    if (file && icon) {
        QFont f = QApplication::font();
        f.setPointSizeF(std::max(8.0, f.pointSizeF() - 2));
        g.setFont(f);
        const QFontMetrics m(f);
        // Centres icon, gap and text line within the upper 64 points: a font 16 high makes a block
        // of 52, so y0 is 6. The hint below starts at 64.
        const int y0 = (64 - (32 + 4 + m.height())) / 2;
        Dotwell::drawPicture(g, *icon, (w - 32) / 2, y0, 32, 32, 0, 0, -1, -1);
        const QString name = m.elidedText(shownName(file->name()), Qt::ElideMiddle, w - 16);
        const int textWidth = std::min(m.horizontalAdvance(name), w - 16);
        g.drawText((w - textWidth) / 2, y0 + 36 + m.ascent(), name);
    }
    QFont f = QApplication::font();
    f.setPointSize(9);
    f.setItalic(true);
    g.setFont(f);
    g.setPen(QColor(128, 128, 128));
    const QFontMetrics m(f);
    const QString message = kDragMessage();
    g.drawText((w - m.horizontalAdvance(message)) / 2, 64 + m.ascent(), message);
}

void scriptPopover::mousePressEvent(QMouseEvent* event) { oldPosition = event->position().toPoint(); }

void scriptPopover::mouseMoveEvent(QMouseEvent* event) {
    if (!file || !(event->buttons() & Qt::LeftButton) || !startsDrag(oldPosition, event->position().toPoint()))
        return;
    // The drag carries the file itself, as one from the file manager would.
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file->nativePath())});
    drag->setMimeData(data);
    // back() needs at least one representation; without one the drag goes on with no picture of
    // its own.
    if (icon && !icon->representations.empty())
        drag->setPixmap(QPixmap::fromImage(icon->representations.back().image().scaled(32, 32, Qt::KeepAspectRatio)));
    // Only a copy is offered, so a drop target is not invited to move the script away.
    drag->exec(Qt::CopyAction);
}

namespace panes {

void registerScriptButton() {
    editor::registerScriptButton([](QWidget* parent) { return new scriptButton(parent); });
}

void registerGeneralPane() {
    // The category pop-up shows the App Store categories of the Info.plist vocabulary.
    generalPaneServices().categoryRows = [] {
        QList<std::pair<QString, QString>> rows;
        for (const appStoreCategories::Row& row : appStoreCategories::all())
            rows.append({row.text, row.value.value_or(QString())});
        return rows;
    };
    registerGeneralPaneBinder();
    registerOtherPane();
    registerScriptButton();
}

} // namespace panes
