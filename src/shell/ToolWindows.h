#pragma once
// The program's tool windows as the application object reaches them. Each
// comes from the maker its subsystem registered (ShellServices); without
// one the launcher and the property-list viewer have plain windows of their
// own, and the other commands and files are named in one message box.
// Single windows (launcher, diagnostics, script generator, disk-image
// signer) are made once and shown again while open. Main thread.
#include <QList>
#include <QString>

#include "bridge/NSDictionary.h"
#include "framework/FileHandle.h"

class QWidget;

namespace ToolWindows {

enum Tool { Launcher, SimpleScript, CodesignDiagnostics, DMGSigner };
// The object name of the launcher window, whichever maker made it.
inline constexpr const char* kLauncherName = "openWindow";

// Shows the tool's window, bringing the open one forward; nullptr when
// there is no window (the message box was shown).
QWidget* show(Tool tool);
void showInstallerTester(const fw::FileRef& package);
void addDMGFiles(const QList<fw::FileRef>& images);
// A new read-only viewer of the dictionary, titled with the file's name.
QWidget* showDictionary(const NSDictionaryRef& dictionary, const QString& title, bool entitlements);

// "openWindow.listFilter": bit 1 lists applications of "com.apple.", bit 2 of
// "com.adobe."; 0 when absent or of another kind.
int listFilter();
void setListFilter(int value);

} // namespace ToolWindows
