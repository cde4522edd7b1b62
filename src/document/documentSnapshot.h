#pragma once
// What a run reads of a settings document, copied on the main thread before
// the run starts: a deep copy of the settings and the entitlements, the
// bundle as read, and the document's names and folders. The run's worker
// thread uses only the snapshot (the settings views work on it unchanged);
// what the run changes reaches the document through writeBack, a call
// queued to the main thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "bridge/NSDictionary.h"
#include "framework/FileHandle.h"
#include "services/TWBundle.h"

class crateloomDocument;

struct documentSnapshot {
    NSDictionaryRef settings;     // deep, mutable copy of the settings dictionary
    NSDictionaryRef entitlements; // deep, mutable copy of the main entitlements
    std::shared_ptr<TWBundle> bundle;
    QString UUID;
    QString cleanAppName;
    QString wrapToken;
    fw::FileRef file;          // the application bundle (or data folder)
    fw::FileRef dataFolder;    // nil when it could not be had
    fw::FileRef entitlementsMainFile;
    fw::FileRef entitlementsInheritedFile;
    fw::FileRef customIconFile; // nil when there is none
    fw::FileRef containerMigrationFile;
    fw::FileRef creditsFile;    // nil when the data folder has none
    int developedWith = 0;
    bool useContainerMigration = false;
    bool resetPermissions = true; // the document's rule: true when the key is absent

    // The sub-dictionary under key in the copied settings; nil when absent
    // or not a dictionary.
    NSDictionaryRef settingsDictionary(const QString& key) const;

    // Runs change on the main thread with the document, when it still
    // exists; callable from any thread. Changes arrive in the order sent.
    void writeBack(std::function<void(crateloomDocument&)> change) const;
    // Appends to the document's log; callable from any thread.
    void addLogMessage(const QString& message) const;

private:
    friend class crateloomDocument;
    std::weak_ptr<crateloomDocument> m_document;
    QPointer<QObject> m_mainThreadContext; // an object living on the main thread
};
