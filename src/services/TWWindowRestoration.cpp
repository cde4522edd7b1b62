/*
 * Carries the open windows over from one run to the next through a JSON file. AutoSave writes an
 * object with the keys "0", "1" and so on; the constructor reads it back, makes windows by class
 * identifier itself and sends files to OpenDocumentRequest. Entries for files wait in
 * storedWindowData until restoreWindowData is called for a window of that file, and each is used
 * once. storeOpenWindows runs AutoSave under two flags that keep it from running twice, and
 * quitCancelled clears the second one for a later quit.
 */
#include "services/TWWindowRestoration.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "services/OpenDocumentRequest.h"
#include "services/ServiceDialogs.h"
#include "services/TWRestorableWindow.h"
#include "services/TW_Sandbox_Kit.h"
#include "services/WindowList.h"

namespace {

bool g_storing = false;
bool g_stored = false;
std::function<void()> g_terminate;

void showProblem(const QString& title, const QString& detail) {
    ServiceDialogs::showMessage(title + QStringLiteral("\n\n") + detail);
}

const QString kUnableToRestore = QStringLiteral("Unable to restore windows");
const QString kUnableToStore = QStringLiteral("Unable to store window restoration data");

// The stored "contents" as the window takes it: objects and arrays only.
std::optional<QJsonValue> contentsOf(const QJsonObject& entry) {
    const QJsonValue v = entry.value(QStringLiteral("contents"));
    // A missing key reads as undefined and ends as nullopt too.
    if (v.isObject() || v.isArray())
        return v;
    return std::nullopt;
}

// A stored number as a whole number; text that is not a number reads as 0.
int wholeNumber(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 0;
    return int(std::clamp(v, -1.0e9, 1.0e9));
}

QList<TWWindowRestoration::Screen> currentScreens() {
    QList<TWWindowRestoration::Screen> screens;
    // The primary screen goes first because fittedBounds falls back to the first one in the list.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.append({primary->geometry(), primary->availableGeometry()});
    for (QScreen* s : QGuiApplication::screens()) {
        if (s != primary)
            screens.append({s->geometry(), s->availableGeometry()});
    }
    return screens;
}

} // namespace

// The waiting entries by the URL path of their file; nullopt until the first is put in, and again
// once the last has been used.
std::optional<QHash<QString, QJsonObject>>& TWWindowRestoration::storedWindowData() {
    static std::optional<QHash<QString, QJsonObject>> data;
    return data;
}

TWWindowRestoration::TWWindowRestoration(WindowByClassIdentifier windowByClassIdentifier) {
    // From launch on, the window order is known for the store at quit.
    WindowList::track();
    if (!TW_Sandbox_Kit::NSQuitAlwaysKeepsWindows())
        return;
    if (ServiceDialogs::optionKeyDown()) {
        const ServiceDialogs::Question q{
            QStringLiteral("Would you like to re-open the windows that were open last time the application was used?"),
            QStringLiteral("This application features Window Restoration where it can automatically re-open the last "
                           "open windows. If the application is having issues click on \"Don't Re-open\" to ignore "
                           "them."),
            QStringLiteral("Re-open Windows"), QStringLiteral("Don't Re-open")};
        if (!ServiceDialogs::ask(q))
            return;
    }
    const fw::FileRef folder = TW_Sandbox_Kit::appSupport();
    if (!folder) {
        showProblem(kUnableToRestore, QStringLiteral("The Application Support folder cannot be accessed."));
        return;
    }
    // A folder or file that does not exist yet is normal on a first launch, so the restoration
    // ends quietly; messages are kept for a folder that cannot be accessed and for unreadable
    // data.
    if (!folder->exists())
        return;
    const fw::FileRef file = folder->child(QString::fromLatin1(kFileName));
    if (!file || !file->exists())
        return;
    const std::optional<QJsonDocument> item = TW_Sandbox_Kit::JSONItemFromFile(file);
    if (!item || !item->isObject()) {
        showProblem(kUnableToRestore, QStringLiteral("Couldn't read the window restoration data."));
        return;
    }
    const QJsonObject top = item->object();
    // The last-stored window first, so that the one in front comes back last.
    for (qsizetype n = top.size() - 1; n >= 0; --n) {
        // With three windows the keys are read as "2", "1", "0". AutoSave numbers them without
        // gaps, so the member count gives the highest key.
        const QJsonValue member = top.value(QString::number(n));
        if (!member.isObject()) {
            fw::systemLog(QStringLiteral("TWWindowRestoration entry %1 is no window; passed over").arg(n));
            continue;
        }
        const QJsonObject entry = member.toObject();
        if (entry.contains(QStringLiteral("fileURL"))) {
            const fw::FileRef stored = fw::FileHandle::fromURLPath(entry.value(QStringLiteral("fileURL")).toString());
            if (!stored || !stored->exists())
                continue;
            auto& data = storedWindowData();
            if (!data)
                data.emplace();
            // Put in before the file is opened, so that the entry is already waiting if the window
            // comes up during that call.
            data->insert(stored->urlPath(), entry);
            OpenDocumentRequest::open(stored);
            restored = true;
            continue;
        }
        if (!windowByClassIdentifier)
            continue;
        const QString identifier = entry.value(QStringLiteral("classIdentifier")).toString();
        QWidget* window = identifier.isEmpty() ? nullptr : windowByClassIdentifier(identifier);
        if (!window) {
            fw::systemLog(QStringLiteral("TWWindowRestoration no window of class \"%1\"; passed over").arg(identifier));
            continue;
        }
        window->setWindowTitle(entry.value(QStringLiteral("title")).toString());
        if (auto* restorable = dynamic_cast<TWRestorableWindow*>(window))
            restorable->restoreData(contentsOf(entry));
        setBounds(window, entry.value(QStringLiteral("dimensions")).toString());
        TW_Sandbox_Kit::showOnNextCycle(window);
        restored = true;
    }
}

