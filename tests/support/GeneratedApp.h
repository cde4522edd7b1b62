#pragma once
// A realistic application bundle for whole runs, of any size: a main
// executable, a framework in the versioned layout, a helper tool in
// Contents/Helpers, further libraries in Contents/Frameworks (all Mach-O
// files the codesign stand-in can sign), localized and plain resources, one
// of them named with a blank, a double quote and "$(x)", and a file the
// cleaning rules of a run remove. The application's own name has a blank.
// Contents are pseudo-random, never sparse, so copies, digests and archives
// do their full work.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace fixtures {

struct GeneratedAppSpec {
    QString name = QStringLiteral("My App"); // the bundle is "<name>.app"
    QString identifier = QStringLiteral("com.example.my-app");
    QString shortVersion = QStringLiteral("1.0");
    QString bundleVersion = QStringLiteral("1");
    int executables = 4;                   // at least 3: main, framework, helper; the rest are libraries
    quint32 bytesPerExecutable = 64 * 1024; // size of each Mach-O file, about
    qint64 resourceBytes = 256 * 1024;     // spread over files of at most bytesPerResource
    qint64 bytesPerResource = 1024 * 1024;
    quint32 seed = 1;
};

struct GeneratedApp {
    QString path;                // "<folder>/<name>.app"
    QString mainExecutable;      // relative to path, "/Contents/MacOS/<name>"
    QString frameworkExecutable; // "/Contents/Frameworks/Engine.framework/Versions/A/Engine"
    QString helperTool;          // "/Contents/Helpers/render helper"
    QString awkwardResource;     // the resource with a blank, a double quote and "$(x)" in its name
    QString cleanedResource;     // a ".bak" file: what a run's extension rule removes
    QString privateResource;     // a resource of mode 0600, which a permission reset makes 0644
    QStringList executables;     // every Mach-O file, relative
    QStringList files;           // every regular file, absolute
    qint64 totalBytes = 0;
};

// Writes the bundle into folder (made when missing). Fails the calling test
// through an empty path when a file could not be written.
GeneratedApp generateApp(const QString& folder, const GeneratedAppSpec& spec = {});

} // namespace fixtures
