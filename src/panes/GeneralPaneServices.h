#pragma once
// What the General pane's handlers take from elsewhere and tests replace:
// the App Store category rows (filled by the Info pane's category table),
// the review of a new icon family (the icon-family editor) and the About
// panel of the preview. Main thread only.
#include <QImage>
#include <QList>
#include <QString>
#include <QTextDocument>
#include <functional>
#include <memory>
#include <utility>

class QWidget;
class iconGen;

namespace panes {

// The options of an About panel, under AppKit's keys.
struct AboutPanelOptions {
    QString ApplicationName;
    QString ApplicationVersion; // the short version
    QString Version;            // the bundle version
    QString Copyright;
    QString CreditsHtml;        // the credits as rich text; empty: none
    QImage ApplicationIcon;
};

struct GeneralPaneServices {
    // The category pop-up's rows in order: (name, key); a name "-" is a
    // separator, an empty key the "None" row. Not set: only "None".
    std::function<QList<std::pair<QString, QString>>()> categoryRows;
    // Shows the family for review, modal on parent; the family to write, or
    // nil when the user cancels. Not set: the icon-family editor.
    std::function<std::shared_ptr<iconGen>(const std::shared_ptr<iconGen>& family, QWidget* parent)> reviewIcon;
    // Shows an About panel. Not set: the program's own panel.
    std::function<void(const AboutPanelOptions& options, QWidget* parent)> showAboutPanel;
    // Opens a web page. Not set: the desktop's browser.
    std::function<void(const QString& url)> openURL;
};

GeneralPaneServices& generalPaneServices();

// The standard About panel: icon, name, "Version S (B)", copyright and the
// credits, as the program's own About item shows it.
void showStandardAboutPanel(const AboutPanelOptions& options, QWidget* parent);

// The icon family's element types for an image whose larger side is
// `largest` pixels, in the order they are added.
QStringList iconElementsFor(int largest);

} // namespace panes
