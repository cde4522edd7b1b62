#pragma once
// AppKit's mutable attributed string and text attachments: a picture stands
// in a text as one attachment character whose "NSAttachment" attribute holds
// the attachment, and the attachment's cell holds the picture.
#include <QString>

#include "macos/AppKit.h"
#include "macos/ImageNamed.h"

namespace macos {

extern const QString NSAttachmentAttributeName; // "NSAttachment"
// The character that marks an attachment's place in a text.
inline constexpr char16_t NSAttachmentCharacter = 0xFFFC;

// Draws an attachment: its picture, at the picture's size.
class NSTextAttachmentCell : public Object, public NSImageTaking {
    MACOS_CLASS(NSTextAttachmentCell)
public:
    NSTextAttachmentCell() = default;
    NSImage* image() const { return static_cast<NSImage*>(m_image.get()); }
    void setImage(NSImage* image) override { m_image = Strong(image); } // nil clears
    CGSize cellSize() const; // zero without a picture

private:
    Strong m_image;
};

class NSTextAttachment : public Object {
    MACOS_CLASS(NSTextAttachment)
public:
    // As alloc and init make it: with a cell of its own and no picture.
    NSTextAttachment();
    static NSTextAttachment* make(); // +1
    NSTextAttachmentCell* attachmentCell() const { return static_cast<NSTextAttachmentCell*>(m_cell.get()); }
    void setAttachmentCell(NSTextAttachmentCell* cell) { m_cell = Strong(cell); }

private:
    Strong m_cell;
};

class NSMutableAttributedString : public NSAttributedString {
    MACOS_CLASS(NSMutableAttributedString)
public:
    NSMutableAttributedString() = default;
    // +1; nil attributes are none.
    static NSMutableAttributedString* make(const QString& text, const NSDictionary* attributes);
    // The attachment character carrying the attachment (autoreleased); a nil
    // attachment raises NSInvalidArgumentException.
    static NSMutableAttributedString* attributedStringWithAttachment(NSTextAttachment* attachment);

    // Appends the other's text with its attributes; nil raises
    // NSInvalidArgumentException. Appending the string to itself doubles it.
    void appendAttributedString(const NSAttributedString* other);

    // An immutable snapshot (+1), which later changes leave alone.
    id copy() const override;
    id mutableCopy() const override;
};

} // namespace macos
