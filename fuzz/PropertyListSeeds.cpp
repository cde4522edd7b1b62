// Writes the property-list fuzzer's starting corpus into the folder given:
// small XML lists in each encoding the reader takes, with every element,
// reference and markup kind, and a binary list with every kind of value.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <vector>

namespace {

const char* const kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment -->
<dict>
	<key>string</key><string>a &amp; b &lt;c&gt; &#x1F600;&#233;<![CDATA[<raw>]]></string>
	<key>empty</key><string/>
	<key>integers</key><array><integer>-9223372036854775808</integer><integer>18446744073709551615</integer><integer>0x7f</integer></array>
	<key>reals</key><array><real>1.5e3</real><real>-infinity</real><real>nan</real></array>
	<key>dates</key><array><date>4001-01-01T00:00:00Z</date><date>-0001-07-01T00:00:00Z</date></array>
	<key>data</key><data>
	AAECAw==
	</data>
	<key>flags</key><array><true/><false/></array>
	<key>nested</key><dict><key>inner</key><array><dict/><array/></array></dict>
</dict>
</plist>
)";

bool save(const QString& folder, const char* name, const QByteArray& bytes) {
    QFile f(folder + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray utf16(const QByteArray& utf8, bool bigEndian) {
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (QChar c : QString::fromUtf8(utf8)) {
        const ushort u = c.unicode();
        out += bigEndian ? char(u >> 8) : char(u & 0xFF);
        out += bigEndian ? char(u & 0xFF) : char(u >> 8);
    }
    return out;
}

QByteArray bigEndian(quint64 v, int n) {
    QByteArray b(n, '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        b[i] = char(v & 0xFF);
    return b;
}

// A binary list of arrays (and one string leaf, object 0) with two-byte
// references; `arrays` are the references of objects 1.. in order, the last
// is the root.
QByteArray binaryArrays(const std::vector<std::vector<int>>& arrays) {
    QByteArray out = "bplist00";
    std::vector<quint64> offsets{quint64(out.size())};
    out += "\x51v";
    for (const std::vector<int>& refs : arrays) {
        offsets.push_back(quint64(out.size()));
        out += refs.size() < 15 ? QByteArray(1, char(0xA0 | int(refs.size())))
                                : QByteArray("\xAF\x13", 2) + bigEndian(refs.size(), 8);
        for (int r : refs)
            out += bigEndian(quint64(r), 2);
    }
    const quint64 table = quint64(out.size());
    for (quint64 off : offsets)
        out += bigEndian(off, 8);
    out += QByteArray(6, '\0') + char(8) + char(2);
    out += bigEndian(offsets.size(), 8) + bigEndian(offsets.size() - 1, 8) + bigEndian(table, 8);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    static const char kBinary[] = "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x0c\x51\x61\x62\x00\x6b\x00\xe9\xa8\x04\x05\x06\x07\x08\x09\x0a\x0b\x10\x01\x23\x40\x04\x00\x00\x00\x00\x00\x00\x09\x41\x78\x51\x73\x13\xff\xff\xff\xff\xff\xff\xff\xf9\x14\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\x33\x42\x2d\x63\xc3\x7f\x00\x00\x00\xd1\x0d\x0e\x51\x6e\x62\x00\xe9\x20\xac\x08\x0d\x0f\x14\x1d\x1f\x28\x29\x2b\x2d\x36\x47\x50\x53\x55\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x5a";
    const QByteArray xml(kXml);
    const bool ok = save(folder, "seed-utf8.plist", xml) && save(folder, "seed-bom.plist", "\xEF\xBB\xBF" + xml) &&
                    save(folder, "seed-utf16le.plist", utf16(xml, false)) &&
                    save(folder, "seed-utf16be.plist", utf16(xml, true)) &&
                    save(folder, "seed-binary.plist", QByteArray(kBinary, sizeof kBinary - 1));
    // Sharing: one array of a thousand references, referred to 4,200
    // times, which reads; and arrays that each refer twice to the next,
    // forty deep, which would expand past any memory.
    std::vector<std::vector<int>> laughs;
    for (int i = 0; i < 40; ++i)
        laughs.push_back(i == 0 ? std::vector<int>{0, 0} : std::vector<int>{i, i});
    const bool shared = save(folder, "seed-shared.plist",
                             binaryArrays({std::vector<int>(1000, 0), std::vector<int>(4200, 1)})) &&
                        save(folder, "seed-expansion.plist", binaryArrays(laughs));
    return ok && shared ? 0 : 1;
}
