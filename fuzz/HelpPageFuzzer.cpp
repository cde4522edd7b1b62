// Feeds arbitrary bytes to the help pages' tag reader: decoding, the tag
// walk, the attributes of every tag and the scanner's page examination.
// Nothing may crash, hang or read outside the page, and every tag found
// lies inside it.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "helpbook/TagReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString page = helpbook::decodePage(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    helpbook::walkTags(page, nullptr, [&](const helpbook::Tag& tag) {
        if (tag.open < 0 || tag.close >= page.size() || tag.open >= tag.close)
            __builtin_trap();
        bool unquoted = false;
        const auto attributes = helpbook::getTagAttributesFromTagHeader(tag.text.mid(tag.name.size()), nullptr, &unquoted);
        for (const auto& a : attributes.all())
            if (attributes.value(a.name) != a.value)
                __builtin_trap();
    });
    helpbook::PageFacts facts;
    helpbook::examinePage(page, facts);
    return 0;
}
