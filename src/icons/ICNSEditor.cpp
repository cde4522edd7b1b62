/*
 * A modal editor for an icon family: a list of fixed icon sizes on the left, a viewer of the
 * chosen element on the right. A drop on either widget goes through the drop handler, and like a
 * Paste it ends in setCurrentRepresentation, which writes into the family and then refreshes the
 * status column, the viewer and the menus. The selected row's tag is the key for reading,
 * replacing and removing an element, and m_currentRepresentation has to follow it. Menu bar and
 * contextual menu share one handler table. Copies are encoded in the background, so Paste and the
 * close first wait for them.
 */
#include "icons/ICNSEditor.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

#include "bridge/ApplicationResources.h"
#include "bridge/CoreGraphics.h"
#include "bridge/NSDictionary.h"
#include "nativeui/dropHandler.h"
#include "docframework/DialogService.h"
#include "docframework/DocServices.h"
#include "docframework/FileTypes.h"
#include "docframework/MenuHandlers.h"
#include "docframework/standardConstants.h"
#include "framework/Dictionary.h"
#include "framework/Exceptions.h"
#include "macos/AppKit.h"
#include "macos/Graphics.h"
#include "nativeui/Dotwell.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/ImageWell.h"
#include "nativeui/NativeControls.h"
#include "nativeui/SegmentedControl.h"
#include "services/Preferences.h"

namespace {

// The caption is data as well as text: paintRow splits it at " - " to draw the second part
// smaller, and the word Retina in it decides which missing elements get a warning. The tag is the
// key of the element in the family.
struct Row {
    const char* caption;
    const char* tag;
};
// The position in this table is also the row in the list and the index into m_statuses, so the
// three must stay in step. ic10 comes first, which lets its message in updateReps win over the
// general Retina one.
constexpr Row kRows[] = {
    {"512 x 512 - Retina", "ic10"}, {"512 x 512", "ic09"}, {"256 x 256 - Retina", "ic14"}, {"256 x 256", "ic08"},
    {"128 x 128 - Retina", "ic13"}, {"128 x 128", "it32"}, {"32 x 32 - Retina", "ic12"},   {"32 x 32", "il32"},
    {"16 x 16 - Retina", "ic11"},   {"16 x 16", "is32"},
};

// Names both the stored settings and the autosaved window frame.
const QString kPreferenceKey = QStringLiteral("icnsEditor");
// Shared by the list's palette, the unselected rows and the strip below the list, so that the left
// side looks like one column.
const QColor kListBackground(213, 220, 228);

// A null image when there is no resources folder or the file doesn't read; paintRow tests for that
// before drawing.
QImage resourcePicture(const QString& name) {
    const fw::FileRef folder = Halyard2014::resources();
    return folder ? QImage(folder->nativePath() + QLatin1Char('/') + name) : QImage();
}

// Unlike resourcePicture this gives a 32 x 32 image even for an unknown name, then fully
// transparent, so a missing icon simply draws nothing.
QImage systemIcon(const QString& name) {
    QImage out(32, 32, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (std::optional<DWPicture> picture = Dotwell::imageNamed(name)) {
        QPainter p(&out);
        Dotwell::drawPicture(p, *picture, 0, 0, 32, 32, 0, 0, -1, -1);
    }
    return out;
}

// White stands in for a missing colour, a binding without a handle, and a colour that has no
// CGColor.
QBrush brushOf(const NSColorRef& colour) {
    if (!colour || !colour->Handle)
        return Qt::white;
    macos::CGColorRef cg = colour->CGColorRef();
    return cg ? cg->brush() : QBrush(Qt::white);
}

// Follows the user's locale: 1024 reads "1,024" in US English.
QString grouped(int value) { return QLocale().toString(value); }

// Whether a drag brings a picture the editor reads: its first local file,
// the one a drop opens, judged by its name (an icon file, one of the picture
// types or a JPEG photo), so a drag of anything else is refused while it is
// still over the window rather than after the drop.
bool bringsPicture(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            continue;
        QStringList pictures{IconFiles::All(), supportedImageFiles::All()};
        if (const FileTypeRef jpeg = supportedImageFiles::Jpeg())
            pictures << jpeg->name;
        // The answer for the first local file is final. With a web address, notes.txt and
        // photo.png in that order, the address is passed over, notes.txt is judged, and the drag
        // is refused although a picture follows.
        return FileTypeRegistry::acceptsFile(pictures, url.toLocalFile());
    }
    return false;
}

} // namespace

// --- the viewer and the list --------------------------------------------------------

