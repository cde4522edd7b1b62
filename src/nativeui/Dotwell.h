#pragma once
// Pictures read from image files (ICNS through Qt's image plug-in, PNG and
// the other formats Qt reads) and the workspace's icon of an item.
#include <QRect>
#include <QSize>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <optional>
#include <vector>

#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"
#include "macos/Runtime.h"

class ImageWell;
class QAbstractButton;
class QAction;
class QPainter;
class QToolButton;
class SegmentedControl;

namespace Dotwell {
// Files larger than this are not read as pictures.
constexpr qint64 kMaximumPictureFileSize = 64 * 1024 * 1024;
// nullopt when the item can't be read as an image: missing, no regular
// file, too large, no image, or an ICNS whose element table is damaged.
std::optional<DWPicture> open(const fw::FileRef& item);
std::vector<QSize> availableSizes(const DWPicture& picture);
// nullopt for no item.
std::optional<DWPicture> iconForFile(const fw::FileRef& item);

// A picture of the application's resources (the main bundle's Resources
// folder, a double-resolution twin preferred) or of the system, by name.
// The extension after the last "." is dropped, and the first "imageName"
// (any letter case) is taken out, so AppKit's constant names such as
// "NSImageNameCaution" give the system's picture. nullopt when neither has it.
std::optional<DWPicture> imageNamed(const QString& name);

// The picture's point size: the one set, else its first representation's
// size at that representation's pixel ratio.
QSizeF pointSize(const DWPicture& picture);
// Sets the point size; the representations keep their pixels.
void setSize(DWPicture& picture, float width, float height);
// A template picture is shown in the tint of its control (its shape only).
void setTemplate(DWPicture& picture, bool isTemplate);
// The picture as a native image (+1, the caller releases it), at its point
// size with its template flag; nil for a picture without representations.
macos::id NSImageRef(const DWPicture& picture);

// The picture as an icon at its point size; a template picture takes the
// palette's colour of role.
QIcon icon(const DWPicture& picture, const QPalette& palette, QPalette::ColorRole role = QPalette::WindowText);

// The button's image; nullopt or a picture without representations clears it.
void setIcon(QAbstractButton* button, const std::optional<DWPicture>& picture);
// The image of one row of a pop-up button's menu (its actions, separators
// counted). False, changing nothing, for a nil button, no menu or no such row.
bool setIcon(QToolButton* popup, int row, const std::optional<DWPicture>& picture);

// Draws the source rectangle of the picture (in its points) scaled into the
// destination rectangle, from the representation that best fits the
// destination at the device's pixel ratio. In drawing mode 1 a rendering of
// exactly the destination's device size is made once and drawn after (the
// source is then the whole picture). A source width or height below 0
// reaches to the picture's edge (-1, -1 from 0, 0: the whole picture). An
// empty or non-finite rectangle draws nothing.
void drawPicture(QPainter& graphics, const DWPicture& picture, double x, double y, double width, double height,
                 double sourceX, double sourceY, double sourceWidth, double sourceHeight);

// --- pictures from framework pictures ------------------------------------------

// A picture of a 1x and a 2x rendering, either of which may be nullptr: the
// point size is the 1x picture's pixel size (else the 2x one's), and the 2x
// representation comes first. Both nullptr: an invalid picture, with a log line.
DWPicture pictureFrom(const QImage* normal, const QImage* doubleResolution);
// A non-zero mode starts an empty cache of renderings (also when one was
// there); 0 drops it.
void setDrawingMode(DWPicture& picture, int mode);

// --- pictures on controls --------------------------------------------------------

// nullopt or an invalid picture empties the well.
void setImage(ImageWell* well, const std::optional<DWPicture>& picture);
// What the well shows; nullopt when empty.
std::optional<DWPicture> picture(const ImageWell* well);
// A menu item's image; nullopt or an invalid picture leaves the item's image as it is.
void setIcon(QAction* item, const std::optional<DWPicture>& picture);
// A segment's image; nullopt or an invalid picture changes nothing.
void setIcon(SegmentedControl* control, int segment, const std::optional<DWPicture>& picture);
std::optional<DWPicture> segmentIcon(const SegmentedControl* control, int segment);
// AppKit's image positions: 0 no image, 1 image only, 2 left of the title,
// 3 right of it, 4 below, 5 above, 6 over it.
void setImagePosition(QAbstractButton* button, int position);
int imagePosition(const QAbstractButton* button);
// The program's icon (its windows' icon here); nullopt or an invalid picture
// restores the program's own.
void setDockIcon(const std::optional<DWPicture>& picture);

// --- more sources ------------------------------------------------------------------

// A picture of every representation of a native image, its point size and
// template flag; nullopt, with a log line, for nil.
std::optional<DWPicture> pictureFromNSImage(macos::id image);
// The icon of a file-name extension, a type identifier or a classic code in
// single quotes; its name is the type. A type that names nothing gives the
// generic document icon.
std::optional<DWPicture> iconForFileType(const QString& type);
// A classic four-character code ("stop", "note", "unfs"), or one in single quotes.
std::optional<DWPicture> initWithClassicIcon(const QString& code);
// The picture on the clipboard ("public.png", read by the bounded reader);
// an invalid picture when there is none.
DWPicture initWithPasteboard();
// An empty picture of that point size, to draw into with lockFocus.
DWPicture initWithSize(float width, float height);

// --- derived pictures and drawing ------------------------------------------------

// The largest size a rendering may have on either side.
constexpr int kMaximumRendering = 8192;
// A picture of the point size (-1 keeps the source's) sharing the source's pixels.
DWPicture softCopy(const DWPicture& picture, float width, float height);
// The base drawn whole, with the overlay drawn into r (top-left points).
DWPicture drawOverlay(const DWPicture& base, const DWPicture& overlay, const QRect& r);
// The largest representation: the one larger in both directions than any before it.
QSize maximumPixelSize(const DWPicture& picture);
// Between the two, the picture's context is current: NSColor's set and
// NSRectFill draw into the picture (at twice its points). Unlocking makes
// the drawing its one representation. False for a picture without a size.
bool lockFocus(DWPicture& picture);
void unlockFocus(DWPicture& picture);
// A rendering of that pixel size (-1: the point size), in the current
// drawing mode; nullopt for an invalid picture. fw::OutOfBoundsException
// for a size no rendering may have.
std::optional<QImage> pictureValue(const DWPicture& picture, int width, int height);
// The cached rendering of that pixel size, made on first request; nullopt
// when the picture keeps no cache (drawing mode 0).
std::optional<QImage> getMatchingXojoRep(const DWPicture& picture, int width, int height);
// The rectangle in the painter's device pixels.
QRect optimalRect(const QPainter& graphics, double x, double y, double width, double height);
// Draws with an operation (1 copies, 2 draws over) and an opacity; a source
// width or height below 0 is the whole picture's.
void drawInRect(QPainter& graphics, const DWPicture& picture, const QRectF& destination, const QRectF& source,
                int operation, double fraction);
// A colour that paints with the picture as a pattern: the same each time.
macos::id NSColorRef(const DWPicture& picture);

// Whether Qt can read ICNS here (its image-formats plug-in is installed).
bool canReadICNS();
// Hands open and iconForFile to the bridge.
void registerServices();
} // namespace Dotwell
