#include "controls/blackNotification.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <deque>

namespace {
struct Queued {
    QString title, subTitle;
    QIcon icon;
};
QMutex queueMutex;
std::deque<Queued>& queue() {
    static std::deque<Queued> q;
    return q;
}
QPointer<blackNotification>& shown() {
    static QPointer<blackNotification> w;
    return w;
}
} // namespace

int& blackNotification::displayTime() {
    static int ms = 3000;
    return ms;
}

blackNotification* blackNotification::current() { return shown().data(); }

void blackNotification::post(const QString& title, const QString& subTitle, const QIcon& icon) {
    {
        QMutexLocker lock(&queueMutex);
        queue().push_back({title, subTitle, icon});
    }
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { showNext(); }, Qt::QueuedConnection);
}

void blackNotification::showNext() {
    if (shown())
        return; // the one on screen shows the next when it goes
    Queued next;
    {
        QMutexLocker lock(&queueMutex);
        if (queue().empty())
            return;
        next = queue().front();
        queue().pop_front();
    }
    auto* banner = new blackNotification(next.title, next.subTitle, next.icon);
    shown() = banner;
    banner->show();
    QTimer::singleShot(displayTime(), banner, [banner] {
        banner->close();
        banner->deleteLater();
        shown() = nullptr;
        showNext();
    });
}

blackNotification::blackNotification(const QString& title, const QString& subTitle, const QIcon& icon)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_title(title), m_subTitle(subTitle) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("blackNotification"));
    setStyleSheet(QStringLiteral("#blackNotification { background: rgba(20,20,20,230); border-radius: 10px; }"
                                 "QLabel { color: white; }"));
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(48, 48));
    row->addWidget(picture);
    auto* texts = new QVBoxLayout();
    auto* titleLabel = new QLabel(title, this);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    titleLabel->setFont(bold);
    texts->addWidget(titleLabel);
    texts->addWidget(new QLabel(subTitle, this));
    row->addLayout(texts);
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center().x() - width() / 2, area.top() + area.height() / 4);
    }
}
