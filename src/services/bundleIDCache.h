#pragma once
// Remembers, across launches, which bundle identifier belongs to which
// application name, in the SQLite file "bundleIDCache.SQLLite" of the
// program's caches folder (table appNames: name, bundleID; one row per name).
// Names compare exactly: letter case matters. Every call opens its own
// connection and closes it before it returns.
#include <QList>
#include <QString>

#include "framework/FileHandle.h"

class bundleIDCache {
public:
    static constexpr const char* kFileName = "bundleIDCache.SQLLite";

    // Records the identifier under the name, replacing an earlier one.
    // Nothing is recorded when the cache cannot be opened.
    void addBundleID(const QString& identifier, const QString& name);
    // The identifier recorded under the name; empty text when there is none
    // or the cache cannot be read.
    QString bundleID(const QString& name);

    // Each identifier seen under an application name, with the path at which
    // it was last seen (table appSightings: name, bundleID, path), so that a
    // missing application whose name several identifiers have carried can
    // be told apart. appNames is left as it is.
    struct Sighting {
        QString identifier;
        QString path;
    };
    void addSighting(const QString& identifier, const QString& name, const QString& path);
    // Oldest first; empty when there are none or the cache cannot be read.
    QList<Sighting> sightings(const QString& name);

    // The cache file, set by every call.
    fw::FileRef datafile;

private:
    class Connection;
    bool openDatafile(Connection& connection);
};
