#pragma once
// The standard items of the Help menu with their one shared handler (which
// also knows a few other standard items by name), picture helpers over
// NSImage, an icon-and-text string, placeholder replacement, e-mail drafts,
// the application's name and the frontmost document window. Main thread only.
#include <QAction>
#include <QList>
#include <QMenu>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "macos/Runtime.h"

namespace Halyard2015 {

// The product page's address; the application sets it at start-up.
extern QString productURL;

// Captions; "<appName>" is replaced by the makers below. language empty: the user's.
QString kmenuItemApplicationHelpCaption(const QString& language = {});
QString kmenuitemMoreAppsCaption(const QString& language = {});
QString kmenuItemLikeUsOnFacebookCaption(const QString& language = {});
QString kmenuItemApplicationInfoCaption(const QString& language = {});

// New menu items whose action is handleAppKitMenuItem; the caller owns them.
std::unique_ptr<QAction> menuItemApplicationHelp(const QString& tag);
// Each item's picture is decoded when shownIn (the menu the item goes into)
// first opens, when given; otherwise at once.
std::unique_ptr<QAction> menuItemApplicationInfo(QMenu* shownIn = nullptr);
std::unique_ptr<QAction> menuItemLikeUsOnFacebook(QMenu* shownIn = nullptr);
std::unique_ptr<QAction> menuItemMoreApps(bool store, QMenu* shownIn = nullptr);

// Does what the item's name (its objectName, letter case ignored) stands for.
// False only for "viewFullScreen" without a document window.
bool handleAppKitMenuItem(QAction* item);
void showHelp();

// Pictures are NSImage pointers; nil is allowed and nothing is retained.
macos::id NSImageFromName(const QString& name);
macos::id NSImageClone(macos::id picture); // autoreleased, sharing the representations
void NSImageSetSize(macos::id picture, int32_t width, int32_t height, bool keepProportions);
void NSImageSetTemplate(macos::id picture, bool flag);
void setImage(macos::id object, macos::id picture);
void setImage(QAction* item, macos::id picture);

// A new attributed string (autoreleased): the picture as an attachment, then
// the text in the named font (size 0: the system font size), raised by the
// offset when it is not 0. The caller puts any space between them into the
// text. nil, with a log line, when no font has the name.
macos::id NSAttributedStringWithIconAndText(macos::id picture, const QString& text, const QString& fontName,
                                            double fontSize, double baselineOffset);

// Each pair in turn: every occurrence of its left side (letter case ignored) becomes its right side.
QString localizeString(const QString& text, const std::vector<std::pair<QString, QString>>& pairs = {});
// Opens a "mailto:" draft; subject and body are percent-encoded.
void mailto(const QString& address, const QString& subject, const QString& body);
QString localizedAppName();

// The open windows, frontmost first.
QList<QWidget*> windowsFrontToBack();
// The frontmost document window (visible ones only when asked); nullptr when none.
QWidget* firstDocWindow(QObject* application, bool visibleOnly);

// Raises every window that is shown, keeping their order front to back.
void arrangeInFront();

// The standard About panel; replaceable so that tests need no dialog.
void setAboutPanel(std::function<void()> show);

} // namespace Halyard2015
