#include "document/helpSettings.h"

std::shared_ptr<TWBookmark> helpSettings::bookmark() const {
    if (!mBookmark)
        mBookmark = bookmarkValue(QStringLiteral("bookmark"));
    return mBookmark;
}

void helpSettings::bookmark(const std::shared_ptr<TWBookmark>& b) {
    storeBookmark(QStringLiteral("bookmark"), b);
    mBookmark = b;
}

void helpSettings::manifest(const std::shared_ptr<helpManifest>& m) {
    storeObject(QStringLiteral("helpManifest"), m);
}

// Without a bookmark only "no file" matches; with one, "no file" matches too,
// and a file matches when its path is the resolved bookmark's (letter case
// ignored; a bookmark that no longer resolves matches no file).
bool helpSettings::isFile(const fw::FileRef& file) const {
    const auto b = bookmark();
    if (!b)
        return !file;
    if (!file)
        return true;
    const QString resolved = b->path();
    return !resolved.isEmpty() && file->nativePath().compare(resolved, Qt::CaseInsensitive) == 0;
}
