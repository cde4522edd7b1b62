// The launcher's list (recent documents or running applications) and the
// drawing of one application entry in the drop zone.
#include <QFile>
#include <algorithm>
#include <QFileInfo>
#include <sys/stat.h>
#include <QPainter>

#include "controls/folderItemListBox.h"
#include "launcher/LauncherRules.h"
#include "launcher/openWindow.h"
#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "nativeui/SegmentedControl.h"
#include "services/RecentDocumentList.h"

namespace {

constexpr qsizetype kMaximumKeptIcons = 4096;

// The last component of a path, as a URL's lastPathComponent gives it.
QString lastPathComponent(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

std::optional<DWPicture> openWindow::iconOf(const QString& path) {
    // Kept for the window's short life; the workspace's own cache notices
    // changed bundles from one window to the next.
    if (const auto it = m_icons.constFind(path); it != m_icons.constEnd())
        return *it;
    std::optional<DWPicture> icon = Dotwell::iconForFile(fw::FileHandle::make(path));
    if (m_icons.size() >= kMaximumKeptIcons)
        m_icons.clear();
    m_icons.insert(path, icon);
    return icon;
}

void openWindow::updateApplicationsList(const QString& searchText) {
    Listbox1->clear();
    macos::AutoreleasePool pool;
    const int segment = tillerset::listindex(SegmentedControl1);
    std::vector<folderItemListBox::Entry> rows;
    if (segment == 0) {
        // In the order of the recent list, the program itself included.
        for (const QString& path : RecentDocumentList::paths()) {
            const QString fileName = lastPathComponent(path);
            if (!launcher::recentMatches(fileName, searchText))
                continue;
            rows.push_back({launcher::recentRowName(fileName), path, iconOf(path), !QFileInfo::exists(path)});
        }
    } else if (segment == 1) {
        const int filter = listFilter();
        const QString ownPath = macos::macPathOf(myPath);
        // Held const: the workspace shares its list, and a changing walk
        // would copy all of it at every keystroke.
        const QList<macos::RunningApplication> running = macos::NSWorkspace::sharedWorkspace()->runningApplications();
        rows.reserve(size_t(running.size()));
        for (const macos::RunningApplication& app : running) {
            const launcher::RunningEntry entry{app.localizedName, app.bundleIdentifier, app.bundleURLPath};
            if (!launcher::runningEntryListed(entry, searchText, filter, ownPath) ||
                app.bundlePath.compare(myPath, Qt::CaseInsensitive) == 0)
                continue;
            rows.push_back({app.localizedName, app.bundlePath, iconOf(app.bundlePath)});
        }
        // By name, as the list's own sort orders its rows (letter case
        // counts, equal names keep their order), before they go in: sorting
        // the filled list compares through the rows' data.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const folderItemListBox::Entry& a, const folderItemListBox::Entry& b) {
                             return a.name.compare(b.name, Qt::CaseSensitive) < 0;
                         });
    }
    Listbox1->addFiles(rows);
    if (!searchText.isEmpty() && Listbox1->topLevelItemCount() == 1) {
        Listbox1->setCurrentItem(Listbox1->topLevelItem(0));
        Listbox1->topLevelItem(0)->setSelected(true);
    } else {
        Listbox1->clearSelection();
    }
    // The selection may have gone with the rows.
    Listbox1_Change();
}

namespace {

// A blur of a picture's alpha: three box passes each way, which comes
// close to a Gaussian of the radius.
QImage blurredAlpha(const QImage& source, int radius) {
    QImage img = source.convertToFormat(QImage::Format_Alpha8);
    if (radius < 1)
        return img;
    const int w = img.width(), h = img.height();
    std::vector<int> line(size_t(std::max(w, h)));
    const int r = std::max(1, radius / 3);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = img.scanLine(y);
            int sum = 0;
            for (int x = -r; x <= r; ++x)
                sum += row[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                line[size_t(x)] = sum / (2 * r + 1);
                sum += row[std::min(x + r + 1, w - 1)] - row[std::max(x - r, 0)];
            }
            for (int x = 0; x < w; ++x)
                row[x] = uchar(line[size_t(x)]);
        }
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += img.scanLine(std::clamp(y, 0, h - 1))[x];
            for (int y = 0; y < h; ++y) {
                line[size_t(y)] = sum / (2 * r + 1);
                sum += img.scanLine(std::min(y + r + 1, h - 1))[x] - img.scanLine(std::max(y - r, 0))[x];
            }
            for (int y = 0; y < h; ++y)
                img.scanLine(y)[x] = uchar(line[size_t(y)]);
        }
    }
    return img;
}

constexpr int kIconSide = 205;
// The glow is worked out at a quarter of the size: it is soft anyway.
constexpr int kGlowScale = 4;
constexpr int kGlowMargin = 48;

} // namespace

void openWindow::drawIcon(QPainter& g, const QSize& size, const simpleAppInfo& info) {
    const double W = size.width(), H = size.height();
    const int top = int((H - kIconSide) / 3.5);
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (info.icon) {
        DWPicture& icon = const_cast<DWPicture&>(*info.icon);
        if (icon.drawingMode != 1)
            Dotwell::setDrawingMode(icon, 1);
        const double x = (W - kIconSide) / 2;
        if (dragIsInside && pulseSize > 0) {
            // The white glow of radius pulseSize around the icon's shape.
            if (m_glowOf != &icon || m_glowShape.isNull()) {
                const int side = (kIconSide + 2 * kGlowMargin) / kGlowScale;
                QImage shape(side, side, QImage::Format_ARGB32_Premultiplied);
                shape.fill(Qt::transparent);
                QPainter p(&shape);
                const double m = double(kGlowMargin) / kGlowScale;
                Dotwell::drawPicture(p, icon, m, m, double(kIconSide) / kGlowScale, double(kIconSide) / kGlowScale, 0, 0,
                                     -1, -1);
                p.end();
                m_glowShape = shape;
                m_glowOf = &icon;
            }
            const QImage alpha = blurredAlpha(m_glowShape, int(pulseSize / kGlowScale));
            QImage glow(alpha.size(), QImage::Format_ARGB32_Premultiplied);
            glow.fill(Qt::white);
            {
                QPainter p(&glow);
                p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                p.drawImage(0, 0, alpha);
            }
            g.save();
            g.drawImage(QRectF(x - kGlowMargin, top - kGlowMargin, kIconSide + 2 * kGlowMargin,
                               kIconSide + 2 * kGlowMargin),
                        glow);
            g.drawImage(QRectF(x - kGlowMargin, top - kGlowMargin, kIconSide + 2 * kGlowMargin,
                               kIconSide + 2 * kGlowMargin),
                        glow);
            g.restore();
        }
        Dotwell::drawPicture(g, icon, x, top, kIconSide, kIconSide, 0, 0, -1, -1);
    }
    // The texts blend with the background.
    g.setCompositionMode(QPainter::CompositionMode_Overlay);
    QFont font = g.font();
    font.setPixelSize(26);
    g.setFont(font);
    const QFontMetricsF big(g.fontMetrics());
    const double y1 = top + kIconSide + big.ascent() + 4;
    g.drawText(QPointF(int((W - big.horizontalAdvance(info.name)) / 2), y1), info.name);
    const QString version = QStringLiteral("Version ") + info.version;
    font.setPixelSize(13);
    g.setFont(font);
    const QFontMetricsF little(g.fontMetrics());
    const double y2 = y1 + (big.height() - big.ascent()) + little.ascent();
    g.drawText(QPointF(int((W - little.horizontalAdvance(version)) / 2), y2), version);
}
