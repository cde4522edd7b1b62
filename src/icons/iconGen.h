#pragma once
// One application icon family: a bitmap representation under each ICNS
// element type, scaled from any picture, combined into one picture, drawn,
// adopted from a picture's representations and written as an ICNS file.
#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <utility>
#include <vector>

#include "bridge/Geometry.h"
#include "framework/FileHandle.h"
#include "framework/Object.h"
#include "macos/CoreGraphics.h"
#include "macos/Runtime.h"

class iconGen : public fw::Object {
public:
    iconGen() = default;
    ~iconGen() override = default; // each stored representation is released once

    // The PNG file of a representation; empty when it gives none. The ICNS
    // writer asks for several at once, from threads of its own.
    virtual QByteArray PNGData(macos::id rep);
    // True when the whole file was written. The file is replaced atomically:
    // on any failure (an empty family, a representation without PNG data, an
    // I/O error) the file stays as it was and the answer is false.
    virtual bool writeAsICNS(const fw::FileRef& file);
    // Sizes the representation to the element's points, tags it with the
    // type and keeps one reference of its own.
    virtual void setNSBitmapImageRep(const QString& type, macos::id rep);
    // fw::KeyNotFoundException when the type is not stored.
    virtual void removeRepresentation(const QString& type);
    virtual macos::id representation(const QString& type); // borrowed
    virtual bool hasRepresentation(const QString& type);
    // Pixel size (first) and point size (second); 0 x 0 for a type outside the table.
    virtual std::pair<Halyard2015::NSSize, Halyard2015::NSSize> repSize(const QString& type);
    // Scales the image into the element (taken as it is when it already has
    // the element's square size). A type without a pixel size stores nothing
    // and logs a line. releaseImage: the image is released afterwards.
    virtual void setCGImage(const QString& type, macos::CGImageRef image, bool releaseImage);
    // fw::NilObjectException for a null picture.
    virtual void setPicture(const QString& type, const QImage& picture);
    // A new picture (+1) of every element in the order of keysForICNS; nil
    // for an empty family.
    virtual macos::id NSImageRef();
    // Stores each representation of the picture under the element its point
    // and pixel widths name; false when the picture gives no representations.
    virtual bool readICNS(macos::id image);
    // Draws the representation into the current graphics context.
    virtual void drawNSBitmapRep(macos::id rep, Halyard2015::NSRect destination);

    // Always ten types: "it32" in sixth place when it is stored, else "ic07".
    QStringList keysForICNS() const;
    // The element data of a planar element and its mask, from a picture.
    static QByteArray get24BitPlanarData(const QImage& picture);
    static QByteArray get8BitMaskData(const QImage& picture);

private:
    qsizetype find(const QString& type) const;
    // A new representation of the scaled picture under the type.
    void storeScaled(const QString& type, const QImage& picture);
    std::vector<std::pair<QString, macos::Strong>> dataStorage;
    // The pictures scaled from the last source, by side: elements of the
    // same pixel size (ic09 and ic14, ic08 and ic13, il32 and ic11) are
    // scaled once. Keyed by the source's pixels, which a change renews.
    qint64 scaledFrom = 0;
    std::vector<std::pair<int, QImage>> scaledPictures;
};
