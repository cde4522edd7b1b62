// Writes the starting corpus of the ICNS fuzzer into the folder given as the
// first argument: a sound family, a picture larger than its slot, and a file
// of several elements that only the whole file's budget bounds.
#include <QString>
#include <cstdio>

#include "support/IconFixtures.h"

using namespace testsupport;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const std::pair<const char*, QByteArray> seeds[] = {
        {"family", icnsOf({{"ic07", 128}, {"ic11", 32}, {"ic12", 64}})},
        {"larger-than-its-slot", icnsOf({{"ic07", 1024}})},
        // Five 256-pixel elements ask for more than the fuzz build's budget
        // of 1 MiB decoded: the last is left out. The fuzzer takes its
        // largest seed as the length of what it tries, so the seeds stay small.
        {"many-large-elements", icnsOf({{"ic08", 256}, {"ic08", 256}, {"ic08", 256}, {"ic08", 256}, {"ic08", 256}})},
    };
    int status = 0;
    for (const auto& [name, bytes] : seeds)
        if (!writeFile(folder + QLatin1Char('/') + QLatin1String(name), bytes))
            status = 1;
    return status;
}
