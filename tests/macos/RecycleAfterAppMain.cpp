// A program that moves an item to the Trash after its application object has
// gone, as a document's end may while the program ends: recycle-after-app
// <path>. Exit 0 once the completion handler has said that one item moved.
#include <QCoreApplication>
#include <QString>

#include <cstdio>

#include "macos/Foundation.h"
#include "macos/NSURL.h"
#include "macos/Workspace.h"
#include "support/StackBlock.h"

namespace {

int g_calls = 0;
qsizetype g_moved = -1;

void recordAnswer(void*, macos::id newURLs, macos::id) {
    ++g_calls;
    if (auto* d = dynamic_cast<macos::NSDictionary*>(newURLs))
        g_moved = d->count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    {
        QCoreApplication app(argc, argv);
    }
    {
        macos::AutoreleasePool pool;
        macos::NSMutableArray* items = macos::NSMutableArray::array();
        items->addObject(macos::NSURL::fileURLWithPath(QString::fromLocal8Bit(argv[1])));
        testsupport::StackBlock literal = testsupport::stackBlock(&recordAnswer);
        macos::NSWorkspace::sharedWorkspace()->recycleURLs(items, &literal);
    }
    std::printf("answers %d, moved %lld\n", g_calls, static_cast<long long>(g_moved));
    return g_calls == 1 && g_moved == 1 ? 0 : 1;
}