class ICNSViewer : public QWidget {
public:
    explicit ICNSViewer(ICNSEditor* editor) : QWidget(editor), m_editor(editor) {
        // The Delete and Backspace keys arrive here only while the viewer has the focus, which a
        // click gives it.
        setFocusPolicy(Qt::ClickFocus);
        setAcceptDrops(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        m_editor->paintViewer(p);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
            m_editor->deleteCurrentIcon();
            return;
        }
        // Other keys go to the base class, which leaves them unhandled so that they reach the
        // dialog, where Escape and Return work.
        QWidget::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        m_editor->showContextualMenu(event->globalPos());
        event->accept();
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (bringsPicture(event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override {
        // The viewer is sent along as the target; openDroppedFiles ignores a drop that carries any
        // other.
        m_editor->dropTimer()->handleDrop(event->mimeData(), QVariant::fromValue<QObject*>(this));
        event->acceptProposedAction();
    }

private:
    ICNSEditor* m_editor;
};

class ICNSElementList : public QTreeWidget {
public:
    explicit ICNSElementList(ICNSEditor* editor) : QTreeWidget(editor), m_editor(editor) {
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (bringsPicture(event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    // The row under the pointer becomes selected, so the drop goes there.
    void dragMoveEvent(QDragMoveEvent* event) override {
        const int row = int(event->position().y()) / ICNSEditor::kDefaultRowHeight;
        if (row >= 0 && row < topLevelItemCount())
            setCurrentItem(topLevelItem(row));
        event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        // Names the viewer as the target, not the list, because openDroppedFiles accepts nothing
        // else. The element replaced is the current row, which dragMoveEvent has moved to the
        // pointer.
        m_editor->dropTimer()->handleDrop(event->mimeData(), QVariant::fromValue<QObject*>(m_editor->viewer()));
        event->acceptProposedAction();
    }
    // Replaces the whole drawing of a row, so the selection colour, text and status icon come from
    // paintRow and not from the item's own texts or the style.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        m_editor->paintRow(*painter, option.rect, index.row(), selectionModel()->isSelected(index));
    }

private:
    ICNSEditor* m_editor;
};

namespace {
// Fixes the height of a row to the constant by which dragMoveEvent divides the pointer's position.
// A different row height has to be set through that constant, or a drop would select the wrong
// row.
class RowHeight : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        return {QStyledItemDelegate::sizeHint(o, i).width(), ICNSEditor::kDefaultRowHeight};
    }
};
} // namespace

// --- opening -------------------------------------------------------------------------

ICNSEditor::ICNSEditor(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Icon Family"));
    resize(700, 592);
    setMinimumSize(64, 64);
    setSizeGripEnabled(true);

    m_list = new ICNSElementList(this);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("Icon Element"), QString()});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setItemDelegate(new RowHeight(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The second column keeps the status text on the item but is never shown; paintRow draws an
    // icon from m_statuses in its place.
    m_list->setColumnHidden(1, true);
    m_list->setFrameShape(QFrame::NoFrame);
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Base, kListBackground);
    m_list->setPalette(listPalette);
    for (const Row& r : kRows) {
        auto* item = new QTreeWidgetItem(m_list, {QLatin1String(r.caption), QString()});
        // currentID reads the tag back from this role.
        item->setData(0, Qt::UserRole, QLatin1String(r.tag));
    }
    // One empty status a row before anything can be painted, since paintRow indexes the list
    // without a check.
    m_statuses = QStringList(int(std::size(kRows)), QString());
    // Selecting the item again raises this signal once more; the nested call finds a selection, so
    // it goes no deeper. The slot updates the viewer, which therefore has to exist before the
    // first selection is made.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        // A selection is always required.
        if (m_list->selectedItems().isEmpty() && m_list->currentItem())
            m_list->currentItem()->setSelected(true);
        selectionChanged();
    });

    m_viewer = new ICNSViewer(this);

    m_backSelector = new SegmentedControl(this);
    m_backSelector->setSelectionType(SegmentedControl::SelectOne);
    // Segment 0 is the user's colour, 1 the textured desktop picture and 2 the checked pattern.
    // These numbers are stored in the preferences. Three segments of 34 make 102, which fits the
    // 104 given in layOut.
    for (int i = 0; i < 3; ++i) {
        m_backSelector->addSegment();
        m_backSelector->setSegmentWidth(i, 34);
    }
    m_backSelector->setSelected(0, true);
    connect(m_backSelector, &SegmentedControl::segmentClicked, this, &ICNSEditor::backSelectorAction);

    m_show72DPI = new QCheckBox(QStringLiteral("Show at 72 DPI"), this);
    tillerset::setControlSize(m_show72DPI, 1);
    connect(m_show72DPI, &QCheckBox::toggled, m_viewer, qOverload<>(&QWidget::update));

