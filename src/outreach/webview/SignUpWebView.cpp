// The mailing-list window's web view, as a plug-in: the only code of the
// program that links the web engine.
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <unistd.h>

#include "outreach/SignUpView.h"

namespace {

// The page's navigation requests reach the window before anything loads.
class SignUpPage final : public QWebEnginePage {
public:
    SignUpPage(QWebEngineProfile* profile, QObject* parent, SignUpView& view)
        : QWebEnginePage(profile, parent), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return !(m_view.cancelLoad && m_view.cancelLoad(url));
    }

private:
    SignUpView& m_view;
};

class SignUpWebView final : public SignUpView {
public:
    explicit SignUpWebView(QWidget* parent) {
        m_view = new QWebEngineView(parent);
        // A profile of its own that keeps nothing on disk; it outlives its
        // page (see the destructor).
        m_profile = new QWebEngineProfile;
        m_page = new SignUpPage(m_profile, m_view, *this);
        m_page->setBackgroundColor(Qt::transparent);
        m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        m_view->setPage(m_page);
        QObject::connect(m_page, &QWebEnginePage::loadFinished, m_view, [this](bool ok) {
            if (loadFinished)
                loadFinished(m_page->url(), ok);
        });
    }
    ~SignUpWebView() override {
        // The page goes before its profile.
        delete m_view.data();
        delete m_page.data();
        delete m_profile;
    }
    QWidget* widget() const override { return m_view; }
    void load(const QUrl& address) override { m_view->load(address); }
    void stop() override { m_view->stop(); }
    void edit(Edit action) override {
        switch (action) {
        case Edit::Cut:
            m_view->triggerPageAction(QWebEnginePage::Cut);
            break;
        case Edit::Copy:
            m_view->triggerPageAction(QWebEnginePage::Copy);
            break;
        case Edit::Paste:
            m_view->triggerPageAction(QWebEnginePage::Paste);
            break;
        case Edit::SelectAll:
            m_view->triggerPageAction(QWebEnginePage::SelectAll);
            break;
        case Edit::Delete:
            m_page->runJavaScript(QStringLiteral("document.execCommand('delete')"));
            break;
        }
    }

private:
    QPointer<QWebEngineView> m_view;
    QPointer<QWebEnginePage> m_page;
    QWebEngineProfile* m_profile = nullptr;
};

class SignUpViewPlugin final : public QObject, public SignUpViewMaker {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CRATELOOM_SIGN_UP_VIEW_IID)
    Q_INTERFACES(SignUpViewMaker)

public:
    std::unique_ptr<SignUpView> makeView(QWidget* parent) override {
        // Chromium's sandbox refuses to start as root; as any other user it stays on.
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        return std::make_unique<SignUpWebView>(parent);
    }
};

} // namespace

#include "SignUpWebView.moc"
