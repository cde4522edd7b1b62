#pragma once
// The metadata query of the stand-in: no index, a walk. It understands the
// predicate of equal attributes joined by "&&", each value a quoted string
// in which \" \\ and \* stand for the character itself and a bare * for any
// run of characters; the attributes are kMDItemFSName (the item's name) and
// kMDItemContentType (of which "com.apple.application-bundle" is known: a
// folder named "*.app" that holds Contents/Info.plist). The walk goes over
// the registry's application folders, follows no link and goes at most
// eight levels deep, so a loop or a huge tree ends in bounded time.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace macos {

class NSMetadataQuery {
public:
    static constexpr int kMaximumDepth = 8;

    // False (and the query matching nothing) when the text is not a
    // predicate of that form.
    bool setPredicate(const QString& text);
    // The folders walked: by default NSWorkspace::applicationFolders().
    void setSearchScopes(const QStringList& folders) { m_scopes = folders; }
    // Runs the query to its end on the calling thread.
    void runSynchronously();
    // The local paths of the items found, in the walk's order (folders in
    // order, names sorted).
    const QStringList& results() const { return m_results; }

    // A text as a quoted predicate value that matches only itself.
    static QString quotedValue(const QString& text);

private:
    struct Term {
        QString attribute;
        QString pattern; // wildcards as \x01
    };
    bool matches(const QString& name, bool isApplicationBundle) const;
    void walk(const QString& folder, int depth);
    std::optional<std::vector<Term>> m_terms;
    std::optional<QStringList> m_scopes;
    QStringList m_results;
};

} // namespace macos