    m_warningIcon = new ImageWell(this);
    Dotwell::setImage(m_warningIcon, Dotwell::imageNamed(QStringLiteral("NSImageNameCaution")));
    tillerset::setImageScaling(m_warningIcon, 3);
    tillerset::setImageFrameStyle(m_warningIcon, 0);
    m_warningCaption = new QLabel(this);
    tillerset::setControlSize(m_warningCaption, 1);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The result has to be set before accept, which ends the exec that edit is waiting in. Cancel
    // leaves it null.
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_rvalue = m_myIcon;
        accept();
    });

    m_dropTimer = new dropHandler(this);
    connect(m_dropTimer, &dropHandler::action, this, &ICNSEditor::openDroppedFiles);

    // The sheet blocks its document's window, and with it the menu bar
    // there: it carries the program's menus itself (their shortcuts come
    // with them), and its commands are bound where every window binds its own.
    bindMenuItems();
    m_menuBar = docframework::attachMenuBar(this);
    // layOut takes the bar's height off the top, so the window grows by the same amount and the
    // list and viewer keep their size.
    if (m_menuBar)
        resize(width(), height() + m_menuBar->sizeHint().height());
    // What another program puts on the clipboard changes whether Paste is enabled.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &ICNSEditor::menuStateChanged);

    // The pictures of the open step.
    m_cautionIcon = systemIcon(QStringLiteral("NSCaution"));
    m_noteIcon = systemIcon(QStringLiteral("NSNoteAlert"));
    m_tickMark = resourcePicture(QStringLiteral("borderlessTick32.png"));
    m_highlightedTickMark = resourcePicture(QStringLiteral("borderlessHighlightedTick32.png"));
    m_missingElement = Dotwell::imageNamed(QStringLiteral("noImage"));
    // Two grey squares of 6 on a white tile of 12, at opposite corners: repeated side by side they
    // join into an even checkerboard.
    DWPicture checked = Dotwell::initWithSize(12, 12);
    if (Dotwell::lockFocus(checked)) {
        auto white = NSColor::colorWithCalibratedWhite(1.0f, 1.0f);
        auto grey = NSColor::colorWithCalibratedWhite(0.6f, 1.0f);
        if (white && grey) {
            white->set();
            macos::NSRectFill(macos::NSMakeRect(0, 0, 12, 12));
            grey->set();
            macos::NSRectFill(macos::NSMakeRect(0, 0, 6, 6));
            macos::NSRectFill(macos::NSMakeRect(6, 6, 6, 6));
        }
        Dotwell::unlockFocus(checked);
    }
    // Has to be set before readPreferences, which dereferences it when the checked segment was
    // stored.
    m_checkedPattern = checked;

    readPreferences();
    if (std::optional<DWPicture> textured = getTexturedBackGroundImage()) {
        DWPicture swatch = Dotwell::initWithSize(12, 12);
        // The swatch is 12 points at two pixels a point, hence 24 pixels. The texture is drawn at
        // twice its point size and not shrunk to fit, so a 256 point picture covers 512 pixels and
        // the swatch shows just the piece that falls inside its 24.
        QImage pixels(24, 24, QImage::Format_ARGB32_Premultiplied);
        pixels.fill(Qt::transparent);
        QPainter p(&pixels);
        const QSizeF size = Dotwell::pointSize(*textured);
        Dotwell::drawInRect(p, *textured, QRectF(0, 0, size.width() * 2, size.height() * 2), QRectF(0, 0, -1, -1), 2, 1.0);
        p.end();
        pixels.setDevicePixelRatio(2.0);
        swatch.representations = {pixels};
        m_backSelector->setPicture(1, swatch);
    }
    m_backSelector->setPicture(2, m_checkedPattern);
    // Comes after readPreferences, because it paints the colour read there.
    updateColorIcon();
    tillerset::setFrameAutoSave(this, kPreferenceKey);
    tillerset::fixControls(this);
    layOut();
}

ICNSEditor::~ICNSEditor() = default;

