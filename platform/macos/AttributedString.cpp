/*
 * Builds attributed text that can grow, and carries attachments inside it. Text is one string
 * beside a list of runs, each giving a length and its attributes; appendAttributedString extends
 * both together, and make and mutableCopy fill a new object through it. An attachment travels as
 * an attribute on a single placeholder character.
 */
#include "macos/AttributedString.h"

namespace macos {

const QString NSAttachmentAttributeName = QStringLiteral("NSAttachment");

MACOS_DEFINE_CLASS(NSTextAttachmentCell, Object, "image", "setImage:", "cellSize")
MACOS_DEFINE_CLASS(NSTextAttachment, Object, "init", "attachmentCell", "setAttachmentCell:")
MACOS_DEFINE_CLASS(NSMutableAttributedString, NSAttributedString, "attributedStringWithAttachment:",
                   "appendAttributedString:")

CGSize NSTextAttachmentCell::cellSize() const {
    const NSImage* picture = image();
    return picture ? picture->size() : CGSize{};
}

// Each attachment starts with a cell of its own; adopt takes over the reference that new gives.
NSTextAttachment::NSTextAttachment() : m_cell(Strong::adopt(new NSTextAttachmentCell())) {}

NSTextAttachment* NSTextAttachment::make() { return new NSTextAttachment(); }

NSMutableAttributedString* NSMutableAttributedString::make(const QString& text, const NSDictionary* attributes) {
    auto* s = new NSMutableAttributedString();
    // The base class builds the runs. This temporary is released at the end of the scope, while
    // the result goes to the caller at +1.
    const Strong source = Strong::adopt(NSAttributedString::make(text, attributes));
    s->appendAttributedString(static_cast<NSAttributedString*>(source.get()));
    return s;
}

NSMutableAttributedString* NSMutableAttributedString::attributedStringWithAttachment(NSTextAttachment* attachment) {
    if (!attachment)
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("+[NSAttributedString attributedStringWithAttachment:]: nil attachment"));
    const Strong attributes = Strong::adopt(NSMutableDictionary::make());
    static_cast<NSMutableDictionary*>(attributes.get())->setObject(attachment, NSAttachmentAttributeName);
    auto* s = make(QString(QChar(NSAttachmentCharacter)), static_cast<NSDictionary*>(attributes.get()));
    // make returns +1, so this hands the reference to the autorelease pool; the caller must not
    // release the result.
    s->autorelease();
    return s;
}

void NSMutableAttributedString::appendAttributedString(const NSAttributedString* other) {
    if (!other)
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("-[NSMutableAttributedString appendAttributedString:]: nil argument"));
    // The other's text and runs, reached through the members this class
    // inherits: a member pointer formed here applies to any attributed string.
    // Copied first, as the other may be this string itself; the attribute
    // dictionaries are immutable and shared.
    const QString text = other->*(&NSMutableAttributedString::m_text);
    const std::vector<Run> runs = other->*(&NSMutableAttributedString::m_runs);
    m_text += text;
    // Runs are added without merging: "ab" appended to itself becomes "abab" with two runs of
    // length 2. Inserting from m_runs itself would be invalid, as the vector may reallocate while
    // it is read.
    m_runs.insert(m_runs.end(), runs.begin(), runs.end());
}

id NSMutableAttributedString::copy() const {
    // An immutable snapshot at +1, unlike the base class's copy, which just retains itself. Later
    // appends to this string do not reach it.
    NSAttributedString* snapshot = NSAttributedString::make(QString(), nullptr);
    snapshot->*(&NSMutableAttributedString::m_text) = m_text;
    snapshot->*(&NSMutableAttributedString::m_runs) = m_runs;
    return snapshot;
}

id NSMutableAttributedString::mutableCopy() const {
    auto* s = new NSMutableAttributedString();
    s->appendAttributedString(this);
    return s;
}

} // namespace macos
