// The workspace's running applications, read from /proc. A process that
// ends while it is read, or whose program can't be read, is left out; a
// bundle's Info.plist is outside input and is read as a regular file of a
// bounded size only, so a pipe or a huge file named like one never blocks
// or floods the listing.
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/SafeFiles.h"
#include "macos/PlatformRoot.h"
#include "macos/PropertyList.h"
#include "macos/Workspace.h"

namespace macos {

namespace {

// Info.plist files are small; anything larger is not read.
constexpr qint64 kMaximumInfoPlistSize = 4 * 1024 * 1024;
// Bundles remembered; past this the memory starts afresh.
constexpr qsizetype kMaximumRememberedBundles = 20000;

QMutex g_probeMutex;
RunningProcessProbe g_probe;

// The list is asked for at every keystroke of a search: like the system's
// own list, which its workspace refreshes as programs start and end, it is
// taken afresh only when it is older than this.
constexpr qint64 kSnapshotLifetimeMs = 500;
QMutex g_snapshotMutex;
QList<RunningApplication> g_snapshot;
QElapsedTimer g_snapshotAge;

void forgetSnapshot() {
    QMutexLocker lock(&g_snapshotMutex);
    g_snapshotAge.invalidate();
    g_snapshot.clear();
}

QList<RunningProcess> procProcesses() {
    QList<RunningProcess> list;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return list;
    char link[64];
    char target[4096];
    while (dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        bool digits = true;
        for (const char* c = name; *c; ++c)
            digits = digits && *c >= '0' && *c <= '9';
        if (!digits)
            continue;
        std::snprintf(link, sizeof link, "/proc/%s/exe", name);
        // Fails for processes of other users and for those that just ended.
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        RunningProcess p;
        p.pid = std::atoll(name);
        p.executable = QFile::decodeName(QByteArray(target, int(n)));
        p.name = p.executable.mid(p.executable.lastIndexOf(QLatin1Char('/')) + 1);
        if (p.name.endsWith(QLatin1String(" (deleted)")))
            p.name.chop(10);
        list.append(p);
    }
    ::closedir(proc);
    return list;
}

// The bundle folder whose program this is: ".../Name.app/Contents/MacOS/x".
QString bundleOfExecutable(QString executable) {
    static const QLatin1String deleted(" (deleted)");
    // The program is gone from its place: its bundle may be another by now.
    if (executable.endsWith(deleted) || !executable.startsWith(QLatin1Char('/')))
        return {};
    const qsizetype file = executable.lastIndexOf(QLatin1Char('/'));
    if (file <= 0)
        return {};
    const QString folder = executable.left(file);
    static const QLatin1String tail("/Contents/MacOS");
    if (!folder.endsWith(tail))
        return {};
    const QString bundle = folder.left(folder.size() - tail.size());
    if (!bundle.endsWith(QLatin1String(".app"), Qt::CaseInsensitive) || bundle.lastIndexOf(QLatin1Char('/')) < 0)
        return {};
    const QString name = bundle.mid(bundle.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.size() <= 4)
        return {};
    return bundle;
}

struct BundleFacts {
    qint64 modified = -1; // of the Info.plist, in nanoseconds; -1: none
    qint64 size = -1;
    QString name;
    QString identifier;
};

QMutex g_factsMutex;
QHash<QString, BundleFacts>& rememberedFacts() {
    static QHash<QString, BundleFacts> facts;
    return facts;
}

QString textOf(NSDictionary* info, const QString& key) {
    id value = info->objectForKey(key);
    return dynamic_cast<NSString*>(value) ? toQString(value) : QString();
}

BundleFacts readFacts(const QString& bundle, qint64 modified, qint64 size) {
    BundleFacts facts;
    facts.modified = modified;
    facts.size = size;
    QString name = bundle.mid(bundle.lastIndexOf(QLatin1Char('/')) + 1);
    name.chop(4);
    facts.name = name;
    if (modified < 0)
        return facts;
    const fw::CheckedRead file =
        fw::readRegularFile(bundle + QStringLiteral("/Contents/Info.plist"), kMaximumInfoPlistSize);
    if (file.error)
        return facts;
    AutoreleasePool pool;
    auto* info = dynamic_cast<NSDictionary*>(
        NSPropertyListSerialization::propertyListWithBytes(file.data, NSPropertyListSerialization::Immutable));
    if (!info)
        return facts;
    facts.identifier = textOf(info, QStringLiteral("CFBundleIdentifier"));
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QString text = textOf(info, QString::fromLatin1(key));
        if (!text.isEmpty()) {
            facts.name = text;
            break;
        }
    }
    return facts;
}

// What the bundle's Info.plist says, read again only when the file changed.
BundleFacts factsOf(const QString& bundle) {
    struct stat st {};
    qint64 modified = -1, size = -1;
    const QByteArray plist = QFile::encodeName(bundle + QStringLiteral("/Contents/Info.plist"));
    if (::stat(plist.constData(), &st) == 0) {
        modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        size = st.st_size;
    }
    {
        QMutexLocker lock(&g_factsMutex);
        const auto it = rememberedFacts().constFind(bundle);
        if (it != rememberedFacts().constEnd() && it->modified == modified && it->size == size)
            return *it;
    }
    BundleFacts facts = readFacts(bundle, modified, size);
    QMutexLocker lock(&g_factsMutex);
    if (rememberedFacts().size() >= kMaximumRememberedBundles)
        rememberedFacts().clear();
    rememberedFacts().insert(bundle, facts);
    return facts;
}

} // namespace

void setRunningProcessProbe(RunningProcessProbe probe) {
    {
        QMutexLocker lock(&g_probeMutex);
        g_probe = std::move(probe);
    }
    forgetSnapshot();
}

void forgetRunningApplications() { forgetSnapshot(); }

QList<RunningProcess> runningProcesses() {
    RunningProcessProbe probe;
    {
        QMutexLocker lock(&g_probeMutex);
        probe = g_probe;
    }
    return probe ? probe() : procProcesses();
}

id RunningApplication::icon() const { return NSWorkspace::sharedWorkspace()->iconForFile(bundlePath); }

QList<RunningApplication> NSWorkspace::runningApplications() const {
    {
        QMutexLocker lock(&g_snapshotMutex);
        if (g_snapshotAge.isValid() && g_snapshotAge.elapsed() < kSnapshotLifetimeMs)
            return g_snapshot;
    }
    QList<RunningApplication> list;
    QHash<QString, bool> seen;
    for (const RunningProcess& process : runningProcesses()) {
        const QString bundle = bundleOfExecutable(process.executable);
        if (bundle.isEmpty() || seen.contains(bundle))
            continue;
        seen.insert(bundle, true);
        const BundleFacts facts = factsOf(bundle);
        RunningApplication app;
        app.processIdentifier = process.pid;
        app.localizedName = facts.name;
        app.bundleIdentifier = facts.identifier;
        app.bundlePath = bundle;
        app.bundleURLPath = macPathOf(bundle);
        list.append(app);
    }
    QMutexLocker lock(&g_snapshotMutex);
    g_snapshot = list;
    g_snapshotAge.start();
    return list;
}

// For the run's destination check: the processes of the bundles with this identifier.
int NSWorkspace::processesOfBundleIdentifier(const QString& bundleIdentifier) {
    if (bundleIdentifier.isEmpty())
        return 0;
    int count = 0;
    for (const RunningProcess& process : runningProcesses()) {
        const QString bundle = bundleOfExecutable(process.executable);
        if (!bundle.isEmpty() && factsOf(bundle).identifier.compare(bundleIdentifier, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

} // namespace macos