// Sets the defaults first, so every early way out leaves a white background. It also sets the
// segments and the check box, and so needs those controls to exist.
void ICNSEditor::readPreferences() {
    m_userBackgroundColor = NSColor::colorWithCalibratedWhite(1.0f, 1.0f);
    m_viewerBackground = m_userBackgroundColor;
    macos::id stored = Preferences::objectForKey(kPreferenceKey);
    if (!dynamic_cast<macos::NSDictionary*>(stored))
        return;
    NSDictionary settings(stored, true);
    // A colour that doesn't read, or a segment out of range, counts as the default.
    const fw::Variant colourText = settings.value(QStringLiteral("userBackgroundColor"));
    if (colourText.isText()) {
        try {
            if (NSColorRef colour = NSColor::colorWithString(colourText.toText()); colour && colour->Handle)
                m_userBackgroundColor = colour;
        } catch (const fw::RuntimeException&) {
        }
    }
    int segment = 0;
    const fw::Variant selector = settings.value(QStringLiteral("backSelector"));
    if (selector.isNumber()) {
        const int64_t v = selector.toInt64();
        // A stored 2 stays 2, while 7 or -1 becomes 0.
        segment = v >= 0 && v <= 2 ? int(v) : 0;
    }
    // The texture may be gone since the setting was stored. Falling back here also guarantees a
    // picture for the dereference in the branch for segment 1 below.
    if (segment == 1 && !getTexturedBackGroundImage())
        segment = 0;
    for (int i = 0; i < 3; ++i)
        m_backSelector->setSelected(i, i == segment);
    m_lastSelectedBackground = segment;
    // For the two pictures, adopt takes over the reference that NSImageRef hands out, and the
    // temporary gives it up at the end of the statement; a plain id there would leak the image.
    if (segment == 0)
        m_viewerBackground = m_userBackgroundColor;
    else if (segment == 1)
        m_viewerBackground = NSColor::colorWithPatternImage(
            macos::Strong::adopt(Dotwell::NSImageRef(*getTexturedBackGroundImage())).get());
    else
        m_viewerBackground = NSColor::colorWithPatternImage(macos::Strong::adopt(Dotwell::NSImageRef(*m_checkedPattern)).get());
    // Only a real Boolean ticks the box: a stored number 1 leaves it clear.
    const fw::Variant dpi = settings.value(QStringLiteral("show72DPI"));
    m_show72DPI->setChecked(dpi.kind() == fw::Kind::Boolean && dpi.get<bool>());
}

// Tries the system's texture, then the desktop picture; nullopt when neither is found, so callers
// have to test the result.
std::optional<DWPicture> ICNSEditor::getTexturedBackGroundImage() {
    if (std::optional<DWPicture> p = Dotwell::imageNamed(QStringLiteral("NSTexturedFullScreenBackgroundColor")))
        return p;
    return Dotwell::imageNamed(QStringLiteral("defaultdesktop"));
}

// Has to be called after each change of m_userBackgroundColor, or the first segment shows the old
// colour.
void ICNSEditor::updateColorIcon() {
    QImage swatch(12, 12, QImage::Format_ARGB32_Premultiplied);
    swatch.fill(brushOf(m_userBackgroundColor).color());
    DWPicture picture;
    picture.representations = {swatch};
    m_backSelector->setPicture(0, picture);
}

// Places everything by hand from the window's size. At 700 x 592 without a menu bar the list is
// 159 x 465, the viewer 540 x 540 from x 160, and the bottom 52 pixels hold the warning and the
// buttons. The heights and the viewer's width are held at 0 or more because the window may shrink
// to 64 x 64, where 64 - 127 would be negative.
void ICNSEditor::layOut() {
    const int w = width(), h = height();
    const int top = m_menuBar ? m_menuBar->sizeHint().height() : 0;
    if (m_menuBar)
        m_menuBar->setGeometry(0, 0, w, top);
    m_list->setGeometry(0, top, 159, std::max(0, h - 127 - top));
    m_viewer->setGeometry(160, top, std::max(0, w - 160), std::max(0, h - 52 - top));
    m_backSelector->setGeometry(20, h - 115, 104, 20);
    m_show72DPI->setGeometry(20, h - 83, 111, 20);
    m_warningIcon->setGeometry(20, h - 33, 16, 16);
    m_warningCaption->setGeometry(48, h - 35, 416, 20);
    m_cancel->setGeometry(w - 192, h - 40, 80, 20);
    m_save->setGeometry(w - 100, h - 40, 80, 20);
}

void ICNSEditor::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layOut();
}

// --- editing -------------------------------------------------------------------------

std::shared_ptr<iconGen> ICNSEditor::edit(const std::shared_ptr<iconGen>& family, QWidget* parent) {
    // The family passed in is edited itself, not a copy. The return value is that same object
    // after Save and null otherwise.
    m_myIcon = family;
    m_rvalue = nullptr;
    // The flags are passed along because setParent without them would turn the dialog into a plain
    // child widget inside the parent.
    if (parent && parent != parentWidget())
        setParent(parent, windowFlags() | Qt::Sheet);
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    m_list->setCurrentItem(m_list->topLevelItem(0));
    m_list->topLevelItem(0)->setSelected(true);
    // Called directly as well: when the first row was already selected no signal comes, and the
    // viewer would go on showing an element of the previous family.
    selectionChanged();
    updateReps();
    exec();
    return m_rvalue;
}

