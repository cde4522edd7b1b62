#pragma once
// A borderless dark banner with an icon, a title and a subtitle. post() may
// be called from any thread: banners are queued and shown on the main
// thread in posting order, each for a few seconds.
#include <QIcon>
#include <QString>
#include <QWidget>

class blackNotification : public QWidget {
    Q_OBJECT
public:
    static void post(const QString& title, const QString& subTitle, const QIcon& icon = {});
    // The banner shown now (tests); nil when none.
    static blackNotification* current();
    // How long one banner stays, in milliseconds.
    static int& displayTime();

    QString title() const { return m_title; }
    QString subTitle() const { return m_subTitle; }

private:
    blackNotification(const QString& title, const QString& subTitle, const QIcon& icon);
    static void showNext();
    QString m_title;
    QString m_subTitle;
};
