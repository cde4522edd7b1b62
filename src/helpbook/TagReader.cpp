/*
 * Reads HTML as a run of tags and attributes, without building a document tree. examinePage works
 * on text from decodePage: walkTags hands it the tags, the meta tags' text is split into
 * attributes, and the AppleTitle and AppleIcon contents are kept. Tag and attribute names match in
 * any case. The finders keep their last answer, so that searches moving forward through one text
 * needn't scan the same stretch again.
 */
#include "helpbook/TagReader.h"

#include <QStringDecoder>

namespace helpbook {

// Only the part after the last dot counts: "index.html.bak" is no page, and a name without a dot
// has an empty extension that matches neither.
bool isHelpPageName(QStringView name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QStringView ext = dot < 0 ? QStringView() : name.mid(dot + 1);
    return ext.compare(u"html", Qt::CaseInsensitive) == 0 || ext.compare(u"htm", Qt::CaseInsensitive) == 0;
}

bool isTagSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}

// Gives "meta" for "meta name=x". Text without a space comes back whole, so "br/" keeps its slash.
QStringView tagNameOf(QStringView tagText) {
    for (qsizetype i = 0; i < tagText.size(); ++i)
        if (isTagSpace(tagText[i]))
            return tagText.left(i);
    return tagText;
}

// A repeated name replaces the earlier attribute in its place: HREF="a" followed by href="b"
// leaves one entry, spelled href, with the value b. mIndex holds positions in mList, so removing
// or reordering entries would make it point at the wrong ones.
void TagAttributes::set(TagAttribute attribute) {
    const QString key = attribute.name.toLower();
    const auto found = mIndex.constFind(key);
    if (found != mIndex.constEnd()) {
        mList[*found] = std::move(attribute);
        return;
    }
    mIndex.insert(key, mList.size());
    mList.append(std::move(attribute));
}

// Absent and empty attributes both give an empty string; has tells them apart.
QString TagAttributes::value(const QString& name) const {
    const auto found = mIndex.constFind(name.toLower());
    return found == mIndex.constEnd() ? QString() : mList[*found].value;
}

bool TagAttributes::has(const QString& name) const {
    return mIndex.contains(name.toLower());
}

bool isAttributeSpace(QChar c, bool withControls) {
    return isTagSpace(c) || (withControls && (c == QChar(3) || c == QChar(8)));
}

// Each turn takes the text up to the next equals sign as the name and then looks for the value. In
// ' name="AppleTitle" content="Guide"' the first sign is at 5, the trimmed name starts at offset
// 1, the value runs from 7 up to the quote at 17, and the next turn starts at 18. When cancelled,
// it returns the attributes read so far.
TagAttributes getTagAttributesFromTagHeader(QStringView text, const std::atomic<bool>* cancel, bool* unquotedFound,
                                            bool withControls, QStringList* unquotedValues) {
    TagAttributes result;
    // The slash of a self-closing tag would otherwise end up in a last unquoted value, as in
    // "src=a.png/".
    if (text.endsWith(u'/'))
        text.chop(1);
    qsizetype p = 0;
    while (p < text.size()) {
        if (detail::cancelled(cancel))
            break;
        const qsizetype equals = text.indexOf(u'=', p);
        if (equals < 0)
            break;
        TagAttribute attribute;
        QStringView name = text.mid(p, equals - p);
        qsizetype lead = 0;
        while (lead < name.size() && isAttributeSpace(name[lead], withControls))
            ++lead;
        qsizetype trail = name.size();
        while (trail > lead && isAttributeSpace(name[trail - 1], withControls))
            --trail;
        attribute.offset = p + lead;
        attribute.name = name.mid(lead, trail - lead).toString();
        QChar terminator;
        bool hasTerminator = false;
        qsizetype i = equals + 1;
        qsizetype valueStart = -1;
        for (; i < text.size(); ++i) {
            const QChar c = text[i];
            if (hasTerminator) {
                // An unquoted value ends at the next space only.
                if (c == terminator)
                    break;
                continue;
            }
            if (isAttributeSpace(c, withControls))
                continue;
            if (c == u'"' || c == u'\'') {
                terminator = c;
                hasTerminator = true;
                attribute.quoted = true;
                valueStart = i + 1;
            } else {
                terminator = u' ';
                hasTerminator = true;
                valueStart = i;
                // Set but not cleared here, so the caller must start it as false; one flag can
                // then gather the answer over several tags.
                if (unquotedFound)
                    *unquotedFound = true;
            }
        }
        // valueStart stays -1 when nothing but spaces follows the equals sign: the attribute is
        // recorded with an empty value and not counted as unquoted. If the closing quote is
        // missing, i stops at the end of the text and the value takes all that is left.
        if (valueStart >= 0)
            attribute.value = text.mid(valueStart, i - valueStart).toString();
        if (valueStart >= 0 && !attribute.quoted && unquotedValues)
            unquotedValues->append(attribute.value);
        result.set(std::move(attribute));
        p = i + 1;
    }
    return result;
}

qsizetype detail::Finder::from(qsizetype position) {
    // The last answer holds for every later position up to it: nothing
    // between the earlier position and the answer matched.
    if (mFound == -1 && mAsked >= 0 && position >= mAsked)
        return -1;
    // If a search from 10 found 50, a question from 30 is answered with 50 at once, while one from
    // 51, or from before 10, searches anew.
    if (mFound >= 0 && position >= mAsked && position <= mFound)
        return mFound;
    mAsked = position;
    mFound = position > mText.size() ? -1 : mText.indexOf(mNeedle, position, mCs);
    return mFound;
}

// Keeps its answer by the same rule as Finder, but looks for any of the tag space characters
// instead of one needle.
qsizetype detail::SpaceFinder::from(qsizetype position) {
    if (mFound == -1 && mAsked >= 0 && position >= mAsked)
        return -1;
    if (mFound >= 0 && position >= mAsked && position <= mFound)
        return mFound;
    mAsked = position;
    mFound = -1;
    for (qsizetype i = position; i < mText.size(); ++i)
        if (isTagSpace(mText[i])) {
            mFound = i;
            break;
        }
    return mFound;
}

// The encoding comes from a byte order mark, with UTF-8 when there is none; a charset named in the
// page's own tags is not consulted. A mark left in the text is removed, so that index 0 is the
// page's first real character.
QString decodePage(const QByteArray& bytes) {
    auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8), QStringConverter::Flag::Default);
    QString text = decoder.decode(bytes);
    if (!text.isEmpty() && text.front() == QChar(0xFEFF))
        text.remove(0, 1);
    return text;
}

bool examinePage(QStringView page, PageFacts& facts, const std::atomic<bool>* cancel) {
    return walkTags(page, cancel, [&](const Tag& tag) {
        if (tag.name.compare(u"meta", Qt::CaseInsensitive) != 0)
            return;
        const TagAttributes attributes = getTagAttributesFromTagHeader(tag.text.mid(tag.name.size()), cancel);
        const QString name = attributes.value(QStringLiteral("name"));
        const QString content = attributes.value(QStringLiteral("content"));
        // An absent or empty content is skipped, so it can't wipe a value found earlier in the
        // page; of several filled ones the last stays.
        if (content.isEmpty())
            return;
        if (name.compare(u"AppleTitle", Qt::CaseInsensitive) == 0)
            facts.appleTitle = content;
        else if (name.compare(u"AppleIcon", Qt::CaseInsensitive) == 0)
            facts.appleIcon = content;
    });
}

} // namespace helpbook