// Empty when the list has no current item.
QString ICNSEditor::currentID() const {
    QTreeWidgetItem* item = m_list->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

QString ICNSEditor::status(int row) const { return row >= 0 && row < m_statuses.size() ? m_statuses[row] : QString(); }

// Rebuilds the status of all rows and picks one warning. A missing ic10 gives WARN and its own
// message; a missing Retina element elsewhere gives an empty status and sets the general message
// only if there is none yet. With ic10 present and ic12 missing, the general text is shown. Has to
// run after each change to the family.
void ICNSEditor::updateReps() {
    QString message;
    for (int row = 0; row < int(std::size(kRows)); ++row) {
        const QString tag = QLatin1String(kRows[row].tag);
        if (m_myIcon && m_myIcon->hasRepresentation(tag)) {
            m_statuses[row] = QStringLiteral("YES");
        } else if (tag == QLatin1String("ic10")) {
            m_statuses[row] = QStringLiteral("WARN");
            message = QStringLiteral("Need a 512 x 512 Retina icon for the Mac App Store");
        } else {
            m_statuses[row] = QString();
            if (QLatin1String(kRows[row].caption).contains(QLatin1String("retina"), Qt::CaseInsensitive) &&
                message.isEmpty())
                message = QStringLiteral("Icon may not draw correctly without Retina elements");
        }
        m_list->topLevelItem(row)->setText(1, m_statuses[row]);
    }
    if (!message.isEmpty())
        m_warningCaption->setText(message);
    m_warningIcon->setVisible(!message.isEmpty());
    // Asks whether the icon would be visible once the dialog is, as edit calls this before exec;
    // isVisible would still answer false then and hide the caption.
    m_warningCaption->setVisible(m_warningIcon->isVisibleTo(this));
    m_list->viewport()->update();
}

// Keeps m_currentRepresentation in line with the selected tag, and makes it null when the family
// lacks that element, which the viewer shows as the missing picture and the menus as disabled
// Copy, Cut and Delete.
void ICNSEditor::selectionChanged() {
    const QString tag = currentID();
    m_currentRepresentation = m_myIcon && !tag.isEmpty() && m_myIcon->hasRepresentation(tag)
                                  ? m_myIcon->representation(tag)
                                  : nullptr;
    m_viewer->update();
    menuStateChanged();
}

// The one way a new picture enters the family, from a drop or a Paste. The picture is redrawn into
// a plain canvas of its largest pixel size, and the family receives that canvas.
void ICNSEditor::setCurrentRepresentation(const DWPicture& picture) {
    if (!m_myIcon)
        return;
    const QSize largest = Dotwell::maximumPixelSize(picture);
    // The first of the pair is the size in pixels, the second the size in points.
    const Halyard2015::NSSize needed = m_myIcon->repSize(currentID()).first;
    if (largest.width() < needed.width && largest.height() < needed.height) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("The image is not big enough to be used for the selected icon element.\n\n"
                           "The image is %1 x %2, where as the selected icon size is %3 x %4. Please use a larger "
                           "sized image.")
                .arg(grouped(largest.width()), grouped(largest.height()), grouped(int(needed.width)),
                     grouped(int(needed.height))),
            nullptr);
        return;
    }
    QImage canvas(largest, QImage::Format_ARGB32_Premultiplied);
    // QImage is null for an empty size or when its memory can't be had; the old element then
    // stays.
    if (canvas.isNull())
        return;
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        // Whole source into the picture's pixels, one point a pixel: only
        // the representation drawn is decoded.
        DWPicture pixels = picture;
        pixels.pointSize = QSizeF(largest);
        Dotwell::drawPicture(p, pixels, 0, 0, largest.width(), largest.height(), 0, 0, -1, -1);
    }
    m_myIcon->setPicture(currentID(), canvas);
    // Read again from the family, since the representation held until now belonged to the replaced
    // element.
    m_currentRepresentation = m_myIcon->representation(currentID());
    updateReps();
    m_viewer->update();
    menuStateChanged();
}

// Takes the first file only, in line with bringsPicture. A file that opens but has no
// representation is reported just like one that can't be opened.
void ICNSEditor::openDroppedFiles(const QList<fw::FileRef>& files, const QVariant& target) {
    if (target.value<QObject*>() != m_viewer || files.isEmpty())
        return;
    const fw::FileRef& file = files.first();
    if (std::optional<DWPicture> picture = Dotwell::open(file); picture && !picture->representations.empty()) {
        setCurrentRepresentation(*picture);
        return;
    }
    docframework::dialogs().showMessageBox(
        QStringLiteral("Unable to open the file \"%1\".").arg(file ? file->name() : QString()), nullptr);
}

void ICNSEditor::deleteCurrentIcon() {
    const QString tag = currentID();
    if (!m_myIcon || !m_myIcon->hasRepresentation(tag))
        return;
    // Let go before the family drops the element, so that a repaint never sees a representation
    // that was removed.
    m_currentRepresentation = nullptr;
    m_myIcon->removeRepresentation(tag);
    updateReps();
    update();
    m_viewer->update();
    menuStateChanged();
}

// At most one copy is encoded and one waits. A further Copy replaces the waiting one, so of three
// quick copies the second may never be encoded, and the last one wins.
void ICNSEditor::copyCurrentRepToClipBoard() {
    if (!m_currentRepresentation || !m_myIcon)
        return;
    if (m_copy.running())
        m_nextCopy = macos::Strong(m_currentRepresentation);
    else
        startCopy(macos::Strong(m_currentRepresentation));
    menuStateChanged();
}

