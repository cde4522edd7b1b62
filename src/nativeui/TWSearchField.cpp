/*
 * Stores finished searches in the user defaults under a name and offers them again in a menu
 * opened from the leading icon. The end of editing passes the text to noteSearch, which reads the
 * stored list through recentSearches, puts the new entry first and writes the list back. Picking
 * an entry in the menu ends editing again, so it takes the same way and moves to the front. Until
 * a recents name is set nothing is stored and the icon opens no menu.
 */
#include "nativeui/TWSearchField.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "macos/Foundation.h"
#include "macos/UserDefaults.h"

namespace {

QIcon magnifier(const QColor& colour) {
    QIcon icon;
    // One picture for plain and one for double density. With the device pixel ratio set, both are
    // drawn in the same 16 by 16 coordinates.
    for (int scale : {1, 2}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QPointF(6.5, 6.5), 4.2, 4.2);
        p.drawLine(QPointF(9.6, 9.6), QPointF(13.5, 13.5));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

TWSearchField::TWSearchField(QWidget* parent) : QLineEdit(parent) {
    // The clear button shows only over text, and its picture is a slow look-up
    // in the icon themes: it is made with the first text, not with the window.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty() && !isClearButtonEnabled())
            setClearButtonEnabled(true);
    });
    m_searchAction = addAction(magnifier(palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
    connect(m_searchAction, &QAction::triggered, this, &TWSearchField::showRecents);
    connect(this, &QLineEdit::editingFinished, this, [this] { noteSearch(text()); });
}

QString TWSearchField::recentsKey() const { return QStringLiteral("NSSearchField Recents ") + m_recentsName; }

void TWSearchField::setRecentsAutosaveName(const QString& name) { m_recentsName = name; }

QStringList TWSearchField::recentSearches() const {
    QStringList out;
    if (m_recentsName.isEmpty())
        return out;
    // Whatever else is stored under the name (another kind, other entries) counts as no searches.
    auto* array = dynamic_cast<macos::NSArray*>(macos::NSUserDefaults::standardUserDefaults()->objectForKey(recentsKey()));
    if (!array)
        return out;
    // The limit counts the entries taken, not those looked at: skipped entries use up none of the
    // ten places.
    for (qsizetype i = 0; i < array->count() && out.size() < kMaximumRecents; ++i)
        if (auto* s = dynamic_cast<macos::NSString*>(array->objectAtIndex(i)); s && !s->string().isEmpty())
            out << s->string();
    return out;
}

void TWSearchField::noteSearch(const QString& text) {
    const QString search = text.trimmed();
    if (m_recentsName.isEmpty() || search.isEmpty())
        return;
    QStringList recents = recentSearches();
    // A repeated search moves up instead of appearing twice: a, b, c with b searched becomes b, a,
    // c. The comparison is case-sensitive.
    recents.removeAll(search);
    recents.prepend(search);
    while (recents.size() > kMaximumRecents)
        recents.removeLast();
    std::vector<macos::id> items;
    // Holds the strings while items passes their bare pointers to the array.
    std::vector<macos::Strong> keep;
    for (const QString& s : recents) {
        keep.push_back(macos::Strong::adopt(macos::NSString::make(s)));
        items.push_back(keep.back().get());
    }
    const macos::Strong array = macos::Strong::adopt(macos::NSArray::make(items));
    macos::NSUserDefaults::standardUserDefaults()->setObject(array.get(), recentsKey());
}

void TWSearchField::showRecents() {
    const QStringList recents = recentSearches();
    if (recents.isEmpty())
        return;
    QMenu menu(this);
    for (const QString& s : recents)
        menu.addAction(s, this, [this, s] {
            setText(s);
            // setText alone emits textChanged but not textEdited, so the choice is announced as if
            // it had been typed.
            emit textEdited(s);
            emit editingFinished();
        });
    menu.exec(mapToGlobal(QPoint(0, height())));
}
