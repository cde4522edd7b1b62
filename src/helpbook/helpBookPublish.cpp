/*
 * Publishes a document's help book on a worker thread and brings the outcome back to the document.
 * The static start call copies the manifest, creates the object and hands the copy to the job;
 * when the job ends, deliver updates the document, fills the report, refreshes the well and emits
 * finished. The document is held weakly, so a publish doesn't keep it alive, while the manifest is
 * shared with whoever passed it in. Running publishes are found among the application object's
 * direct children.
 */
#include "helpbook/helpBookPublish.h"

#include <QCoreApplication>
#include <QVariant>

#include <exception>

#include "bridge/ApplicationResources.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/MenuItems.h"
#include "controls/groupListBox.h"
#include "controls/multiErrorDialog.h"
#include "document/SettingsView.h"
#include "document/crateloomDocument.h"
#include "document/helpSettings.h"
#include "framework/Localized.h"
#include "helpbook/helpWell.h"
#include "helpbook/publishBook.h"
#include "macos/Runtime.h"
#include "nativeui/Dotwell.h"
#include "services/TWBookmark.h"

helpBookPublish::helpBookPublish(const std::shared_ptr<crateloomDocument>& document,
                                 const std::shared_ptr<helpManifest>& manifest)
    : QObject(QCoreApplication::instance()), m_document(document), m_key(document.get()), m_manifest(manifest) {}

helpBookPublish::~helpBookPublish() = default;

// Goes by the address of the document alone, so the weak pointer needn't be locked. An object that
// has delivered and waits for its deletion can still be a child here, hence the test that its job
// runs.
helpBookPublish* helpBookPublish::runningFor(const crateloomDocument* document) {
    if (!document || !QCoreApplication::instance())
        return nullptr;
    for (auto* publish : QCoreApplication::instance()->findChildren<helpBookPublish*>(Qt::FindDirectChildrenOnly))
        if (publish->m_key == document && publish->m_job.running())
            return publish;
    return nullptr;
}

helpBookPublish* helpBookPublish::start(const std::shared_ptr<crateloomDocument>& document,
                                        const std::shared_ptr<helpManifest>& manifest, const fw::FileRef& bundle) {
    if (!document || !manifest || !bundle || runningFor(document.get()))
        return nullptr;
    // Copying and indexing take a while (the indexer above all): the book is
    // published from a copy of the settings, so nothing the user edits
    // meanwhile is read half-written.
    const auto copy = SettingsView::over<helpManifest>(manifest->mutableCopy());
    if (!copy)
        return nullptr;
    auto* publish = new helpBookPublish(document, manifest);
    publish->m_job.start(
        publish,
        [copy, bundle] {
            // A thread of its own has no autorelease pool, so the job brings one for the objects
            // the Mac calls leave behind.
            const macos::AutoreleasePool pool;
            Result result;
            result.bundle = bundle;
            try {
                // Errors can be filled in even when this returns true: the book is then published
                // and the report still shown.
                result.ok = helpbook::publishBookTo(*copy, bundle, result.errors);
            } catch (const std::exception& e) {
                result.ok = false;
                result.errors = QString::fromUtf8(e.what());
            }
            result.build = copy->build();
            return result;
        },
        [publish](const Result& result) { publish->deliver(result); });
    return publish;
}

void helpBookPublish::deliver(const Result& result) {
    multiErrorDialog* report = nullptr;
    // When the document is gone, nothing is applied and no report shown, but the object still goes
    // away and finished is still emitted with a null report.
    if (const auto document = m_document.lock()) {
        if (result.ok)
            apply(*document, result);
        if (!result.errors.isEmpty())
            report = showReport(*document, result);
        if (result.ok)
            helpbook::refreshWell(document);
    }
    // The deletion waits for the event loop, so emitting after it still works on a live object.
    deleteLater();
    emit finished(result, report);
}

void helpBookPublish::apply(crateloomDocument& document, const Result& result) {
    auto help = document.help();
    // A book removed from the document meanwhile stays removed.
    if (!help || !help->manifest())
        return;
    // The publish moved the build number on in its copy; here it reaches the manifest that start
    // was given.
    m_manifest->build(result.build);
    help->identifier(m_manifest->identifier());
    help->foldername(result.bundle->name());
    help->bookmark(std::make_shared<TWBookmark>(result.bundle, 0));
    document.markAsDirty();
}

multiErrorDialog* helpBookPublish::showReport(crateloomDocument& document, const Result& result) {
    QWidget* owner = document.window();
    if (!owner)
        return nullptr;
    // One report per document window: a later publish shows its results in the same window.
    const QString reportName = QStringLiteral("helpManifestEditor.publishButton.Action");
    auto* report = owner->findChild<multiErrorDialog*>(reportName, Qt::FindDirectChildrenOnly);
    if (report) {
        // An open report is emptied first, or its old lines would mix with the new ones.
        report->clearList();
    } else {
        report = new multiErrorDialog(reportName, owner);
        report->setObjectName(reportName);
        report->setAttribute(Qt::WA_DeleteOnClose);
    }
    report->setWindowTitle(Halyard2015::localizedAppName());
    report->setMessage(result.ok ? QStringLiteral("Help Book Published, with some errors.")
                                 : QStringLiteral("Unable to publish the help book."));
    const QString doesntExist = helpManifest::kErrorFolderDoesntExist();
    const QString indexMissing =
        fw::replaceFirst(helpManifest::kErrorIndexPageMissing(), QStringLiteral("<pageName>"), m_manifest->indexPage());
    for (const QString& line : result.errors.split(helpbook::kEndOfLine)) {
        // A line is a heading, a tab and a detail; what follows a second tab is dropped.
        // "Missing\t/a/b\tx" gives the heading "Missing" and the detail "/a/b". A line without a
        // tab stands outside the groups.
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0) {
            report->glb()->addNonGroupItem(line);
            continue;
        }
        const QString heading = line.left(tab);
        const QString detail = line.mid(tab + 1).section(QLatin1Char('\t'), 0, 0);
        if (!report->hasGroup(heading))
            report->declareGroup(heading, true);
        // Under these two headings the detail is a path, so the item gets a short path, an icon
        // and the file itself as its value.
        if (heading.compare(doesntExist, Qt::CaseInsensitive) == 0 ||
            heading.compare(indexMissing, Qt::CaseInsensitive) == 0) {
            const fw::FileRef file = fw::FileHandle::make(detail);
            report->addItemToGroup(heading, Halyard2015::shortpath(file->nativePath()), Dotwell::iconForFile(file),
                                   QVariant::fromValue(file));
        } else {
            report->addItemToGroup(heading, detail);
        }
    }
    report->showOver(owner);
    return report;
}
