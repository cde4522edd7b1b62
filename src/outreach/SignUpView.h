#pragma once
// The web view of the mailing-list window. It lives in a plug-in of its own
// (webview/), loaded when the window is first made, so that the web engine
// is neither linked nor started at each start of the program. Plain Qt
// types only cross: the plug-in links nothing of the program's.
#include <QString>
#include <QUrl>
#include <QtPlugin>
#include <functional>
#include <memory>

class QWidget;

class SignUpView {
public:
    enum class Edit { Cut, Copy, Paste, SelectAll, Delete };

    virtual ~SignUpView() = default;
    // The view, a child of the widget it was made for.
    virtual QWidget* widget() const = 0;
    virtual void load(const QUrl& address) = 0;
    virtual void stop() = 0;
    virtual void edit(Edit action) = 0;

    // Asked before the view loads an address: true cancels the load.
    std::function<bool(const QUrl& address)> cancelLoad;
    // A load ended: the page's address, and whether it loaded.
    std::function<void(const QUrl& address, bool loaded)> loadFinished;
};

class SignUpViewMaker {
public:
    virtual ~SignUpViewMaker() = default;
    virtual std::unique_ptr<SignUpView> makeView(QWidget* parent) = 0;
};

#define CRATELOOM_SIGN_UP_VIEW_IID "com.crateloom.SignUpViewMaker/1"
Q_DECLARE_INTERFACE(SignUpViewMaker, CRATELOOM_SIGN_UP_VIEW_IID)

namespace outreach {

// The plug-in's place in a bundle: the program's own holds it.
inline QString signUpViewPlugin(const QString& bundlePath) {
    return bundlePath + QStringLiteral("/Contents/PlugIns/crateloom_signup.so");
}

} // namespace outreach
