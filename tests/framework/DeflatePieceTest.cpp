// Pieces compressed apart join into one raw deflate stream that an ordinary
// reader inflates whole: every piece but the last leaves its blocks unmarked
// and ends on a byte boundary, wherever in its last byte its stream ended.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "framework/DeflatePiece.h"

namespace {

std::string inflateRaw(const std::string& stream, bool& complete) {
    z_stream z{};
    complete = false;
    if (inflateInit2(&z, -15) != Z_OK)
        return {};
    std::string out;
    char buffer[1 << 15];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (rc == Z_STREAM_END) {
            complete = z.avail_in == 0;
            break;
        }
        if (rc != Z_OK)
            break;
    }
    inflateEnd(&z);
    return out;
}

std::string text(std::size_t size, unsigned seed) {
    static const char* words[] = {"bundle ", "resource ", "the ", "signature ", "of ", "window\n", "a ", "localised "};
    std::mt19937 random(seed);
    std::string s;
    while (s.size() < size)
        s += words[random() % 8];
    s.resize(size);
    return s;
}

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = char(random());
    return s;
}

struct Case {
    const char* name;
    std::string data;
    std::vector<std::size_t> cuts;  // piece sizes; the rest is the last piece
    bool storeOdd;                  // every second piece stored
};

TEST(DeflatePieceTest, PiecesJoinIntoOneStream) {
    std::vector<Case> cases = {
        {"one piece", text(300000, 1), {}, false},
        {"text in pieces", text(3 << 20, 2), {1 << 20, 1 << 20}, false},
        {"noise in pieces", noise(200000, 3), {70000, 70000}, false},
        {"stored among deflated", text(400000, 4) + noise(100000, 5), {100000, 100000, 100000, 100000}, true},
        {"empty pieces", text(1000, 6), {0, 0, 500, 0}, false},
        {"stored in whole blocks, and empty", noise(65535 * 4, 9), {0, 65535 * 2, 65535 * 2}, true},
        {"nothing at all", std::string(), {}, false},
    };
    // Tiny pieces end their streams at every bit of a byte: the empty
    // block that follows needs a byte of its own or not.
    std::string tiny = text(400, 7);
    std::vector<std::size_t> ones;
    for (std::size_t i = 1; i < 28; ++i)
        ones.push_back(i);
    cases.push_back({"tiny pieces", tiny, ones, false});
    cases.push_back({"tiny pieces with stored ones", tiny, ones, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream;
        std::size_t at = 0;
        for (std::size_t i = 0; i <= c.cuts.size(); ++i) {
            const bool last = i == c.cuts.size();
            const std::size_t size = last ? c.data.size() - at : c.cuts[i];
            std::string out(fw::deflatePieceBound(size), '\0');
            const bool stored = c.storeOdd && i % 2;
            const std::size_t n = stored ? fw::storePiece(c.data.data() + at, size, last, out.data(), out.size())
                                         : fw::deflatePiece(c.data.data() + at, size, last, 6, out.data(), out.size());
            ASSERT_GT(n, 0u) << "piece " << i;
            if (stored)
                EXPECT_EQ(fw::storedPieceSize(size), n) << "piece " << i; // told without writing it
            ASSERT_LE(n, out.size());
            stream.append(out.data(), n);
            at += size;
            if (!last) {
                // What has been written so far is no complete stream.
                bool complete = true;
                EXPECT_EQ(inflateRaw(stream, complete), c.data.substr(0, at)) << "piece " << i;
                EXPECT_FALSE(complete) << "piece " << i;
            }
        }
        bool complete = false;
        EXPECT_EQ(inflateRaw(stream, complete), c.data);
        EXPECT_TRUE(complete);
        if (std::string(c.name) == "text in pieces")
            EXPECT_LT(stream.size(), c.data.size() / 3);
    }
}

TEST(DeflatePieceTest, TooSmallAnOutputFails) {
    const std::string data = noise(5000, 8);
    std::string out(100, '\0');
    EXPECT_EQ(fw::deflatePiece(data.data(), data.size(), false, 6, out.data(), out.size()), 0u);
    EXPECT_EQ(fw::storePiece(data.data(), data.size(), false, out.data(), out.size()), 0u);
}

}  // namespace
