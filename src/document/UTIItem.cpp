/*
 * Reads and edits one type declaration, a dictionary whose tag lists sit in a nested dictionary,
 * and sorts a document's declarations for the Info.plist. Tag reads go through tag() to
 * getArrayValue(), which hides whether a value is stored as a text or as an array. Tag writes go
 * through ensuredTags(), so that the nested dictionary exists and is changeable before a key is
 * set. The functions in UTIDeclarations wrap each raw dictionary in a UTIItem just long enough to
 * read its marker.
 */
#include "document/UTIItem.h"

#include <QDir>

#include "bridge/Halyard2015.h"
#include "docframework/TWDocumentController.h"
#include "framework/Exceptions.h"
#include "macos/Foundation.h"
#include "macos/UTType.h"

namespace {

const QString kTags = QStringLiteral("UTTypeTagSpecification");

bool isMutableDictionary(const NSDictionaryRef& d) {
    return d && d->Handle && d->Handle->isKindOfClass(macos::NSMutableDictionary::classObject());
}

} // namespace

std::shared_ptr<UTIItem> UTIItem::createFromFile(const fw::FileRef& file) {
    if (!file)
        return nullptr;
    const QString extension = TWDocumentController::fileExtension(file);
    const QString uti = macos::UTTypeCreatePreferredIdentifierForTag(macos::kUTTagClassFilenameExtension, extension);
    macos::Strong declaration = macos::Strong::adopt(macos::UTTypeCopyDeclaration(uti));
    if (!declaration)
        return nullptr;
    auto item = std::make_shared<UTIItem>(declaration->mutableCopy(), false);
    // Copying the declaration makes only its outer dictionary changeable; the nested tags are
    // still the ones the system returned. They get a copy of their own here, so that later tag
    // setters can edit them in place.
    if (NSDictionaryRef tags = item->tagSpecification())
        item->tagSpecification(tags->mutableCopy());
    return item;
}

NSArrayRef UTIItem::getArrayValue(const NSDictionary& d, const QString& key) {
    const fw::Variant v = [&] {
        try {
            return d.lookup(key, fw::Variant());
        } catch (const fw::RuntimeException&) {
            // A lookup that throws counts as an absent key, so the caller gets nil rather than the
            // exception.
            return fw::Variant();
        }
    }();
    if (auto a = v.object<NSArray>())
        return a;
    if (v.isText()) {
        // The array is built for this answer alone and is not stored in d, so adding to it does
        // not change the declaration. A stored array, by contrast, is handed out itself above.
        auto a = NSArray::make(nullptr, true);
        a->addString(v.get<QString>());
        return a;
    }
    return nullptr;
}

void UTIItem::setArrayValue(NSDictionary& d, const QString& key, const NSArrayRef& values) {
    if (!values) {
        if (d.hasKey(key))
            d.remove(key);
    } else if (values->count() == 1) {
        // A list holding only "txt" is stored as the text "txt", which getArrayValue() turns back
        // into a one-element array. An empty list takes the other branch and stays as an empty
        // array; only nil removes the key.
        d.setValueForKey(values->objectAtIndex(0), key);
    } else {
        d.setValueForKey(values->Handle, key);
    }
}

NSArrayRef UTIItem::tag(const QString& key) const {
    const NSDictionaryRef tags = tagSpecification();
    return tags ? getArrayValue(*tags, key) : nullptr;
}

NSDictionaryRef UTIItem::ensuredTags() {
    NSDictionaryRef tags = tagSpecification();
    if (!tags) {
        tags = NSDictionary::make();
        tagSpecification(tags);
    } else if (!isMutableDictionary(tags)) {
        // A declaration read from a file: its tags are replaced by a
        // changeable copy before the first change.
        tags = tags->mutableCopy();
        tagSpecification(tags);
    }
    return tags;
}

void UTIItem::setList(const QString& key, const NSArrayRef& v) {
    if (v) {
        // The array is stored as it is, even with one element, unlike in setArrayValue(). Readers
        // see no difference, because getArrayValue() accepts both forms.
        ensuredTags()->setValueForKey(v->Handle, key);
    } else if (NSDictionaryRef tags = tagSpecification(); tags && tags->hasKey(key)) {
        // The key is looked for first, because ensuredTags() would otherwise add an empty tag
        // dictionary, or copy an unchangeable one, merely to remove nothing.
        ensuredTags()->remove(key);
    }
}

void UTIItem::Extensions(const NSArrayRef& v) {
    const QString key = QStringLiteral("public.filename-extension");
    if (v) {
        NSDictionaryRef tags = ensuredTags();
        setArrayValue(*tags, key, v);
    } else if (NSDictionaryRef tags = tagSpecification(); tags && tags->hasKey(key)) {
        ensuredTags()->remove(key);
    }
}

namespace UTIDeclarations {

namespace {

// Walks the list in order and hands take each declaration whose marker equals importable. A
// declaration without the marker reads as false and so counts as exported. The result is made at
// the first match, which is why no match gives nil and not an empty array.
template <class Take>
NSArrayRef select(const NSArrayRef& declarations, bool importable, Take take) {
    if (!declarations)
        return nullptr;
    NSArrayRef out;
    const int64_t n = declarations->count();
    for (int64_t i = 0; i < n; ++i) {
        macos::id element = declarations->objectAtIndex(i);
        // Entries that are no dictionary are not declarations at all.
        if (!dynamic_cast<const macos::NSDictionary*>(element))
            continue;
        UTIItem item(element, true);
        if (item.isImportable() != importable)
            continue;
        if (!out)
            out = NSArray::make(nullptr, true);
        take(*out, item);
    }
    return out;
}

} // namespace

NSArrayRef exported(const NSArrayRef& declarations) {
    return select(declarations, false, [](NSArray& out, UTIItem& item) { out.addObjectHandle(item.Handle); });
}

NSArrayRef imported(const NSArrayRef& declarations) {
    return select(declarations, true, [](NSArray& out, UTIItem& item) {
        // The marker is the document's own and must not reach the Info.plist. It is removed from a
        // copy, since removing it from the item itself would turn the document's imported
        // declaration into an exported one.
        NSDictionaryRef copy = item.mutableCopy();
        copy->remove(QStringLiteral("isImportable"));
        out.addObjectHandle(copy->Handle);
    });
}

std::vector<fw::FileRef> resourceItemsFromExtensions(const fw::FileRef& application, const QString& extension) {
    std::vector<fw::FileRef> out;
    if (!application || !application->exists())
        return out;
    const fw::FileRef resources = application->child(QStringLiteral("Contents"))->child(QStringLiteral("Resources"));
    if (!resources->isFolder())
        return out;
    const QDir dir(resources->nativePath());
    // Folders count as items too, as do hidden entries; only "." and ".." are left out.
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        fw::FileRef item = resources->child(name);
        if (TWDocumentController::fileExtension(item).compare(extension, Qt::CaseInsensitive) == 0)
            out.push_back(std::move(item));
    }
    return out;
}

} // namespace UTIDeclarations
