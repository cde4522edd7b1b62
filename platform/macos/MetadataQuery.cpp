/*
 * Searches folder trees for subfolders whose name, and if asked whose type, fits a small query of
 * comparisons joined by "&&". setPredicate parses the text into terms, runSynchronously walks the
 * scopes, and matches tests each folder met against all the terms. The predicate has to be set
 * before the run: without terms nothing matches and the results stay empty. quotedValue is the
 * inverse of the parser's escape handling, for putting a literal name into a query.
 */
#include "macos/MetadataQuery.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

#include "macos/Workspace.h"

namespace macos {
namespace {

// Stands for an unescaped star in a parsed pattern, so that an escaped one can stay in it as an
// ordinary character.
constexpr QChar kWildcard(0x01);

const QString kName = QStringLiteral("kMDItemFSName");
const QString kContentType = QStringLiteral("kMDItemContentType");
const QString kApplicationBundle = QStringLiteral("com.apple.application-bundle");

void skipBlanks(const QString& text, qsizetype& at) {
    while (at < text.size() && text.at(at).isSpace())
        ++at;
}

// `attribute == "value"` from `at`; the value with its escapes resolved.
bool readTerm(const QString& text, qsizetype& at, QString& attribute, QString& pattern) {
    skipBlanks(text, at);
    const qsizetype start = at;
    while (at < text.size() && (text.at(at).isLetterOrNumber() || text.at(at) == QLatin1Char('_')))
        ++at;
    attribute = text.mid(start, at - start);
    if (attribute.isEmpty())
        return false;
    skipBlanks(text, at);
    // Near the end of the text mid() gives a shorter or empty string, so the comparison fails
    // without a bounds check.
    if (text.mid(at, 2) != QStringLiteral("=="))
        return false;
    at += 2;
    skipBlanks(text, at);
    if (at >= text.size() || text.at(at) != QLatin1Char('"'))
        return false;
    ++at;
    pattern.clear();
    while (at < text.size()) {
        const QChar c = text.at(at++);
        if (c == QLatin1Char('"'))
            return true;
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value. For example, a\*b* becomes the literal text a*b followed by one wildcard.
        if (c == QLatin1Char('\\')) {
            if (at >= text.size())
                return false;
            pattern += text.at(at++);
        } else if (c == QLatin1Char('*')) {
            pattern += kWildcard;
        } else {
            pattern += c;
        }
    }
    return false; // no closing quote
}

// Whole-text match with wildcards; letter case counts, as in the index.
bool wildMatch(const QString& pattern, const QString& text) {
    // star is the place of the last wildcard met and mark the end of the text it covers so far. On
    // a mismatch the wildcard takes one more character and matching resumes right after it. With
    // *.app against a.b.app, the try at the first dot fails at "b", mark moves on to 3, and the
    // rest matches with the wildcard covering "a.b". Earlier wildcards never need another try.
    qsizetype p = 0, t = 0, star = -1, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern.at(p) != kWildcard && pattern.at(p) == text.at(t)) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern.at(p) == kWildcard) {
            star = p++;
            mark = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Wildcards left over may match nothing, so Foo* also fits Foo.
    while (p < pattern.size() && pattern.at(p) == kWildcard)
        ++p;
    return p == pattern.size();
}

bool isRegularFileNoLink(const QString& path) {
    // lstat looks at the last path component itself, so a link to a regular file does not count.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool NSMetadataQuery::setPredicate(const QString& text) {
    std::vector<Term> terms;
    qsizetype at = 0;
    for (;;) {
        Term term;
        if (!readTerm(text, at, term.attribute, term.pattern) ||
            (term.attribute != kName && term.attribute != kContentType)) {
            // A refused text also discards the previous predicate, so a later run finds nothing
            // instead of using old terms.
            m_terms = std::vector<Term>{};
            return false;
        }
        terms.push_back(term);
        skipBlanks(text, at);
        if (at >= text.size())
            break;
        if (text.mid(at, 2) != QStringLiteral("&&")) {
            m_terms = std::vector<Term>{};
            return false;
        }
        // Another term must follow, so a text ending in "&&" is refused by the next readTerm.
        at += 2;
    }
    m_terms = std::move(terms);
    return true;
}

QString NSMetadataQuery::quotedValue(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        // These are the three characters readTerm treats specially inside quotes. The name a*b
        // becomes "a\*b" and matches only itself.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('*'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

bool NSMetadataQuery::matches(const QString& name, bool isApplicationBundle) const {
    if (!m_terms || m_terms->empty())
        return false;
    for (const Term& term : *m_terms) {
        if (term.attribute == kName) {
            if (!wildMatch(term.pattern, name))
                return false;
        } else if (term.attribute == kContentType) {
            // Only the one type the stand-in can tell.
            if (!(isApplicationBundle && wildMatch(term.pattern, kApplicationBundle)))
                return false;
        }
    }
    return true;
}

void NSMetadataQuery::runSynchronously() {
    m_results.clear();
    if (!m_terms || m_terms->empty())
        return;
    // Scopes that are set but empty mean no folder is searched; the application folders are used
    // only when none were set.
    const QStringList scopes = m_scopes ? *m_scopes : NSWorkspace::applicationFolders();
    // Depth 1 is the scope's direct subfolders; the scope itself is never tested.
    for (const QString& scope : scopes)
        walk(QDir::cleanPath(scope), 1);
}

void NSMetadataQuery::walk(const QString& folder, int depth) {
    // Folders only, never through a link: a link loop or a link leading out
    // of the scope is not walked, and the depth bounds the rest.
    const QFileInfoList items =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& item : items) {
        if (item.isSymLink())
            continue;
        const QString path = item.filePath();
        const QString name = item.fileName();
        const bool bundle = name.endsWith(QStringLiteral(".app"), Qt::CaseInsensitive) &&
                            isRegularFileNoLink(path + QStringLiteral("/Contents/Info.plist"));
        if (matches(name, bundle))
            m_results << path;
        // A matching folder is searched too, so bundles nested in a bundle are found, after the
        // one that holds them. Folders at kMaximumDepth are tested but not opened.
        if (depth < kMaximumDepth)
            walk(path, depth + 1);
    }
}

} // namespace macos
