#pragma once
// A test's own user folders: XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME
// and XDG_CACHE_HOME set to "data", "config", "state" and "cache" below a
// folder of the test (all made), and put back as they were when the object
// goes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <utility>

namespace testsupport {

class PrivateXdgFolders {
public:
    PrivateXdgFolders() = default;
    explicit PrivateXdgFolders(const QString& base) { use(base); }
    PrivateXdgFolders(const PrivateXdgFolders&) = delete;
    PrivateXdgFolders& operator=(const PrivateXdgFolders&) = delete;
    ~PrivateXdgFolders() { restore(); }

    void use(const QString& base) {
        restore();
        for (Variable& v : m_variables) {
            v.saved = qgetenv(v.name);
            v.wasSet = qEnvironmentVariableIsSet(v.name);
            const QString folder = QDir(base).filePath(QString::fromLatin1(v.folder));
            QDir().mkpath(folder);
            qputenv(v.name, folder.toUtf8());
        }
        m_active = true;
    }
    void restore() {
        if (!m_active)
            return;
        for (const Variable& v : m_variables)
            v.wasSet ? qputenv(v.name, v.saved) : qunsetenv(v.name);
        m_active = false;
    }

private:
    struct Variable {
        const char* name;
        const char* folder;
        QByteArray saved;
        bool wasSet = false;
    };
    Variable m_variables[4] = {{"XDG_DATA_HOME", "data", {}, false},
                               {"XDG_CONFIG_HOME", "config", {}, false},
                               {"XDG_STATE_HOME", "state", {}, false},
                               {"XDG_CACHE_HOME", "cache", {}, false}};
    bool m_active = false;
};

// The same four folders and a runtime folder ("runtime", the user's alone,
// as it must be to be used) for a program the test starts: made below base
// and set in environment, while this process keeps its own.
inline void usePrivateXdgFolders(QProcessEnvironment& environment, const QString& base) {
    const std::pair<const char*, const char*> places[] = {{"XDG_RUNTIME_DIR", "runtime"}, {"XDG_DATA_HOME", "data"},
                                                          {"XDG_CONFIG_HOME", "config"},   {"XDG_STATE_HOME", "state"},
                                                          {"XDG_CACHE_HOME", "cache"}};
    for (const auto& [variable, folder] : places) {
        const QString path = QDir(base).filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        environment.insert(QString::fromLatin1(variable), path);
    }
    QFile::setPermissions(QDir(base).filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace testsupport
