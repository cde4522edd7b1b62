#pragma once
// The windows that come back at launch by their class identifier are made
// by subsystems above this one (the editor window, the preferences window,
// the installer tester, the code-signing diagnostics). Each registers the
// maker of its window here at start-up; the window restoration asks by name.
#include <QString>
#include <functional>

class QWidget;

namespace WindowClasses {

// Makes (or, for a single window, finds) the window; nullptr when it can't.
using Maker = std::function<QWidget*()>;

// Identifiers ignore letter case. Replaces a maker already registered
// under the same identifier.
void registerWindowClass(const QString& identifier, Maker maker);
void unregisterWindowClass(const QString& identifier);
// The window of the maker registered under that identifier; nullptr without one.
QWidget* make(const QString& identifier);

// The identifiers the program's own windows register under.
inline constexpr const char* kScriptEditor = "scriptEditor";
inline constexpr const char* kPrefsWindow = "prefsWindow";
inline constexpr const char* kInstallerTester = "installerTester";
inline constexpr const char* kCodesignDiagnostics = "codeSignDiagnostics";

} // namespace WindowClasses
