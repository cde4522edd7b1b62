#pragma once
// The one reader of the tags of a help page, shared by the help-folder
// scanner and the help validator: it finds tags, names them, and reads the
// attributes of a tag. It works on decoded text and never looks at the file
// system, so the fuzz build takes it as it stands.
//
// Every loop checks a cancel flag, so a worker that is asked to stop leaves
// the longest page at once; every search remembers where it found its last
// match, so hostile pages ("<" upon "<", a million closing tags) stay linear.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>

namespace helpbook {

// Whether a file of this name is a help page: its extension is "html" or
// "htm", letter case ignored.
bool isHelpPageName(QStringView name);

// The characters that end a tag name and separate attributes. A tag name
// ends at any of them, so a meta tag whose attributes start on the next line
// is still a meta tag.
bool isTagSpace(QChar c);

// The name of a tag: the tag text up to its first white space.
QStringView tagNameOf(QStringView tagText);

struct TagAttribute {
    QString name;
    QString value;
    bool quoted = false;  // the value stood in double quotation marks or apostrophes
    qsizetype offset = 0; // where the name starts in the tag text
};

// The attributes of a tag, in the order met; a later attribute of the same
// name (letter case ignored) replaces the earlier one in its place.
class TagAttributes {
public:
    void set(TagAttribute attribute);
    // Empty when absent; letter case of the name ignored.
    QString value(const QString& name) const;
    bool has(const QString& name) const;
    const QList<TagAttribute>& all() const { return mList; }
    bool isEmpty() const { return mList.isEmpty(); }
    qsizetype size() const { return mList.size(); }

private:
    QList<TagAttribute> mList;
    QHash<QString, qsizetype> mIndex; // lower-cased name to position
};

// Reads "name=value" pairs from the text that follows a tag's name: a final
// "/" is dropped; white space around names and before values is skipped; a
// value is quoted (double quotation marks or apostrophes) or runs to the
// next space character (tabs and line breaks don't end it); a word without
// "=" is the front of the next name; nothing is decoded. unquotedFound is
// set when any value stood without quotation marks. withControls adds the
// control characters 3 and 8 to the white space, as the validator reads
// attributes; unquotedValues, when given, receives every unquoted value in
// the order met (also of attributes a later one of the same name replaced).
TagAttributes getTagAttributesFromTagHeader(QStringView attributeText, const std::atomic<bool>* cancel = nullptr,
                                            bool* unquotedFound = nullptr, bool withControls = false,
                                            QStringList* unquotedValues = nullptr);

// One tag as the page walk meets it.
struct Tag {
    qsizetype open = 0;  // position of "<"
    qsizetype close = 0; // position of ">"
    QStringView text;    // between the two
    QStringView name;
};

// Walks the tags of a page: comments ("<!--" to "-->") and the text of a
// title are passed over whole; a "<" without a later ">", a comment without
// "-->" and a title without "</title>" end the page. onTag is called for
// every other tag, closing tags included (their name begins with "/");
// title tags are reported before their text is passed over. Returns false
// when cancelled.
template <class OnTag>
bool walkTags(QStringView page, const std::atomic<bool>* cancel, OnTag&& onTag);

// The text of a file as a page: UTF-8 unless a byte-order mark says UTF-16
// or UTF-32; invalid bytes become the replacement character.
QString decodePage(const QByteArray& bytes);

// What the help-folder scanner takes from a page: the last "AppleTitle" and
// "AppleIcon" meta tags met that have a content.
struct PageFacts {
    QString appleTitle;
    QString appleIcon;
};
// false when cancelled (the facts are then incomplete).
bool examinePage(QStringView page, PageFacts& facts, const std::atomic<bool>* cancel = nullptr);

// --- the walk -----------------------------------------------------------------

namespace detail {
// Finds needle at or after from, remembering the last answer so that a run of
// searches from growing positions never rereads the text it passed.
class Finder {
public:
    Finder(QStringView text, QStringView needle, Qt::CaseSensitivity cs = Qt::CaseSensitive)
        : mText(text), mNeedle(needle), mCs(cs) {}
    qsizetype from(qsizetype position);

private:
    QStringView mText;
    QStringView mNeedle;
    Qt::CaseSensitivity mCs;
    qsizetype mAsked = -1; // the position of the last search
    qsizetype mFound = -2; // its answer (-1: none); -2: nothing searched yet
};
// The next white space at or after a position, remembered like Finder's
// answers: tag names of a run of tags never reread the same text.
class SpaceFinder {
public:
    explicit SpaceFinder(QStringView text) : mText(text) {}
    qsizetype from(qsizetype position);

private:
    QStringView mText;
    qsizetype mAsked = -1;
    qsizetype mFound = -2;
};
inline bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }
} // namespace detail

template <class OnTag>
bool walkTags(QStringView page, const std::atomic<bool>* cancel, OnTag&& onTag) {
    detail::Finder opens(page, u"<");
    detail::Finder closes(page, u">");
    detail::Finder commentEnds(page, u"-->");
    detail::Finder titleEnds(page, u"</title>", Qt::CaseInsensitive);
    detail::SpaceFinder spaces(page);
    qsizetype p = 0;
    while (true) {
        if (detail::cancelled(cancel))
            return false;
        const qsizetype open = opens.from(p);
        if (open < 0)
            return true;
        const qsizetype close = closes.from(open + 1);
        if (close < 0)
            return true;
        Tag tag;
        tag.open = open;
        tag.close = close;
        tag.text = page.mid(open + 1, close - open - 1);
        const qsizetype space = spaces.from(open + 1);
        tag.name = tag.text.left(space < 0 || space > close ? tag.text.size() : space - open - 1);
        if (tag.name.startsWith(u'/')) {
            onTag(tag);
            p = open + 1;
        } else if (tag.name.startsWith(u"!--")) {
            const qsizetype end = commentEnds.from(open + 1);
            if (end < 0)
                return true;
            p = end + 3;
        } else if (tag.name.compare(u"title", Qt::CaseInsensitive) == 0) {
            onTag(tag);
            const qsizetype end = titleEnds.from(close + 1);
            if (end < 0)
                return true;
            p = end + 8;
        } else {
            onTag(tag);
            p = close;
        }
    }
}

} // namespace helpbook
