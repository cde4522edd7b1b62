#pragma once
// The workspace's desktop hooks (reveal in the file manager, open a URL,
// start a program), recorded instead of run for as long as the object lives.
#include <QList>
#include <QStringList>
#include <QUrl>

#include "macos/Workspace.h"

namespace testsupport {

struct RecordingDesktop {
    QList<QList<QUrl>> shown;    // one entry a call: the items it revealed
    QList<QUrl> opened;
    QList<QStringList> started;  // program, then its arguments
    bool fileManagerAnswers = true;

    RecordingDesktop() {
        macos::WorkspaceDesktop d;
        d.showItems = [this](const QList<QUrl>& items) {
            shown << items;
            return fileManagerAnswers;
        };
        d.openUrl = [this](const QUrl& u) {
            opened << u;
            return true;
        };
        d.startProgram = [this](const QString& program, const QStringList& args) {
            started << (QStringList{program} + args);
            return true;
        };
        macos::setWorkspaceDesktop(d);
    }
    RecordingDesktop(const RecordingDesktop&) = delete;
    RecordingDesktop& operator=(const RecordingDesktop&) = delete;
    ~RecordingDesktop() { macos::setWorkspaceDesktop({}); }

    // Every revealed item, in the order of the calls.
    QList<QUrl> shownItems() const {
        QList<QUrl> all;
        for (const QList<QUrl>& items : shown)
            all << items;
        return all;
    }
};

} // namespace testsupport