void ICNSEditor::startCopy(macos::Strong representation) {
    // The family only encodes: its elements are neither read nor changed by
    // the encoding. The work holds the element: a Cut removes it from the
    // family meanwhile.
    m_copy.start(
        this,
        [representation = std::move(representation), family = m_myIcon] {
            macos::AutoreleasePool pool;
            return family->PNGData(representation.get());
        },
        [this](QByteArray png) { copyMade(std::move(png)); });
}

void ICNSEditor::copyMade(QByteArray png) {
    // A newer copy is waiting, so this PNG is out of date and is thrown away. The exchange empties
    // m_nextCopy before the start; otherwise the same element would be encoded again and again.
    if (m_nextCopy) {
        startCopy(std::exchange(m_nextCopy, macos::Strong()));
        return;
    }
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    // The clipboard takes ownership of the data object.
    QGuiApplication::clipboard()->setMimeData(data);
}

// Joins until nothing is left, because copyMade may start the waiting copy, which then has to be
// collected too. On return the clipboard holds the last element copied.
void ICNSEditor::finishCopies() {
    // A copy collected here (by a Paste or the close) is delivered by nobody else.
    while (std::optional<QByteArray> png = m_copy.join())
        copyMade(std::move(*png));
}

void ICNSEditor::viewPreviewIcononDock() {
    if (!m_myIcon)
        return;
    macos::Strong image = macos::Strong::adopt(m_myIcon->NSImageRef());
    if (!image)
        return;
    std::optional<DWPicture> picture = Dotwell::pictureFromNSImage(image.get());
    if (!picture)
        return;
    Dotwell::setSize(*picture, 128, 128);
    Dotwell::setDockIcon(picture);
    // Tells done that the Dock icon has to be withdrawn at the close.
    m_hasSetDockIcon = true;
}

void ICNSEditor::backSelectorAction(int index) {
    switch (index) {
    case 0:
        // The colour dialog opens only on a click on the segment that is already chosen. Coming
        // from the checked pattern, the first click just brings the colour back and the second
        // lets the user change it.
        if (m_lastSelectedBackground == 0) {
            docframework::ColorDialogRequest request;
            request.initial = brushOf(m_userBackgroundColor).color();
            request.parent = this;
            if (std::optional<QColor> chosen = docframework::dialogs().showColorDialog(request)) {
                // The alpha is turned round because fw::Color counts transparency: an opaque 255
                // becomes 0, and 128 becomes 127.
                m_userBackgroundColor =
                    NSColor::colorWithRBColor(fw::Color::rgba(chosen->red(), chosen->green(), chosen->blue(),
                                                              255 - chosen->alpha()));
                updateColorIcon();
            }
        }
        m_viewerBackground = m_userBackgroundColor;
        break;
    case 1:
        if (std::optional<DWPicture> textured = getTexturedBackGroundImage())
            m_viewerBackground =
                NSColor::colorWithPatternImage(macos::Strong::adopt(Dotwell::NSImageRef(*textured)).get());
        break;
    case 2:
        m_viewerBackground =
            NSColor::colorWithPatternImage(macos::Strong::adopt(Dotwell::NSImageRef(*m_checkedPattern)).get());
        break;
    default: return;
    }
    for (int i = 0; i < 3; ++i)
        m_backSelector->setSelected(i, i == index);
    m_lastSelectedBackground = index;
    m_viewer->update();
}

// Leaves the same state as choosing the first segment, but with the given colour and without the
// dialog.
void ICNSEditor::setBackgroundColor(fw::Color color) {
    m_userBackgroundColor = NSColor::colorWithRBColor(color);
    m_lastSelectedBackground = 0;
    for (int i = 0; i < 3; ++i)
        m_backSelector->setSelected(i, i == 0);
    m_viewerBackground = m_userBackgroundColor;
    m_viewer->update();
    updateColorIcon();
}

// --- menus ---------------------------------------------------------------------------

bool ICNSEditor::handleMenuItem(const QString& name) {
    // Case doesn't matter here, and it has to stay so: the item is bound as ViewPreviewIcononDock
    // but compared with a name that starts in lower case.
    auto is = [&name](const char* item) { return name.compare(QLatin1String(item), Qt::CaseInsensitive) == 0; };
    if (is("EditCopy")) {
        copyCurrentRepToClipBoard();
        return true;
    }
    if (is("EditCut")) {
        // The copy comes first, since the deletion clears m_currentRepresentation and there would
        // be nothing left to copy.
        copyCurrentRepToClipBoard();
        deleteCurrentIcon();
        return true;
    }
    if (is("EditClear")) {
        deleteCurrentIcon();
        return true;
    }
    if (is("EditPaste")) {
        // What was copied last is what is pasted, also while its PNG is being made.
        finishCopies();
        setCurrentRepresentation(Dotwell::initWithPasteboard());
        return true;
    }
    if (is("viewPreviewIcononDock")) {
        viewPreviewIcononDock();
        return true;
    }
    // False tells the caller that the name isn't one of the editor's commands.
    return false;
}

