#pragma once
// The program's style: the style Qt would use, whose standard icons are
// read when they are first drawn or asked for a picture rather than when a
// widget asks for them. Qt's menu bar asks for the icon of its overflow
// button as it is made, and reading any picture file makes Qt load every
// image-format plug-in it has; the first window then waited for some thirty
// libraries that nothing on it uses.
#include <QProxyStyle>

namespace shell {

class DeferredIconStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // A new instance of the style named (the application's, by default).
    explicit DeferredIconStyle(const QString& styleName);

    // An icon read from the base style at its first use, with a copy of a
    // plain style option; asked with an option of a richer kind, it is read
    // at once.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Makes the application's style a DeferredIconStyle of the style it has
// (the one Qt chose, or the one the command line or QT_STYLE_OVERRIDE named).
void deferStandardIcons();

} // namespace shell
