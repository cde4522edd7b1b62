/*
 * Shows a document's log in a read-only text window and makes that window the one the document
 * services create. Each log notification goes from the listener to the window, which reads the
 * whole log again instead of appending to it. The window holds its document weakly, so leaving it
 * open does not keep the document alive.
 */
#include "support/PlainLogWindow.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "document/DocumentServices.h"
#include "document/crateloomDocument.h"
#include "services/twNotificationCenter.h"

namespace {

class PlainLogWindow : public QWidget {
public:
    explicit PlainLogWindow(const std::shared_ptr<crateloomDocument>& doc) : m_document(doc) {
        setAttribute(Qt::WA_DeleteOnClose);
        m_text = new QPlainTextEdit(this);
        m_text->setReadOnly(true);
        m_text->setObjectName(QStringLiteral("logText"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_text);
        const QString name = doc->file() ? doc->file()->name() : doc->name();
        setWindowTitle(QLatin1Char('"') + name + QStringLiteral("\" log"));
        resize(640, 400);
        m_listener = std::make_shared<Listener>(this);
        twNotificationCenter::listen(m_listener, QString::fromLatin1(crateloomDocument::kLogNotification));
        // Notifications report only later changes, so this first call shows what the log already
        // holds.
        render();
    }
    ~PlainLogWindow() override { twNotificationCenter::stopListening(m_listener.get()); }

    // Once the document is gone the lock fails and the last text stays on show.
    void render() {
        if (auto doc = m_document.lock())
            m_text->setPlainText(doc->log());
    }

private:
    struct Listener : twNotificationListener {
        explicit Listener(PlainLogWindow* w) : window(w) {}
        void notificationReceived(const QString&, const fw::Variant&, const fw::Variant&) override {
            if (window)
                window->render();
        }
        // Turns null when the window is destroyed, so a notification that still reaches the
        // listener then does nothing.
        QPointer<PlainLogWindow> window;
    };
    std::weak_ptr<crateloomDocument> m_document;
    QPlainTextEdit* m_text;
    std::shared_ptr<Listener> m_listener;
};

} // namespace

void testsupport::usePlainLogWindow() {
    document::services().makeLogWindow = [](const std::shared_ptr<crateloomDocument>& doc) -> QWidget* {
        return new PlainLogWindow(doc);
    };
}
