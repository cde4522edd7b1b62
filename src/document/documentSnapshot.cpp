/*
 * Fills a snapshot from the live document and carries results back to it. makeSnapshot copies the
 * settings and hands over a weak reference to the document; writeBack later queues work through
 * that reference, while addLogMessage calls the document directly. Once the document has gone,
 * both do nothing.
 */
#include "document/documentSnapshot.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "document/DocumentSettings.h"
#include "document/crateloomDocument.h"

NSDictionaryRef documentSnapshot::settingsDictionary(const QString& key) const {
    return settings::dictionaryAt(settings, key);
}

void documentSnapshot::writeBack(std::function<void(crateloomDocument&)> change) const {
    QObject* context = m_mainThreadContext ? m_mainThreadContext.data() : QCoreApplication::instance();
    if (!context || !change)
        return;
    // The queued call holds only a weak reference, so it neither prolongs the document's life nor
    // touches one that closed before the event loop got to it.
    std::weak_ptr<crateloomDocument> target = m_document;
    QMetaObject::invokeMethod(
        context,
        [target, change = std::move(change)] {
            if (auto doc = target.lock())
                change(*doc);
        },
        Qt::QueuedConnection);
}

void documentSnapshot::addLogMessage(const QString& message) const {
    if (auto doc = m_document.lock())
        doc->addLogMessage(message);
}

std::shared_ptr<documentSnapshot> crateloomDocument::makeSnapshot() {
    auto s = std::make_shared<documentSnapshot>();
    if (scriptSettings)
        s->settings = NSDictionary::make(settings::deepMutableCopy(scriptSettings->Handle), false);
    else
        s->settings = NSDictionary::make();
    if (mainEntitlements)
        s->entitlements = NSDictionary::make(settings::deepMutableCopy(mainEntitlements->Handle), false);
    else
        s->entitlements = NSDictionary::make();
    // An existing bundle is read into an object of its own; a data folder or a missing file falls
    // back to sharing applicationBundle.
    if (file() && file()->exists() && !isCrateloomDataFolder(file()))
        s->bundle = std::make_shared<TWBundle>(file());
    else
        s->bundle = applicationBundle;
    s->UUID = UUID;
    s->cleanAppName = cleanAppName();
    s->wrapToken = wrapToken;
    s->file = file();
    s->dataFolder = dataFolder();
    s->entitlementsMainFile = entitlementsMainFile(false);
    s->entitlementsInheritedFile = entitlementsInheritedFile();
    s->customIconFile = hasValidIcon() ? customIconFile(false) : nullptr;
    s->containerMigrationFile = containerMigrationFile(false);
    s->creditsFile = creditsFile(false);
    s->developedWith = developedWith;
    s->useContainerMigration = useContainerMigration();
    s->resetPermissions = resetPermissions();
    // shared_from_this needs the document to be owned by a shared_ptr already, so its constructor
    // can't make a snapshot.
    s->m_document = std::static_pointer_cast<crateloomDocument>(shared_from_this());
    s->m_mainThreadContext = QCoreApplication::instance();
    return s;
}
