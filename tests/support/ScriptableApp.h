#pragma once
// Applications with a scripting definition: an ".sdef" in Resources named by
// the Info.plist's "OSAScriptingDefinition", holding the access groups given.
#include <QString>
#include <QStringList>

#include "support/BundleBuilder.h"

namespace fixtures {

inline QByteArray scriptingDefinitionXml(const QStringList& accessGroups) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dictionary title=\"Terms\">\n"
                     " <suite name=\"Standard\" code=\"core\">\n";
    for (const QString& group : accessGroups)
        xml += "  <access-group identifier=\"" + group.toUtf8() + "\" access=\"rw\"/>\n";
    xml += " </suite>\n</dictionary>\n";
    return xml;
}

// Writes the application; answers its path, empty when it could not be written.
inline QString writeScriptableApplication(const QString& bundlePath, const QString& identifier,
                                          const QStringList& accessGroups, const QString& sdefName = QStringLiteral("Terms.sdef")) {
    BundleBuilder builder(bundlePath);
    builder.application(identifier, QStringLiteral("Tool"))
        .string(QStringLiteral("OSAScriptingDefinition"), sdefName)
        .resource(sdefName, scriptingDefinitionXml(accessGroups));
    return builder.write() ? bundlePath : QString();
}

} // namespace fixtures