void ICNSEditor::bindMenuItems() {
    struct Item {
        const char* name;
        QString caption; // when the program's menus have no item of the name
    };
    // The names serve as keys in the handler table, as object names of the actions and as keys in
    // menuItemStates, so a new command needs an entry there and a branch in handleMenuItem.
    const Item items[] = {
        {"EditCut", standardConstants::editCut()},
        {"EditCopy", standardConstants::editCopy()},
        {"EditPaste", standardConstants::editPaste()},
        {"EditClear", QStringLiteral("Delete")},
        {"ViewPreviewIcononDock", standardConstants::previewIconOnDock()},
    };
    docframework::MenuHandlerTable& table = docframework::menuHandlers(this);
    for (const Item& item : items) {
        const QString name = QLatin1String(item.name);
        table.bind(name, [this, name] { return handleMenuItem(name); });
        // The contextual menu's items say what the menu bar's say, and run
        // through the same table.
        const QAction* shared = docframework::menuItem(name);
        auto* action = new QAction(shared ? shared->text() : item.caption, this);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, name] { docframework::menuHandlers(this).run(name); });
        m_menuItems << action;
    }
}

void ICNSEditor::showContextualMenu(const QPoint& globalPosition) {
    const QVariantMap states = menuItemStates();
    QMenu menu(this);
    for (QAction* action : std::as_const(m_menuItems)) {
        if (action->objectName() == QLatin1String("ViewPreviewIcononDock"))
            menu.addSeparator();
        // A name without an entry in the states gives an invalid value, which reads as false and
        // disables the item.
        action->setEnabled(states.value(action->objectName()).toBool());
        // The menu only borrows the actions; they belong to the editor and serve again the next
        // time.
        menu.addAction(action);
    }
    menu.exec(globalPosition);
}

void ICNSEditor::menuStateChanged() {
    // The items follow the element and the clipboard while the editor is in front.
    if (docframework::frontWindow() == this)
        docframework::refreshMenuItems();
}

QVariantMap ICNSEditor::menuItemStates() const {
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    // A running copy counts as a picture, although the clipboard doesn't have it yet: Paste waits
    // for it in finishCopies.
    const bool picture = m_copy.running() || (clip && (clip->hasImage() || clip->hasFormat(QStringLiteral("image/png"))));
    const bool current = m_currentRepresentation != nullptr;
    return {{QStringLiteral("EditCut"), current},
            {QStringLiteral("EditCopy"), current},
            {QStringLiteral("EditClear"), current},
            {QStringLiteral("EditPaste"), picture},
            {QStringLiteral("ViewPreviewIcononDock"), true}};
}

// --- painting ------------------------------------------------------------------------

void ICNSEditor::paintRow(QPainter& p, const QRect& cell, int row, bool selected) const {
    p.save();
    const QImage highlight = highlightedRow2x();
    if (selected && !highlight.isNull())
        p.drawImage(cell, highlight);
    else if (selected)
        p.fillRect(cell, QColor(0x37, 0x78, 0xD6));
    else
        p.fillRect(cell, kListBackground);
    const QString caption = QLatin1String(kRows[row].caption);
    const int x = cell.x() + 4;
    const QFont listFont = m_list->font();
    QFont small = listFont;
    // A list font of 13 points gives 11 for the second part of the caption.
    small.setPointSizeF(listFont.pointSizeF() * 11.0 / 13.0);
    const QFontMetrics metrics(listFont);
    // Centres the text by its ascent and descent. In a cell 24 high with ascent 12 and descent 3
    // the baseline lies (24 + 12 - 3) / 2 = 16 below the top.
    const int baseline = cell.y() + (cell.height() + metrics.ascent() - metrics.descent()) / 2;
    const QColor text = selected ? Qt::white : QColor(76, 76, 76);
    // The shadow is a second drawing of the text one pixel lower; on a selected row its alpha is
    // 0, so it vanishes.
    const QColor shadow = selected ? QColor(255, 255, 255, 0) : QColor(255, 255, 255, 128);
    // "512 x 512 - Retina" splits into "512 x 512" and " - Retina"; a caption without a dash is
    // drawn whole in the list font.
    const qsizetype dash = caption.indexOf(QLatin1String(" - "));
    const QString first = dash < 0 ? caption : caption.left(dash);
    p.setFont(listFont);
    p.setPen(shadow);
    p.drawText(x, baseline + 1, first);
    p.setPen(text);
    p.drawText(x, baseline, first);
    if (dash >= 0) {
        const QString rest = caption.mid(dash);
        const int after = x + metrics.horizontalAdvance(first);
        p.setFont(small);
        p.setPen(shadow);
        p.drawText(after, baseline, rest);
        p.setPen(selected ? QColor(Qt::white) : QColor(127, 127, 127));
        p.drawText(after, baseline - 1, rest);
    }
    const QString& state = m_statuses[row];
    // A present element gets the tick, a missing ic10 the caution sign, another missing Retina
    // element the note, and a missing plain size no icon.
    const QImage* icon = nullptr;
    if (state == QLatin1String("YES"))
        icon = selected ? &m_highlightedTickMark : &m_tickMark;
    else if (state == QLatin1String("WARN"))
        icon = &m_cautionIcon;
    else if (caption.contains(QLatin1String("Retina")))
        icon = &m_noteIcon;
    if (icon && !icon->isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(cell.x() + cell.width() - 20, cell.y() + 4, 16, 16), *icon);
    }
    p.restore();
}

