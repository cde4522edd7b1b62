/*
 * Gives the icon file's name from its bookmark, fetched anew on each call.
 */
#include "document/documentTypeSettings.h"

QString documentTypeSettings::iconFileName() const {
    const auto b = iconFile();
    return b ? b->name() : QString();
}
