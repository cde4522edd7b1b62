#pragma once
// A reader of the folder-layout files the disk-image tool writes, kept apart
// from the writer so that the tests check the bytes against the format
// rather than against the writer's own idea of it. It checks the whole
// structure: the allocator's header and block table, that its blocks and
// free lists tile the space exactly, the tree's header, that every leaf sits
// at the stated depth and that the records come in key order.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

namespace packagingtests {

struct LayoutRecord {
    QString name;
    QByteArray code, type;
    QByteArray value;  // a blob's data, a type's four letters, a number's four bytes
    std::uint32_t number = 0;  // for "long" and "shor"
};

struct LayoutFile {
    std::vector<LayoutRecord> records;  // in key order
    std::uint32_t internalLevels = 0, nodes = 0;
};

std::variant<LayoutFile, QString> readFolderLayout(const QByteArray& file);

}  // namespace packagingtests
