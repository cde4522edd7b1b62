#pragma once
// Binary property lists assembled object by object, so that broken ones
// (cycles, deep chains, lying headers) and ones that share objects on
// purpose can be made; and those that share so much that they are bombs.
// Header-only, plain bytes: nothing of the platform is needed to make them.
#include <QByteArray>
#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

struct BinaryPlist {
    std::vector<QByteArray> objects;
    int refSize = 4;
    static QByteArray be(uint64_t v, int n) {
        QByteArray b(n, '\0');
        for (int i = n - 1; i >= 0; --i, v >>= 8)
            b[i] = char(v & 0xFF);
        return b;
    }
    static QByteArray marker(int type, uint64_t len) {
        if (len < 15)
            return QByteArray(1, char((type << 4) | int(len)));
        return QByteArray(1, char((type << 4) | 0xF)) + char(0x13) + be(len, 8);
    }
    int add(QByteArray o) {
        objects.push_back(std::move(o));
        return int(objects.size()) - 1;
    }
    int string(const QByteArray& s) { return add(marker(5, uint64_t(s.size())) + s); }
    int integer(int64_t v) { return add(QByteArray(1, char(0x13)) + be(uint64_t(v), 8)); }
    int uid(uint8_t v) { return add(QByteArray(1, char(0x80)) + char(v)); }
    QByteArray refs(const std::vector<int>& r) const {
        QByteArray b;
        for (int x : r)
            b += be(uint64_t(x), refSize);
        return b;
    }
    int array(const std::vector<int>& r) { return add(marker(0xA, r.size()) + refs(r)); }
    void setArray(int at, const std::vector<int>& r) { objects[size_t(at)] = marker(0xA, r.size()) + refs(r); }
    int dict(const std::vector<int>& keys, const std::vector<int>& values) {
        return add(marker(0xD, keys.size()) + refs(keys) + refs(values));
    }
    QByteArray build(uint64_t top, uint64_t countOverride = 0) const {
        QByteArray out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const QByteArray& o : objects) {
            offsets.push_back(uint64_t(out.size()));
            out += o;
        }
        const uint64_t table = uint64_t(out.size());
        for (uint64_t off : offsets)
            out += be(off, 8);
        out += QByteArray(6, '\0') + char(8) + char(refSize);
        out += be(countOverride ? countOverride : objects.size(), 8) + be(top, 8) + be(table, 8);
        return out;
    }
};

// 2^40 nodes once every shared reference is expanded: each of 40 arrays
// holds the next one twice.
inline QByteArray binaryPlistOfDoublings() {
    BinaryPlist laughs;
    for (int i = 0; i < 40; ++i)
        laughs.array({i + 1, i + 1});
    laughs.integer(1);
    return laughs.build(0);
}

// About 42 KB: one dictionary of 500 distinct string entries, referred to
// `references` times from the top array. Each reference builds the whole
// dictionary anew: well over a gigabyte at 15,000.
inline QByteArray binaryPlistOfOneDictionaryManyTimes(int references = 15000) {
    BinaryPlist list;
    list.refSize = 2;
    std::vector<int> keys, values;
    for (int i = 0; i < 500; ++i) {
        keys.push_back(list.string("key" + QByteArray::number(i)));
        values.push_back(list.string("value" + QByteArray::number(i)));
    }
    const int dictionary = list.dict(keys, values);
    const int top = list.array(std::vector<int>(size_t(references), dictionary));
    return list.build(uint64_t(top));
}

// About 17 KB that other readers read whole: one array of 1,000 references
// to the same string, referred to 4,200 times (four million references in
// all, a few tens of megabytes once read).
inline QByteArray binaryPlistOfOneArrayManyTimes() {
    BinaryPlist shared;
    shared.refSize = 2;
    const int leaf = shared.string("v");
    const int inner = shared.array(std::vector<int>(1000, leaf));
    const int top = shared.array(std::vector<int>(4200, inner));
    return shared.build(uint64_t(top));
}

} // namespace testsupport