void TWWindowRestoration::storeOpenWindows(bool flag) {
    Q_UNUSED(flag);
    // Ending the application may come back here through its quit handling.
    if (g_storing || g_stored)
        return;
    g_storing = true;
    AutoSave();
    // Set before the application is told to end, because that may call this method again; the
    // second call then returns at the top.
    g_stored = true;
    g_storing = false;
    if (TW_Sandbox_Kit::NSQuitAlwaysKeepsWindows()) {
        if (g_terminate)
            g_terminate();
        else
            QCoreApplication::quit();
    }
}

void TWWindowRestoration::quitCancelled() {
    if (!g_storing)
        g_stored = false;
}

void TWWindowRestoration::setTerminateHandler(std::function<void()> terminate) { g_terminate = std::move(terminate); }

void TWWindowRestoration::AutoSave() {
    fw::systemLog(QStringLiteral("TWWindowRestoration.AutoSave"));
    QJsonObject top;
    for (QWidget* window : WindowList::windows()) {
        auto* restorable = dynamic_cast<TWRestorableWindow*>(window);
        if (!restorable)
            continue;
        QJsonObject entry;
        if (const fw::FileRef file = TW_Sandbox_Kit::folderitem(window))
            entry.insert(QStringLiteral("fileURL"), file->urlPath());
        const QRect r = frameToKeep(window);
        entry.insert(QStringLiteral("dimensions"),
                     QStringLiteral("%1 %2 %3 %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height()));
        entry.insert(QStringLiteral("title"), window->windowTitle());
        entry.insert(QStringLiteral("classIdentifier"), restorable->classIdentifier());
        const std::optional<QJsonValue> contents = restorable->storeData();
        entry.insert(QStringLiteral("contents"), contents ? *contents : QJsonValue(QJsonValue::Null));
        // The key is the number of entries so far, so windows that were passed over leave no gap
        // in the numbering the constructor counts on.
        top.insert(QString::number(top.size()), entry);
    }
    const fw::FileRef folder = TW_Sandbox_Kit::appSupport();
    if (!folder) {
        showProblem(kUnableToStore, QStringLiteral("The application support folder couldn't be accessed."));
        return;
    }
    if (!folder->exists() && !QDir().mkpath(folder->nativePath()))
        fw::systemLog(QStringLiteral("TWWindowRestoration.AutoSave unable to create ") + folder->nativePath());
    const fw::FileRef file = folder->child(QString::fromLatin1(kFileName));
    if (!TW_Sandbox_Kit::writeToFile(QJsonDocument(top), file, true))
        showProblem(kUnableToStore, QStringLiteral("Failed to write the data to the file: ") + file->nativePath());
}

bool TWWindowRestoration::restoreWindowData(QWidget* window, const fw::FileRef& file) {
    auto& data = storedWindowData();
    // Tested before the window, so a null window raises only while some entry is waiting.
    if (!data)
        return false;
    if (!window)
        throw fw::NilObjectException(QStringLiteral("TWWindowRestoration.restoreWindowData no window"));
    fw::FileRef key = file ? file : TW_Sandbox_Kit::folderitem(window);
    const auto it = data->constFind(key ? key->urlPath() : QString());
    if (it == data->constEnd())
        return false;
    // A copy, because the next lines erase the entry and may drop the whole table. The entry is
    // gone before the window is touched, so a second window of the same file does not get it.
    const QJsonObject entry = *it;
    data->erase(it);
    if (data->isEmpty())
        data.reset();
    if (entry.contains(QStringLiteral("dimensions")))
        setBounds(window, entry.value(QStringLiteral("dimensions")).toString());
    // Entries made by keepWindowBounds have no contents, and the window's own state is then left
    // alone.
    if (entry.contains(QStringLiteral("contents"))) {
        if (auto* restorable = dynamic_cast<TWRestorableWindow*>(window))
            restorable->restoreData(contentsOf(entry));
    }
    return true;
}

namespace {
std::function<QRect(const QWidget*)>& frameReader() {
    static std::function<QRect(const QWidget*)> reader;
    return reader;
}
} // namespace

void TWWindowRestoration::setFrameToKeep(std::function<QRect(const QWidget*)> reader) { frameReader() = std::move(reader); }

QRect TWWindowRestoration::frameToKeep(const QWidget* window) {
    // Without a reader geometry() is used. It leaves out the window frame, as setGeometry() in
    // setBounds does, so the stored position does not shift by the height of a title bar.
    return frameReader() ? frameReader()(window) : window->geometry();
}

// Hands the place of one window to the next one opened for the same file, through the table
// restoreWindowData reads. An entry already waiting for that file is replaced, its contents
// included.
void TWWindowRestoration::keepWindowBounds(QWidget* window, const fw::FileRef& file) {
    if (!window || !file)
        return;
    auto& data = storedWindowData();
    if (!data)
        data.emplace();
    const QRect r = frameToKeep(window);
    QJsonObject entry;
    entry.insert(QStringLiteral("dimensions"),
                 QStringLiteral("%1 %2 %3 %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height()));
    data->insert(file->urlPath(), entry);
}

// The text is "left top width height"; further pieces are ignored. Take one screen of 1440 by 900
// whose available area starts at 0, 25 and measures 1440 by 875. For "1420 10 600 400" the centre
// is 1720, beyond the screen, so the first screen is kept; left becomes 1390, top becomes 25 and
// the size stays.
std::optional<QRect> TWWindowRestoration::fittedBounds(const QString& dimensions, const QList<Screen>& screens) {
    const QStringList parts = dimensions.split(QLatin1Char(' '));
    if (parts.size() < 4)
        return std::nullopt;
    int left = wholeNumber(parts[0]);
    int top = wholeNumber(parts[1]);
    const int width = wholeNumber(parts[2]);
    const int height = wholeNumber(parts[3]);
    if (screens.isEmpty())
        return QRect(left, top, width, height);
    Screen chosen = screens.first();
    const double centre = left + width / 2.0;
    for (const Screen& s : screens) {
        // With screens from 0 to 1440 and from 1440 to 3360, left 1400 and width 800 put the
        // centre at 1800, so the second is chosen. If several screens match, the last one wins; if
        // none does, the first stays.
        if (s.frame.top() <= top && centre > s.frame.left() && centre < s.frame.left() + s.frame.width())
            chosen = s;
    }
    const QRect& a = chosen.available;
    top = std::min(std::max(top, a.top()), a.top() + a.height());
    // At least 50 points of the window stay on the screen across.
    left = std::min(std::max(left, a.left()), a.left() + a.width() - 50);
    return QRect(left, top, width, height);
}

void TWWindowRestoration::setBounds(QWidget* window, const QString& dimensions) {
    // The screens are read at each call, so the bounds fit the displays connected now, not those
    // at the time of storing. Unusable text leaves the window where it is.
    if (const std::optional<QRect> r = fittedBounds(dimensions, currentScreens()))
        window->setGeometry(*r);
    else
        fw::systemLog(QStringLiteral("TWWindowRestoration.setBounds unusable dimensions \"%1\"").arg(dimensions));
}
