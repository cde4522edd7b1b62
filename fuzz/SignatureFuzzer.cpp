// Feeds arbitrary bytes to the signature readers: the SuperBlob and its
// CodeDirectory, requirements (text form and evaluation), Mach-O and fat
// headers with the signature allocation, disk-image trailers, and CMS
// signatures (their certificates taken apart from the rest).
#include "signing/Cms.h"
#include "signing/DiskImage.h"
#include "signing/MachO.h"
#include "signing/Requirements.h"
#include "signing/Signature.h"

#include <cstddef>
#include <cstdint>

using namespace signing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto sig = parseSuperBlob(bytes);
    if (const EmbeddedSignature* s = sig ? &*sig : nullptr) {
        (void)s->codeDirectory.serialize();
        if (s->requirementsBlob) {
            if (auto designated = designatedOf(*s->requirementsBlob)) {
                (void)requirementText(*designated);
                RequirementContext context;
                context.identifier = s->codeDirectory.identifier;
                (void)satisfies(*designated, context);
            }
        }
    }
    (void)CodeDirectory::parse(bytes);
    (void)requirementText(bytes);
    (void)satisfies(bytes, RequirementContext{});
    (void)requirementCount(bytes);
    (void)parseContainer(bytes);
    (void)parseDiskImage(bytes);
    (void)verifyCodeDirectorySignature(bytes, QByteArray("CodeDirectory"));
    if (parseMachO(bytes).ok()) {
        QByteArray grown = bytes;
        (void)allocateSignature(grown, 4096);
        QByteArray shrunk = bytes;
        (void)removeSignature(shrunk);
    }
    return 0;
}
