/*
 * Puts a proxy over the application's style so that a plain standard icon is not read until
 * something draws it or asks about it. standardIcon hands out a QIcon around an engine that holds
 * the request alone: style, icon number, option and widget. The engine's icon() turns that request
 * into the real icon once, and the drawing and query methods forward to it.
 */
#include "shell/DeferredIconStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>
#include <memory>
#include <optional>

namespace shell {
namespace {

// A standard icon of a style, read at its first use.
class DeferredIconEngine final : public QIconEngine {
public:
    DeferredIconEngine(QStyle* style, QStyle::StandardPixmap which, const QStyleOption* option, const QWidget* widget)
        : m_style(style), m_which(which), m_widget(const_cast<QWidget*>(widget)) {
        // Copied, since the caller's option may be gone by the time the icon is read. The copy
        // keeps the QStyleOption base part only, which is why richer kinds must not get here.
        if (option)
            m_option = *option;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // What is added goes to the icon itself, read first.
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
        // Called to fill m_icon, which the next line dereferences and which is empty until the
        // first read.
        icon();
        m_icon->addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        icon();
        m_icon->addFile(fileName, size, mode, state);
    }
    QString iconName() override { return icon().name(); }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredStandardIcon"); }
    QIconEngine* clone() const override {
        // The copy shares an icon already read; before that it carries the request and reads for
        // itself.
        auto* copy = new DeferredIconEngine(m_style, m_which, m_option ? &*m_option : nullptr, m_widget);
        copy->m_icon = m_icon;
        return copy;
    }

private:
    const QIcon& icon() {
        if (!m_icon) {
            // The style may have gone since (the application took another):
            // the application's style then makes the icon.
            QStyle* style = m_style ? m_style.data() : QApplication::style();
            QIcon made = style ? style->standardIcon(m_which, m_option ? &*m_option : nullptr, m_widget) : QIcon();
            // A null icon is stored too, so a style without this picture is asked once, not at
            // every paint.
            m_icon = std::move(made);
        }
        return *m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    QPointer<QWidget> m_widget; // only read
    std::optional<QStyleOption> m_option;
    std::optional<QIcon> m_icon;
};

} // namespace

DeferredIconStyle::DeferredIconStyle(const QString& styleName) : QProxyStyle(styleName) {}

QIcon DeferredIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    // A plain option is kept; the kinds with more to them are read at once.
    if (option && option->type != QStyleOption::SO_Default)
        return QProxyStyle::standardIcon(icon, option, widget);
    // The engine gets baseStyle(), not this style: asking this one again would only yield another
    // deferred icon, without end.
    return QIcon(new DeferredIconEngine(baseStyle(), icon, option, widget));
}

void deferStandardIcons() {
    if (qobject_cast<DeferredIconStyle*>(QApplication::style()))
        return;
    // Passing the name gives the proxy a base instance of its own, independent of the style that
    // setStyle replaces.
    QApplication::setStyle(new DeferredIconStyle(QApplication::style()->name()));
}

} // namespace shell