void ICNSEditor::paintViewer(QPainter& p) {
    const int w = m_viewer->width(), h = m_viewer->height();
    if (m_viewerBackground)
        p.fillRect(QRect(0, 0, w, h), brushOf(m_viewerBackground));
    // No element for the row: the missing picture is drawn in the middle at its own size.
    if (!m_currentRepresentation) {
        if (m_missingElement) {
            const QSizeF size = Dotwell::pointSize(*m_missingElement);
            Dotwell::drawPicture(p, *m_missingElement, (w - size.width()) / 2, (h - size.height()) / 2, size.width(),
                                 size.height(), 0, 0, -1, -1);
        }
    } else if (m_myIcon) {
        // The tag must still be the one m_currentRepresentation was read for, as the size comes
        // from the tag and the pixels from the representation.
        const auto [pixels, points] = m_myIcon->repSize(currentID());
        // With the box ticked one pixel takes one point, which is 72 DPI; otherwise the element
        // has its nominal size in points. An element 128 wide in a viewer of 540 starts at (540 -
        // 128) / 2 = 206.
        const Halyard2015::NSSize size = m_show72DPI->isChecked() ? pixels : points;
        const Halyard2015::NSRect target =
            Halyard2015::NSMakeRect((w - size.width) / 2.0, (h - size.height) / 2.0, size.width, size.height);
        macos::NSGraphicsContext* context =
            macos::NSGraphicsContext::graphicsContextWithCGContext(RAWCoreGraphics::CGContextRef(&p), true);
        // The state is saved before the context is made current and restored after the drawing, so
        // the painter's context doesn't stay current once this painter is gone.
        macos::NSGraphicsContext::saveGraphicsState();
        macos::NSGraphicsContext::setCurrentContext(context);
        m_myIcon->drawNSBitmapRep(m_currentRepresentation, target);
        macos::NSGraphicsContext::restoreGraphicsState();
    }
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, h - 1, w, h - 1);
}

void ICNSEditor::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter p(this);
    const QRect list = m_list->geometry(), viewer = m_viewer->geometry();
    // Fills the gap between the list and the viewer's lower edge, behind the controls there.
    // QRect's bottom is the last row inside: with the list ending at 464 and the viewer at 539,
    // the strip starts at 465 and is 75 high.
    p.fillRect(QRect(list.x(), list.bottom() + 1, list.width(), viewer.bottom() - list.bottom()), kListBackground);
    p.setPen(palette().color(QPalette::Dark));
    // The same height as the line paintViewer draws at its own lower edge, so the two meet in one
    // line across the window.
    const int y = viewer.y() + viewer.height() - 1;
    p.drawLine(list.x(), y, list.x() + list.width(), y);
}

// --- closing -------------------------------------------------------------------------

void ICNSEditor::storePreferences() {
    auto settings = fw::Dictionary::make();
    QString colour;
    if (m_userBackgroundColor && m_userBackgroundColor->Handle)
        colour = m_userBackgroundColor->stringValue(NSColor::NSColorStringRepresentation::components);
    // The keys and the kinds of value must match what readPreferences tests for: text, a number
    // and a Boolean. A value of another kind would be read as the default.
    settings->setValue(QStringLiteral("userBackgroundColor"), colour);
    settings->setValue(QStringLiteral("backSelector"), int32_t(m_lastSelectedBackground));
    settings->setValue(QStringLiteral("show72DPI"), m_show72DPI->isChecked());
    Preferences::setObjectforKey(fw::Variant(settings), kPreferenceKey);
}

// Save, Cancel and closing the window all end here. The flag keeps the final work from being done
// twice if done is called again.
void ICNSEditor::done(int result) {
    if (!m_closed) {
        m_closed = true;
        // A Copy made just before the close still reaches the clipboard.
        finishCopies();
        storePreferences();
        if (m_hasSetDockIcon)
            Dotwell::setDockIcon(std::nullopt);
    }
    QDialog::done(result);
}
