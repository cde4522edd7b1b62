#pragma once
// A publish of a document's help book on a thread of its own. It belongs to
// no window: the editor that starts it may close before it ends, and what it
// did still reaches the document (its help settings and well) and the report
// over the document's window. One runs per document at a time; it deletes
// itself once its result is delivered. The application object owns it, so
// the program's end waits for one still running (the indexer's time limit
// bounds that), and nothing else ever waits for it on the main thread.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "document/HelpServices.h"
#include "framework/FileHandle.h"
#include "framework/ThreadJob.h"

class crateloomDocument;
class multiErrorDialog;

class helpBookPublish : public QObject {
    Q_OBJECT
public:
    struct Result {
        fw::FileRef bundle;
        bool ok = false;
        QString errors;
        QString build; // the build number the publish moved on to
    };

    // Publishes a copy of the manifest as the bundle; nullptr when the
    // document already has a publish running (or nothing could be copied).
    static helpBookPublish* start(const std::shared_ptr<crateloomDocument>& document,
                                  const std::shared_ptr<helpManifest>& manifest, const fw::FileRef& bundle);
    // The publish running for the document, or nullptr.
    static helpBookPublish* runningFor(const crateloomDocument* document);

    ~helpBookPublish() override;

signals:
    // On the main thread, once the document has what the publish did; the
    // report shown for it, if any.
    void finished(const helpBookPublish::Result& result, multiErrorDialog* report);

private:
    helpBookPublish(const std::shared_ptr<crateloomDocument>& document, const std::shared_ptr<helpManifest>& manifest);
    void deliver(const Result& result);
    void apply(crateloomDocument& document, const Result& result);
    multiErrorDialog* showReport(crateloomDocument& document, const Result& result);

    std::weak_ptr<crateloomDocument> m_document;
    const crateloomDocument* m_key = nullptr; // for the look-up only, never dereferenced
    std::shared_ptr<helpManifest> m_manifest;
    fw::ThreadJob<Result> m_job;
};
