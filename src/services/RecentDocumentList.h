#pragma once
// The application's list of recently used documents, kept from one launch
// to the next: the list the Open Recent menu is built from. It lives in the
// state file "RecentDocuments.json" in the program's state folder (a JSON
// array of native paths, most recent first, at most kMaximumCount), written
// atomically on every change and read afresh on every question, so the file
// is the list's only store. Main thread only.
#include <QString>
#include <QStringList>

namespace RecentDocumentList {

inline constexpr int kMaximumCount = 10;
inline constexpr const char* kFileName = "RecentDocuments.json";

// Most recent first; an unreadable or damaged file gives an empty list (logged).
QStringList paths();
// Puts the path first (moving it when it is already listed) and drops the
// oldest beyond kMaximumCount. False (logged) when the list couldn't be written.
bool note(const QString& path);
// Takes the path (and the same item under another spelling) off the list;
// true when there was nothing to take. False (logged) when it couldn't be written.
bool forget(const QString& path);
bool clear();

// Whether two native paths name the same item: equal texts, or texts that
// differ only in letter case on a file system that ignores it (both name the
// same existing file). On the usual case-sensitive file systems "Report.pdf"
// and "report.pdf" are two items.
bool samePath(const QString& a, const QString& b);

} // namespace RecentDocumentList
