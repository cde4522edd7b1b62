#include "buildscripts/simpleScriptGenerator.h"

#include "buildscripts/BuildStepScript.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include "bridge/WindowHelpers.h"
#include "docframework/TWDocumentController.h"
#include "document/crateloomDocument.h"
#include "framework/FileHandle.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/WindowAppearance.h"

namespace {

// A QPointer turns null by itself when the window is deleted, so shared() finds a closed window
// absent instead of holding a dangling pointer.
QPointer<simpleScriptGenerator>& theWindow() {
    static QPointer<simpleScriptGenerator> w;
    return w;
}

simpleScriptGenerator::TokenLookup& tokenLookup() {
    static simpleScriptGenerator::TokenLookup lookup = [](const QString& path) {
        // Canonical paths are compared, so a symbolic link or a ".." in either path still matches.
        // canonicalFilePath() is empty for a file that doesn't exist; the test on wanted keeps two
        // missing files from matching each other as empty strings.
        const QString wanted = QFileInfo(path).canonicalFilePath();
        for (const auto& d : TWDocumentController::documents()) {
            auto doc = std::dynamic_pointer_cast<crateloomDocument>(d);
            if (doc && doc->file() && !wanted.isEmpty() && QFileInfo(doc->file()->nativePath()).canonicalFilePath() == wanted)
                return doc->wrapToken;
        }
        return QString();
    };
    return lookup;
}

} // namespace

simpleScriptGenerator::simpleScriptGenerator() : QWidget(nullptr, Qt::Window) {
    // Closing destroys the window with its text and token, so the next shared() makes a blank one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Simple script generator"));
    setFixedSize(600, 200);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::CustomizeWindowHint);
    // The window carries no menu bar, so File > Close's key is its own.
    tillerset::closesWithCloseKey(this);

    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("fileURLPath"));
    m_path->setGeometry(20, 14, 560, 22);
    m_path->setPlaceholderText(QStringLiteral("Drag app here or enter a escaped path"));
    m_path->setAcceptDrops(true);
    // The filter sees drags and drops before the line edit does, so a dropped file is encoded
    // rather than inserted as plain text.
    m_path->installEventFilter(this);

    m_script = new QPlainTextEdit(this);
    m_script->setObjectName(QStringLiteral("TextArea1"));
    m_script->setGeometry(20, 48, 560, 100);
    m_script->setReadOnly(true);
    m_script->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_script->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("scriptFormat"));
    m_format->setGeometry(20, 161, 141, 20);
    m_format->addItems({QStringLiteral("Bash"), QStringLiteral("Xojo")});

    m_copy = new QPushButton(QStringLiteral("Copy Script"), this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setGeometry(480, 162, 100, 20);
    m_copy->setEnabled(false);

    setTabOrder(m_path, m_script);
    setTabOrder(m_script, m_format);
    setTabOrder(m_format, m_copy);

    connect(m_path, &QLineEdit::textChanged, this, [this] { updateScript(); });
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { updateScript(); });
    connect(m_copy, &QPushButton::clicked, this, [this] { copyButton_Action(); });

    Halyard2014::setAnimationBehaviour(this, tillerset::NSWindowAnimationBehavior::DocumentWindow);
    tillerset::setFrameAutoSave(this, QStringLiteral("simpleScriptGenerator"));
}

simpleScriptGenerator* simpleScriptGenerator::shared() {
    if (!theWindow())
        theWindow() = new simpleScriptGenerator;
    return theWindow();
}

void simpleScriptGenerator::setTokenLookup(TokenLookup lookup) {
    // Initialized on the first call, before the assignment below, so it holds the built-in lookup;
    // passing an empty function brings that one back.
    static const TokenLookup standard = tokenLookup();
    tokenLookup() = lookup ? std::move(lookup) : standard;
}

QString simpleScriptGenerator::encodedPath(const QString& nativePath) {
    // Every byte but the unreserved ones encoded, so the URL handling gets
    // back exactly the shell form; the slashes and the blanks' backslashes
    // are then made readable as the line has always shown them.
    QString text = QString::fromLatin1(QUrl::toPercentEncoding(fw::FileHandle::make(nativePath)->shellPath()));
    text.replace(QLatin1String("%2F"), QLatin1String("/"), Qt::CaseInsensitive);
    text.replace(QLatin1String("%5C%20"), QLatin1String("%20"), Qt::CaseInsensitive);
    text.replace(QLatin1String("%20%5C"), QLatin1String("%20"), Qt::CaseInsensitive);
    return text;
}

bool simpleScriptGenerator::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_path)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // The enter and move events both derive from QDropEvent, so one cast serves the two.
        // Returning false for other drags leaves them to the line edit.
        auto* e = static_cast<QDropEvent*>(event);
        if (e->mimeData()->hasUrls() && e->mimeData()->urls().value(0).isLocalFile()) {
            e->acceptProposedAction();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        const QList<QUrl> urls = e->mimeData()->urls();
        if (urls.isEmpty() || !urls.first().isLocalFile())
            return false;
        const QString path = urls.first().toLocalFile();
        // setText fires textChanged, and so updateScript, while m_tokenPath still holds the text
        // of an earlier drop; that pass can leave the token out. The explicit updateScript() after
        // m_tokenPath is set builds the final line. It is also needed when the same application is
        // dropped again, since an unchanged text emits no signal.
        m_token = tokenLookup()(path);
        m_path->setText(encodedPath(path));
        m_tokenPath = m_path->text();
        updateScript();
        e->acceptProposedAction();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void simpleScriptGenerator::updateScript() {
    // The URL gets the trimmed path, but the token test compares the field's full text. Even one
    // added blank drops the token, and restoring the exact text brings it back.
    const QString path = m_path->text().trimmed();
    QString script;
    if (!path.isEmpty()) {
        // The token belongs to the dropped application only, not to an edited
        // path; with it the URL is one quoted word, so "&" can't end the command.
        const QString command = buildscripts::urlOpenCommand(!m_token.isEmpty() && m_path->text() == m_tokenPath
                                                   ? QStringLiteral("'crateloom://wrap=") + path + QStringLiteral("&token=") +
                                                         m_token + QLatin1Char('\'')
                                                   : QStringLiteral("crateloom://wrap=") + path);
        // Index 1 is the second entry given to addItems in the constructor; the two must change
        // together.
        script = m_format->currentIndex() == 1 ? QStringLiteral("call doShellCommand( \"") + command + QStringLiteral("\" )") : command;
    }
    m_script->setPlainText(script);
    m_copy->setEnabled(!script.isEmpty());
}

void simpleScriptGenerator::copyButton_Action() { QApplication::clipboard()->setText(m_script->toPlainText()); }
