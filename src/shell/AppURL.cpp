// The URL scheme: "crateloom://wrap=<path>[&token=<token>][&<key>=<value>...]"
// opens the settings document of an application and wraps it; the path is
// percent-encoded and in shell form. The scheme is no remote control: only
// an application whose settings were saved is accepted; without the
// document's token the user is asked first, and only the version keys reach
// the run.
#include <QFileInfo>
#include <QMessageAuthenticationCode>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/AppleEvent.h"
#include "docframework/TWDocument.h"
#include "docframework/TWDocumentController.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "services/TWBundle.h"
#include "shell/App.h"
#include "shell/ShellServices.h"

namespace {

const QString kWrap = QStringLiteral("wrap");
const QString kToken = QStringLiteral("token");
// Longer than any path the system can open.
constexpr qsizetype kMaximumPathLength = 4096;

// Compares without stopping at the first difference, so the time taken
// tells nothing about how much of a guess was right.
bool sameSecret(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.isEmpty() || x.size() != y.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

// The token saved with the application's settings; empty without one.
QString savedToken(const fw::FileRef& settingsFile) {
    const NSDictionaryRef settings = NSDictionary::dictionaryWithContentsOfFolderItem(settingsFile);
    if (!settings)
        return {};
    const fw::Variant v = settings->lookup(QStringLiteral("wrapToken"), fw::Variant());
    return v.kind() == fw::Kind::Text ? v.toText() : QString();
}

} // namespace

const QStringList& App::allowedURLKeys() {
    static const QStringList keys = {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("CFBundleVersion")};
    return keys;
}

bool App::HandleURL(const std::shared_ptr<fw::Dictionary>& values) {
    if (!values || !values->hasKey(kWrap)) {
        refuseURL({}, QStringLiteral("The link names no application to wrap (it has no \"wrap=\")."));
        return false;
    }
    QString message;
    try {
        message = handleURLRequest(values);
    } catch (const std::exception&) {
        const fw::Variant v = values->lookup(kWrap, fw::Variant());
        message = QStringLiteral("Unable to resolve the path: ") + (v.kind() == fw::Kind::Text ? v.toText() : QString());
    }
    if (!message.isEmpty())
        refuseURL(QStringLiteral("Unable to open the passed document"), message);
    return false;
}

void App::refuseURL(const QString& title, const QString& detail) {
    const QString reason = title.isEmpty() ? detail : title + QStringLiteral(": ") + detail;
    // A link comes from a build script or another program, and nobody need
    // be at the screen: a box would hold the run and every later link until
    // somebody closed it. The reason goes to the log and to the sender; a
    // user at a running copy is told by the desktop's notification, which
    // waits for nobody.
    fw::systemLog(QStringLiteral("App.HandleURL refused a link: ") + reason);
    AppleEventReply::refused(reason);
    if (!completedOpening || !shell::services().deliverNotification)
        return; // at the start, the start itself says it and ends
    shell::services().deliverNotification(
        {title.isEmpty() ? QStringLiteral("Unable to open the link") : title, detail, QStringLiteral("refusedLink")});
}

QString App::handleURLRequest(const std::shared_ptr<fw::Dictionary>& values) {
    // The build scripts send the path in shell form: a backslash keeps the
    // character after it, which leaves a plain path as it is.
    const fw::Variant wrapValue = values->value(kWrap);
    const QString path = fw::FileHandle::shellUnescaped(wrapValue.kind() == fw::Kind::Text ? wrapValue.toText() : QString());
    const fw::Variant tokenValue = values->lookup(kToken, fw::Variant());
    const QString token = tokenValue.kind() == fw::Kind::Text ? tokenValue.toText() : QString();

    // Only an absolute path of sound text names an item: no zero character,
    // no text that failed to decode, nothing longer than a path can be.
    const bool usable = !path.isEmpty() && path.startsWith(QLatin1Char('/')) && path.size() <= kMaximumPathLength &&
                        !path.contains(QChar(0)) && !path.contains(QChar::ReplacementCharacter);
    if (!usable)
        return QStringLiteral("The file is nil: ") + Halyard2015::prettyPath(path.left(kMaximumPathLength));
    const fw::FileRef item = fw::FileHandle::make(QFileInfo(path).absoluteFilePath());
    if (!item->exists())
        return QStringLiteral("The file doesn't exist: ") + Halyard2015::prettyPath(path);
    if (!item->isReadable())
        return QStringLiteral("The file can't be read: ") + Halyard2015::prettyPath(path);

    // An application bundle whose valid identifier has saved settings.
    const QString noSettings = QStringLiteral("There are no saved settings for ") + Halyard2015::prettyPath(path);
    if (!item->isFolder())
        return noSettings;
    TWBundle bundle(item);
    // An Info.plist that can't be read (a link, a pipe, a device, one over
    // its bound) is the reason, not the settings its identifier would name.
    if (!bundle.infoDictionary && !bundle.error.isEmpty())
        return bundle.error + QStringLiteral(" (") + Halyard2015::prettyPath(path) + QLatin1Char(')');
    const QString identifier = bundle.bundleIdentifier();
    if (!crateloomDocument::isValidBundleIdentifier(identifier))
        return noSettings;
    const fw::FileRef settingsFolder = crateloomDocument::findDataFolder(identifier);
    if (!settingsFolder)
        return noSettings;
    const fw::FileRef settingsFile = settingsFolder->child(QStringLiteral("mainDataFile.plist"));
    QFileInfo settingsInfo(settingsFile->nativePath());
    if (!settingsInfo.isFile() || settingsInfo.isSymLink())
        return noSettings;

    // The options of the run: the allowed keys only; never the token.
    auto options = fw::Dictionary::make();
    QStringList setKeys;
    for (const fw::Variant& key : values->keys()) {
        const QString name = key.toText();
        if (name.compare(kWrap, Qt::CaseInsensitive) == 0 || name.compare(kToken, Qt::CaseInsensitive) == 0)
            continue;
        const auto allowed = std::find_if(allowedURLKeys().begin(), allowedURLKeys().end(), [&](const QString& k) {
            return k.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (allowed == allowedURLKeys().end()) {
            fw::systemLog(QStringLiteral("App.HandleURL dropped the key \"") + name +
                          QStringLiteral("\": a link may set only the version keys."));
            continue;
        }
        options->setValue(*allowed, values->value(key));
        setKeys << *allowed;
    }

    // The token of the saved settings, or of the open document, lets the
    // run start unasked; anything else asks the user first.
    std::shared_ptr<crateloomDocument> openDoc;
    for (const auto& doc : TWDocumentController::documents()) {
        auto settings = std::dynamic_pointer_cast<crateloomDocument>(doc);
        if (settings && settings->file() && TWDocumentController::sameFile(settings->file(), item)) {
            openDoc = settings;
            break;
        }
    }
    const bool trusted =
        sameSecret(token, savedToken(settingsFile)) || (openDoc && sameSecret(token, openDoc->wrapToken));
    if (!trusted) {
        docframework::MessageDialogRequest ask;
        ask.message = QStringLiteral("A link asks to wrap \"%1\". Do you want to wrap it?").arg(item->name());
        ask.explanation = QStringLiteral("Application: %1\nPath: %2\nKeys it would set: %3")
                              .arg(identifier, item->nativePath(),
                                   setKeys.isEmpty() ? QStringLiteral("none") : setKeys.join(QStringLiteral(", ")));
        ask.actionCaption = QStringLiteral("Wrap");
        ask.cancelShown = true;
        ask.icon = docframework::DialogIcon::Caution;
        // The sender does not wait for the user: it hears that the user is asked.
        AppleEventReply::taken(QStringLiteral("The running copy asks its user whether to wrap \"%1\".").arg(item->name()));
        if (docframework::dialogs().showMessageDialog(ask) != docframework::DialogButton::Action)
            return {};
    }

    const bool wasOpen = TWDocumentController::hasOpenDocument(item);
    if (!wasOpen) {
        const TWDocument::UnattendedOpening unattended;
        handleOpeningOfFiles({item});
        if (!unattended.failure().isEmpty())
            return unattended.failure();
    }
    auto current = std::dynamic_pointer_cast<crateloomDocument>(TWDocumentController::currentDocument());
    if (!current || !current->file() || !TWDocumentController::sameFile(current->file(), item)) {
        // The document of the item, when it opened but is not in front.
        current.reset();
        for (const auto& doc : TWDocumentController::documents()) {
            auto settings = std::dynamic_pointer_cast<crateloomDocument>(doc);
            if (settings && settings->file() && TWDocumentController::sameFile(settings->file(), item))
                current = settings;
        }
    }
    if (!current)
        return QStringLiteral("File didn't open correctly ") + path;
    activateInFront(true);
    current->performAction(wasOpen ? crateloomDocument::actionWrap : crateloomDocument::actionWrapUnattended, options);
    return {};
}
