#pragma once
// The what's-new check: asks the maker's what's-new page whether an article
// newer than the last check is there, announces news waiting or up to date
// on the notification centre ("whatsNewWindow.statusHasChanged"), keeps the
// date of the check in "whatsNew.plist", shared with the maker's other
// applications, and offers the page from the Help menu. Main thread.
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

class QMenu;
class QNetworkAccessManager;
class QNetworkReply;

class whatsNewLite : public QObject {
    Q_OBJECT
public:
    enum Status { NotChecked = 0, Checking = 1, Failed = 2, NewsWaiting = 3, UpToDate = 4 };

    explicit whatsNewLite(QObject* parent = nullptr);
    ~whatsNewLite() override;
    // The one the program uses.
    static whatsNewLite& shared();

    void check(bool simulateNews);
    void showPage();
    void addToMenu(QMenu* menu);
    bool menuHandler();

    int status() const { return m_status; }
    bool displayButton() const { return m_status == NewsWaiting; }
    int lastCheckDate() const { return m_lastCheckDate; }
    bool debugging() const { return m_debugging; }
    // The news category; the key of this program's date in the settings file.
    QString category = QStringLiteral("all");
    // The maker's site, ending with "/"; the check and the page are paths under it.
    QString site;

    static QString kWhatsNewCaption(const QString& language = {});
    static constexpr const char* kStatusNotification = "whatsNewWindow.statusHasChanged";
    static constexpr const char* kGroupIdentifier = "R7KD2MW9PL.com.tallowick.glimmerDeck";
    // An answer larger than this is no what's-new page.
    static constexpr qint64 kMaximumAnswer = 1024 * 1024;
    static constexpr int kTransferTimeoutMs = 30000;

    // year * 10000 + month * 100 + day.
    static int dateToInteger(const QDate& date);
    QUrl requestAddress() const;
    QUrl pageAddress() const;

    // What the request's reply hands on.
    void pageReceived(int httpStatus, const QByteArray& content);
    void socketError(int code);
    // The settings file; nullopt when the group container can't be had.
    static std::optional<QString> prefsFile();
    // The group container, the folder the maker's programs share:
    // "<data>/<identifier>", made when missing; nullopt (errorText set) when
    // it can't be.
    static std::optional<QString> containerForAppGroupIdentifier(const QString& identifier, QString& errorText);
    // The article date of an answer; nullopt without the article marker.
    static std::optional<int> articleDate(const QByteArray& content);

private:
    void checkComplete();
    void saveSettings();
    void loadSettings();
    void announce();
    void startRequest();
    static int today();

    int m_status = NotChecked;
    int m_lastCheckDate = 0;
    bool m_debugging = false;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> pageFetcher;
};
