#pragma once
// Small file fixtures shared by the tests: write a file (its folders made
// first), read one back.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

namespace testfiles {

inline void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions perms = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
    f.close();
    if (perms)
        f.setPermissions(perms);
}

} // namespace testfiles
