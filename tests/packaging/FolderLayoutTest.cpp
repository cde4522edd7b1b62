/*
 * Encodes folder windows and reads the bytes back through readFolderLayout, so the reader's
 * structural checks run on each encoded file and the tests compare just records, depth and values.
 * encodeAndRead is the shared path; keys() turns the records' names, codes and types into text,
 * and the plist helpers look inside the two property-list blobs. The tests cover a one-page tree
 * with known values, a tree grown over several levels, and windows the encoder has to refuse with
 * a fitting message.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <plist/plist.h>

#include <memory>
#include <set>

#include "packaging/FolderLayout.h"
#include "packaging/FolderLayoutReader.h"

using namespace packagingtests;

namespace {

// Gives an empty LayoutFile on failure, as googletest's ASSERT macros cannot be used in a function
// that returns a value. The test goes on after that, so callers must check the record count or
// keys before indexing.
LayoutFile encodeAndRead(const packaging::FolderWindow& window) {
    auto encoded = packaging::encodeFolderLayout(window);
    if (!encoded) {
        ADD_FAILURE() << encoded.message().toStdString();
        return {};
    }
    auto read = readFolderLayout(*encoded);
    if (const auto* problem = std::get_if<QString>(&read)) {
        ADD_FAILURE() << problem->toStdString();
        return {};
    }
    return std::get<LayoutFile>(read);
}

// One "name:code:type" line per record, readable when a comparison fails.
std::string keys(const LayoutFile& file) {
    QStringList out;
    for (const LayoutRecord& r : file.records)
        out << r.name + QLatin1Char(':') + QString::fromLatin1(r.code) + QLatin1Char(':') + QString::fromLatin1(r.type);
    return out.join(QLatin1Char('\n')).toStdString();
}

using Plist = std::unique_ptr<void, void (*)(plist_t)>;
Plist parsePlist(const QByteArray& data) {
    // Stays null when the data does not parse. The unique_ptr then holds nothing and skips
    // plist_free, and the caller's ASSERT_TRUE reports it.
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    return Plist(root, plist_free);
}
std::string stringIn(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return "<absent>";
    return plist_get_string_ptr(node, nullptr);
}
int boolIn(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    // A missing key gives -1, so comparing with 0 proves that the key is there and false.
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return -1;
    uint8_t v = 0;
    plist_get_bool_val(node, &v);
    return v;
}
// Takes a real or an unsigned integer, so a test states the number and not how it is stored.
// Anything else gives -1.
double numberIn(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (node && plist_get_node_type(node) == PLIST_REAL) {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    if (node && plist_get_node_type(node) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return double(v);
    }
    return -1;
}

// Builds the 16 bytes expected for an icon position: x and y with the high byte first, six 0xff
// bytes and two zeros. iloc(400, 160) starts 00 00 01 90 00 00 00 a0.
QByteArray iloc(std::uint32_t x, std::uint32_t y) {
    QByteArray out;
    for (const std::uint32_t v : {x, y})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xff));
    return out + QByteArray(6, char(0xff)) + QByteArray(2, '\0');
}

}  // namespace

// Keys order by name ignoring case (a byte order would put "Zed" before
// "applications"). Names are UTF-16, a surrogate pair counting as two, and
// decomposed as the volume's HFS+ side names them, but for the characters
// HFS+ keeps whole (the ohm sign would otherwise become an omega).
TEST(FolderLayout, RecordsComeInKeyOrderWithTheirValues) {
    packaging::FolderWindow window;
    window.size = packaging::FolderWindow::Size{540, 380};
    const QString smiley = QStringLiteral("U\u0308ber \U0001F642.app");
    const QString ohm = QStringLiteral("\u2126 Sensor");
    window.icons = {{"Zed", 10, 20},
                    {"applications", 400, 160},
                    {"Beta.app", 140, 160},
                    {QStringLiteral("\u00dcber \U0001F642.app"), 1, 2},
                    {ohm, 3, 4}};
    const LayoutFile file = encodeAndRead(window);
    // The four window records come first under the name ".". The decomposed name starts with a
    // plain U and so sorts before Zed; composed, it would start with U+00DC and come after it.
    EXPECT_EQ(keys(file), QStringList({".:bwsp:blob", ".:icvp:blob", ".:vSrn:long", ".:vstl:type", "applications:Iloc:blob",
                                       "Beta.app:Iloc:blob", smiley + ":Iloc:blob", "Zed:Iloc:blob", ohm + ":Iloc:blob"})
                              .join(QLatin1Char('\n'))
                              .toStdString());
    ASSERT_EQ(file.records.size(), 9u);
    EXPECT_EQ(file.internalLevels, 0u);
    EXPECT_EQ(file.nodes, 1u);
    EXPECT_EQ(file.records[4].value, iloc(400, 160));
    EXPECT_EQ(file.records[5].value, iloc(140, 160));
    EXPECT_EQ(file.records[6].value, iloc(1, 2));
    // U, the combining mark, b, e, r and the space make 6, the surrogate pair 2 and .app 4.
    EXPECT_EQ(file.records[6].name.size(), 12);
    EXPECT_EQ(file.records[7].value, iloc(10, 20));
    EXPECT_EQ(file.records[8].value, iloc(3, 4));
    EXPECT_EQ(file.records[2].number, 1u);
    EXPECT_EQ(file.records[3].value, "icnv");

    const Plist bounds = parsePlist(file.records[0].value);
    ASSERT_TRUE(bounds && plist_get_node_type(bounds.get()) == PLIST_DICT);
    EXPECT_EQ(stringIn(bounds.get(), "WindowBounds"), "{{200, 120}, {540, 380}}");
    for (const char* key : {"ShowToolbar", "ShowStatusBar", "ShowSidebar", "ShowPathbar"})
        EXPECT_EQ(boolIn(bounds.get(), key), 0) << key;
    const Plist view = parsePlist(file.records[1].value);
    ASSERT_TRUE(view && plist_get_node_type(view.get()) == PLIST_DICT);
    EXPECT_EQ(stringIn(view.get(), "arrangeBy"), "none");
    EXPECT_EQ(numberIn(view.get(), "backgroundType"), 1);
    EXPECT_EQ(numberIn(view.get(), "iconSize"), 128);
    EXPECT_EQ(plist_dict_get_item(view.get(), "backgroundImageAlias"), nullptr);
}

// Records that overflow a page spread over leaves under internal nodes,
// every leaf at the same depth, none empty. Every count up to three levels
// is tried, so each way a level's last node can come out short is met.
TEST(FolderLayout, ManyRecordsGrowTheTree) {
    std::set<std::uint32_t> depths;
    for (int icons = 0; icons <= 140; ++icons) {
        packaging::FolderWindow window;  // no size: the bounds stay out
        QStringList expected{".:icvp:blob", ".:vSrn:long", ".:vstl:type"};
        // The longest storable names, given in reverse so the order is made.
        for (int i = icons - 1; i >= 0; --i)
            window.icons.push_back({QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')) +
                                        QString(packaging::kFolderLayoutMaxName - 3, QLatin1Char('n')),
                                    std::uint64_t(i), std::uint64_t(2 * i)});
        // The icons were added from the highest number down, so walking them backwards gives the
        // expected order; three padded digits make text order agree with number order.
        for (auto it = window.icons.rbegin(); it != window.icons.rend(); ++it)
            expected << it->name + ":Iloc:blob";
        const LayoutFile file = encodeAndRead(window);
        ASSERT_EQ(keys(file), expected.join(QLatin1Char('\n')).toStdString()) << icons << " icons";
        if (icons > 0) {
            EXPECT_EQ(file.records.back().value, iloc(std::uint32_t(icons - 1), std::uint32_t(2 * icons - 2)));
        }
        depths.insert(file.internalLevels);
    }
    // With names of 255 units a record takes 4 + 510 + 4 + 4 + 4 + 16 = 542 bytes, so a 4096-byte
    // page holds seven. One internal node with eight leaves stops at about 63 records, and 140
    // icons need a second internal level.
    EXPECT_EQ(depths, std::set<std::uint32_t>({0, 1, 2}));
}

TEST(FolderLayout, RefusesWhatCannotBeStored) {
    const QString longest(packaging::kFolderLayoutMaxName, QLatin1Char('x'));
    struct Case {
        const char* name;
        std::optional<packaging::FolderWindow::Size> size;
        std::vector<packaging::IconPlace> icons;
        const char* message;
    };
    // 200 letters U+00DC decompose to 400 units, so the length limit has to apply after
    // decomposition. App and aPP have b between them, so comparing neighbours in the given order
    // would miss the clash.
    const std::vector<Case> cases = {
        {"name too long", std::nullopt, {{longest + "x", 1, 1}}, "longer than 255"},
        {"name too long once decomposed", std::nullopt, {{QString(200, QChar(0xdc)), 1, 1}}, "longer than 255"},
        {"empty name", std::nullopt, {{"", 1, 1}}, "without a name"},
        {"same name ignoring case", std::nullopt, {{"App", 1, 1}, {"b", 2, 2}, {"aPP", 3, 3}}, "the same ignoring case"},
        {"same name composed and not", std::nullopt, {{QStringLiteral("\u00dc"), 1, 1}, {QStringLiteral("U\u0308"), 2, 2}},
         "the same ignoring case"},
        {"position out of range", std::nullopt, {{"App", 0x80000000ull, 1}}, "position of App"},
        {"no width", packaging::FolderWindow::Size{0, 300}, {}, "window size"},
        {"height out of range", packaging::FolderWindow::Size{300, 0x80000000ull}, {}, "window size"},
    };
    for (const Case& c : cases) {
        packaging::FolderWindow window;
        window.size = c.size;
        window.icons = c.icons;
        const auto encoded = packaging::encodeFolderLayout(window);
        ASSERT_FALSE(encoded) << c.name;
        EXPECT_TRUE(encoded.message().contains(QLatin1String(c.message))) << c.name << ": " << encoded.message().toStdString();
    }
    // The accepted side of the limits refused above: the longest name, the highest coordinate, a
    // height of 1, and a zero position, which is allowed where a zero size is not. Four window
    // records and one icon make 5.
    packaging::FolderWindow edge;
    edge.size = packaging::FolderWindow::Size{packaging::kFolderLayoutMaxCoordinate, 1};
    edge.icons = {{longest, packaging::kFolderLayoutMaxCoordinate, 0}};
    EXPECT_EQ(encodeAndRead(edge).records.size(), 5u);
}
