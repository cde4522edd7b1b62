#pragma once
// Pictures read from image files (ICNS through Qt's image plug-in, PNG and
// the other formats Qt reads) and the workspace's icon of an item.
#include <QSize>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <optional>
#include <vector>

#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"
#include "macos/Runtime.h"

class QAbstractButton;
class QPainter;
class QToolButton;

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
// destination at the device's pixel ratio. A source width or height below 0
// reaches to the picture's edge (-1, -1 from 0, 0: the whole picture). An
// empty or non-finite rectangle draws nothing.
void drawPicture(QPainter& graphics, const DWPicture& picture, double x, double y, double width, double height,
                 double sourceX, double sourceY, double sourceWidth, double sourceHeight);

// Whether Qt can read ICNS here (its image-formats plug-in is installed).
bool canReadICNS();
// Hands open and iconForFile to the bridge.
void registerServices();
} // namespace Dotwell
