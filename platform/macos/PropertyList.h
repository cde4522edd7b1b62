#pragma once
// Property-list serialization of the stand-in: XML and binary property lists
// are read, XML property lists are written. Reading never trusts its input:
// anything truncated, corrupted, too deep, cyclic or too large, and a number
// or date that the file spells wrongly or out of range, gives nil and an
// error that says why.
#include <QByteArray>
#include <QStringView>

#include "macos/Foundation.h"

namespace macos {

class NSURL;

class NSPropertyListSerialization : public Object {
    MACOS_CLASS(NSPropertyListSerialization)
public:
    enum ReadOptions : unsigned long {
        Immutable = 0,
        MutableContainers = 1,
        // The stand-in has no mutable strings or data: leaves stay immutable.
        MutableContainersAndLeaves = 2,
    };
    enum Format : unsigned long { OpenStepFormat = 1, XMLFormat_v1_0 = 100, BinaryFormat_v1_0 = 200 };

    // The root object (autoreleased), or nil when the data is no property list.
    static id propertyListWithData(const NSData* data, unsigned long options, Format* format = nullptr,
                                   NSError** error = nullptr);
    static id propertyListWithBytes(const QByteArray& bytes, unsigned long options, Format* format = nullptr,
                                    NSError** error = nullptr);
    // The root object of a regular file of at most kMaxBytes (autoreleased),
    // or nil; a pipe, socket or device gives the open error without blocking.
    static id propertyListWithContentsOfFile(const QString& path, unsigned long options, NSError** error = nullptr);
    // XML only. nil when the object holds something no property list can
    // (a URL, a colour, NSNull), text XML can't carry (control characters
    // other than tab, line feed and carriage return, U+FFFE, U+FFFF), or
    // nests too deeply; the error names the key.
    static NSData* dataWithPropertyList(const Object* plist, Format format, NSError** error = nullptr);
    // The same XML as bytes; false (out untouched, the reason in error) on failure.
    static bool xmlBytes(const Object* plist, QByteArray& out, QString* error = nullptr);

    // Limits that keep hostile input from exhausting the stack or memory.
    static constexpr int kMaxDepth = 512;
    static constexpr qsizetype kMaxBytes = qsizetype(512) * 1024 * 1024;

private:
    NSPropertyListSerialization() = default;
};

// +[NSDictionary dictionaryWithContentsOfURL:]: autoreleased and immutable;
// nil when the file is missing, unreadable, no property list, or its root
// is not a dictionary.
NSDictionary* dictionaryWithContentsOfURL(const NSURL* url);
// +[NSArray arrayWithContentsOfURL:], the same for an array root.
NSArray* arrayWithContentsOfURL(const NSURL* url);
// What a save does when the target is a symbolic link: by default the link
// itself is replaced by the new file, so that a link inside outside input
// never leads a write elsewhere; WriteThrough saves the file it points to.
enum class SavedLink { Replace, WriteThrough };

// -writeToURL:atomically: of dictionaries and arrays (an XML property list)
// and of data (its bytes), always saved atomically. False (the reason in
// error) when the URL is no file URL, the object holds what no property list
// can, or the file cannot be written; an existing file then keeps its
// content. Other objects raise "unrecognized selector", as sending them the
// message would.
bool writeToURL(const Object* object, const NSURL* url, bool atomically, QString* error = nullptr,
                SavedLink link = SavedLink::Replace);

// Where the first character at or after from stands that XML 1.0 has no
// form for, not even a character reference, so that no XML property list
// can carry text holding it; -1 when there is none. Such characters are
// control characters other than tab, line feed and carriage return, U+FFFE,
// U+FFFF and half a surrogate pair.
qsizetype uncarriableCharacter(QStringView text, qsizetype from = 0);

} // namespace macos
