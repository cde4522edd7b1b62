// A large picture drawn small: an application's file icon from its real
// ICNS file, drawn at 16 points on displays of pixel ratio 1 and 2, shows
// the average of what it covers, as the eye would see the icon shrunk.
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "nativeui/Dotwell.h"
#include "support/BundleBuilder.h"
#include "support/IconFixtures.h"
#include "support/Screenshots.h"

namespace shrunkpictures {

// A sheet with a dark outline and lines of "text", all thin against the
// 1024 pixels: shrunk 64 times, each line covers a fraction of a pixel.
QImage documentIcon() {
    QImage image(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(160, 64, 704, 896);
    p.setBrush(Qt::white);
    p.drawRect(184, 88, 656, 848);
    p.setBrush(QColor(40, 80, 200));
    for (int row = 0; row < 12; ++row)
        p.drawRect(240, 160 + row * 64, row % 3 == 2 ? 320 : 544, 20);
    return image;
}

// The mean of each block of the source under a target pixel, channel by
// channel on the premultiplied values.
QImage boxAverage(const QImage& source, int side) {
    const int block = source.width() / side;
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int ty = 0; ty < side; ++ty)
        for (int tx = 0; tx < side; ++tx) {
            qint64 sum[4] = {};
            for (int y = ty * block; y < (ty + 1) * block; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
                for (int x = tx * block; x < (tx + 1) * block; ++x) {
                    sum[0] += qAlpha(line[x]), sum[1] += qRed(line[x]), sum[2] += qGreen(line[x]), sum[3] += qBlue(line[x]);
                }
            }
            const qint64 n = qint64(block) * block;
            out.setPixel(tx, ty, qRgba(int(sum[1] / n), int(sum[2] / n), int(sum[3] / n), int(sum[0] / n)));
        }
    return out;
}

int largestDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                              std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

TEST(ShrunkPictures, AFileIconAt16PointsIsTheAverageOfWhatItCovers) {
    QTemporaryDir temp;
    const QImage icon = documentIcon();
    fixtures::BundleBuilder app(temp.filePath(QStringLiteral("Viewer.app")));
    app.application(QStringLiteral("com.example.viewer"), QStringLiteral("Viewer"))
        .string(QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon"))
        .resource(QStringLiteral("AppIcon.icns"),
                  testsupport::icnsWithElements(testsupport::icnsElement("ic10", testsupport::pngOf(icon))));
    ASSERT_TRUE(app.write());
    const std::optional<DWPicture> picture = Dotwell::iconForFile(fw::FileHandle::make(app.path()));
    ASSERT_TRUE(picture && picture->isValid());
    ASSERT_EQ(Dotwell::maximumPixelSize(*picture), QSize(1024, 1024));

    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(ratio);
        QImage row(20 * ratio, 20 * ratio, QImage::Format_ARGB32_Premultiplied);
        row.setDevicePixelRatio(ratio);
        row.fill(Qt::transparent);
        for (int pass = 0; pass < 2; ++pass) { // the second from what the first kept
            QPainter p(&row);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(QRect(0, 0, 20, 20), Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            Dotwell::drawPicture(p, *picture, 2, 2, 16, 16, 0, 0, -1, -1);
            p.end();
            const QImage drawn = row.copy(2 * ratio, 2 * ratio, 16 * ratio, 16 * ratio);
            EXPECT_LE(largestDifference(drawn, boxAverage(icon, 16 * ratio)), 8) << "pass " << pass;
            if (pass == 0)
                drawn.scaled(128, 128).save(testsupport::screenshotPath(QStringLiteral("shrunk_file_icon_%1x").arg(ratio)));
        }
    }

    // Drawn at its own size or enlarged, the picture is left as it is.
    QImage full(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::transparent);
    QPainter p(&full);
    Dotwell::drawPicture(p, *picture, 0, 0, 1024, 1024, 0, 0, -1, -1);
    p.end();
    EXPECT_EQ(largestDifference(full, icon), 0);
}

} // namespace shrunkpictures
