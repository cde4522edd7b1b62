/*
 * Shows a tree of executables in one of two forms: an outline in which each row opens to its
 * information lines and contained executables, or a list of libraries with the executables that
 * name them. The view shares ownership of the tree, while the model's rows and the pointers handed
 * out through NodeRole merely borrow from it, so the tree must outlive them. Storing a report or
 * switching the form resets the model, which builds the top rows; deeper rows appear when the
 * view's expanded signal leads to fetchMore. The delegate then gets the node back from the index
 * to choose separator, pill and colours.
 */
#include "report/asrViewer.h"

#include <QApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "bridge/FilesAndWorkspace.h"

namespace report {

// Sorts an information line by its text alone. The tests run from the most specific to the most
// general, and the first match wins.
LineStyle lineStyle(const QString& text) {
    static const QLatin1String kRed[] = {QLatin1String("Error: "), QLatin1String("QTKit.framework"),
                                         QLatin1String("QuickTime.framework"),
                                         QLatin1String("/usr/local/lib/HXRuntime Carbon Mach-O.dylib"),
                                         QLatin1String("/usr/lib/libpcre.0.dylib")};
    // This must come before the tests on the first character, as the names are looked for anywhere
    // in the line: "@rpath/QTKit.framework/QTKit" becomes dark red here and would otherwise be
    // dark blue.
    for (const QLatin1String& s : kRed)
        if (text.contains(s, Qt::CaseInsensitive))
            return LineStyle::DarkRed;
    if (text.startsWith(QLatin1String("Note: "), Qt::CaseInsensitive))
        return LineStyle::Disabled;
    if (text.startsWith(QLatin1Char('@')))
        return LineStyle::DarkBlue;
    if (text.startsWith(QLatin1Char('/')))
        return LineStyle::Path;
    return LineStyle::Normal;
}

// An unknown severity gives an invalid colour, which the delegate replaces with the palette's text
// colour.
QColor severityColour(int severity) {
    switch (severity) {
    case 0: return QColor(0xFF, 0x00, 0x00);
    case 1: return QColor(0x00, 0x00, 0xFF);
    case 2: return QColor(0xB3, 0xB3, 0xB3);
    default: return {};
    }
}

// Turns the tree round, from executables with their libraries to libraries with their users.
// Groups stand in the order their library is first met and carry that first spelling. The root
// counts as a user too, although the outline gives it no row. A node that lists a library twice is
// entered twice.
std::vector<std::pair<QString, QStringList>> libraryUsage(const asrExecutable& root) {
    std::vector<std::pair<QString, QStringList>> groups;
    QHash<QString, size_t> at; // lower-case name to its group
    // A walk with an explicit stack: a tree thousands of levels deep must not
    // exhaust the thread's stack. Children are visited in order.
    std::vector<const asrExecutable*> stack{&root};
    while (!stack.empty()) {
        const asrExecutable* node = stack.back();
        stack.pop_back();
        QString user = node->relativePath;
        // Shortens the path for display, at the first match alone: "My.app/Contents/MacOS/My"
        // becomes "My.app/MacOS/My". The 10 is the length of "/Contents/".
        const qsizetype contents = user.indexOf(QLatin1String("/Contents/"));
        if (contents >= 0)
            user.replace(contents, 10, QStringLiteral("/"));
        for (const QString& line : node->information) {
            if (!line.startsWith(QLatin1Char('/')) && !line.startsWith(QLatin1Char('@')))
                continue;
            const QString key = line.toLower();
            // The hash holds positions, not pointers, because the vector may move its groups as it
            // grows.
            auto it = at.find(key);
            if (it == at.end()) {
                it = at.insert(key, groups.size());
                groups.emplace_back(line, QStringList());
            }
            groups[*it].second << user;
        }
        // Pushed last to first, so that the first child is popped next. With children A and B, A
        // and everything below it come before B.
        for (auto child = node->item.rbegin(); child != node->item.rend(); ++child)
            stack.push_back(&*child);
    }
    return groups;
}

// The rows of the list. A node's rows below it are made on its first
// expansion (fetchMore), never before.
class ReportModel : public QAbstractItemModel {
public:
    // Each row is owned by its parent through a unique_ptr, so its address stays the same while
    // the vector of siblings grows. Model indexes rely on this, as they carry that address.
    struct Row {
        asrViewer::RowKind kind = asrViewer::NodeRow;
        QString text;
        const asrExecutable* node = nullptr; // node rows
        int groupIndex = -1;                 // group rows
        int depth = 0;
        Row* parent = nullptr;
        int indexInParent = 0;
        bool populated = false;
        std::vector<std::unique_ptr<Row>> children;
    };

    using QAbstractItemModel::QAbstractItemModel;

    // Replaces all rows between the begin and end calls, which tell the view to drop its indexes,
    // expansion and selection. Only the top level is made here; a null root leaves the list empty.
    void reset(const asrExecutable* root, int type) {
        beginResetModel();
        m_top.children.clear();
        m_groups.clear();
        m_type = type;
        if (root) {
            if (type == asrViewer::executableOutline) {
                for (const asrExecutable& child : root->item)
                    insertExecutable(m_top, &child, 0);
            } else {
                // Kept as a member because group rows store only a position in it, and fetchMore
                // reads the users from there later.
                m_groups = libraryUsage(*root);
                for (size_t g = 0; g < m_groups.size(); ++g) {
                    auto row = makeRow(m_top, asrViewer::GroupRow, m_groups[g].first, 0);
                    row->groupIndex = int(g);
                }
            }
        }
        m_top.populated = true;
        endResetModel();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        const Row* p = rowOf(parent);
        if (column != 0 || row < 0 || row >= int(p->children.size()))
            return {};
        return createIndex(row, 0, p->children[size_t(row)].get());
    }
    // A top row answers with an invalid index: m_top stands for the invisible root and is never
    // handed out.
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid())
            return {};
        const Row* r = static_cast<const Row*>(child.internalPointer());
        if (!r->parent || r->parent == &m_top)
            return {};
        return createIndex(r->parent->indexInParent, 0, r->parent);
    }
    int rowCount(const QModelIndex& parent) const override { return int(rowOf(parent)->children.size()); }
    int columnCount(const QModelIndex&) const override { return 1; }
    // Has to look at the source data, since rowCount is 0 for a folder that was never opened.
    // Without this the view would draw no expander, and the folder could not be opened.
    bool hasChildren(const QModelIndex& parent) const override {
        const Row* r = rowOf(parent);
        return r == &m_top ? !r->children.empty() : isFolder(*r);
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        const Row* r = rowOf(parent);
        return r != &m_top && !r->populated && isFolder(*r);
    }
    // Makes the rows of a folder once; the flag is set before any signal goes out, so a nested
    // call returns at once.
    void fetchMore(const QModelIndex& parent) override {
        Row* r = const_cast<Row*>(rowOf(parent));
        if (r->populated)
            return;
        r->populated = true;
        int count = 0;
        if (r->kind == asrViewer::NodeRow)
            count = int(r->node->information.size() + r->node->item.size());
        else if (r->kind == asrViewer::GroupRow)
            count = int(m_groups[size_t(r->groupIndex)].second.size());
        if (count == 0)
            return;
        // The range is announced before the rows exist, so the count must match the rows made
        // below. Three information lines and two executables give rows 0 to 4, with the
        // executables at 3 and 4.
        beginInsertRows(parent, 0, count - 1);
        const int d = r->depth + 1;
        if (r->kind == asrViewer::NodeRow) {
            for (const QString& line : r->node->information)
                makeRow(*r, asrViewer::InformationRow, line, d);
            for (const asrExecutable& child : r->node->item)
                insertExecutable(*r, &child, d);
        } else {
            for (const QString& user : m_groups[size_t(r->groupIndex)].second)
                makeRow(*r, asrViewer::UserRow, user, 1);
        }
        endInsertRows();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        const Row* r = static_cast<const Row*>(index.internalPointer());
        switch (role) {
        case Qt::DisplayRole: return r->text;
        // The pointer travels as an integer, and nodeOf turns it back. Rows without a node give an
        // invalid value.
        case asrViewer::NodeRole: return r->node ? QVariant::fromValue(quintptr(r->node)) : QVariant();
        case asrViewer::DepthRole: return r->depth;
        case asrViewer::KindRole: return int(r->kind);
        default: return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    // A group needs no check for emptiness, since libraryUsage adds a user as soon as it makes a
    // group.
    static bool isFolder(const Row& r) {
        if (r.kind == asrViewer::NodeRow)
            return !r.node->information.isEmpty() || !r.node->item.empty();
        return r.kind == asrViewer::GroupRow;
    }
    const Row* rowOf(const QModelIndex& index) const {
        return index.isValid() ? static_cast<const Row*>(index.internalPointer()) : &m_top;
    }
    // Only appends, which keeps indexInParent right for the rows already there. Callers must be
    // inside a model reset or an announced insertion.
    Row* makeRow(Row& parent, asrViewer::RowKind kind, const QString& text, int depth) {
        auto row = std::make_unique<Row>();
        row->kind = kind;
        row->text = text;
        row->depth = depth;
        row->parent = &parent;
        row->indexInParent = int(parent.children.size());
        // Leaf kinds count as populated from the start, so nothing is ever fetched for them.
        row->populated = kind != asrViewer::NodeRow && kind != asrViewer::GroupRow;
        parent.children.push_back(std::move(row));
        return parent.children.back().get();
    }
    void insertExecutable(Row& parent, const asrExecutable* node, int depth) {
        Row* row = makeRow(parent, asrViewer::NodeRow, node->displayPath, depth);
        row->node = node;
    }

    Row m_top;
    int m_type = asrViewer::executableOutline;
    std::vector<std::pair<QString, QStringList>> m_groups;
};

// Paints the cells: a separator above every node row but the first, the
// finding's pill, colours by line and paths with their folders dimmed.
class ReportDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Room for a finding's pill, which is four points taller than its text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Applies to rows without a finding as well, because the view uses uniform row heights. A
        // small font 13 high gives a pill of 17 and a row of at least 19.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        QFont small(option.font);
        small.setPointSizeF(option.font.pointSizeF() * 10.0 / 11.0);
        size.setHeight(std::max(size.height(), QFontMetrics(small).height() + 6));
        return size;
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        // Saved before the option's text is cleared for the style, as the text is drawn by hand
        // further down.
        const QString text = opt.text;
        const bool selected = opt.state.testFlag(QStyle::State_Selected);
        const asrExecutable* node = asrViewer::nodeOf(index);
        const QPalette& pal = opt.palette;
        // Background and selection as the style draws them, without the text.
        opt.text.clear();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
        const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w).adjusted(2, 0, -2, 0);
        p->save();
        p->setFont(opt.font);
        const QFontMetrics fm(opt.font);
        // Centres the text vertically. With height 20, ascent 11 and descent 3 the baseline lies
        // 14 below the top, leaving 3 free above and below.
        const int baseline = r.top() + (r.height() + fm.ascent() - fm.descent()) / 2;
        int right = r.right();
        if (node) {
            if (index.row() != 0 || index.parent().isValid()) {
                p->setPen(pal.color(QPalette::Dark));
                p->drawLine(opt.rect.left(), opt.rect.top(), opt.rect.right(), opt.rect.top());
            }
            if (const auto finding = node->errorMessage()) {
                const QColor colour = severityColour(finding->second);
                // 10 points beside the list's 11 on the Mac: in proportion here.
                QFont small(opt.font);
                small.setPointSizeF(opt.font.pointSizeF() * 10.0 / 11.0);
                const QFontMetrics sm(small);
                // The four spaces are the side margins: the text is drawn after two of them, and
                // two remain on the right.
                const int width = sm.horizontalAdvance(finding->first + QStringLiteral("    "));
                const int height = sm.height() + 4;
                const QRect pill(opt.rect.right() - width - 5, baseline - sm.ascent() - 2, width, height);
                p->setRenderHint(QPainter::Antialiasing);
                QPainterPath path;
                path.addRoundedRect(pill, height / 2.0, height / 2.0);
                p->fillPath(path, colour.isValid() ? colour : pal.color(QPalette::Text));
                p->setFont(small);
                p->setPen(Qt::white);
                p->drawText(QPoint(pill.left(), baseline), QStringLiteral("  ") + finding->first);
                p->setFont(opt.font);
                // The row's own text has to end 4 pixels before the pill.
                right = pill.left() - 4;
            }
        }
        const QRect textRect(r.left(), r.top(), std::max(0, right - r.left()), r.height());
        // Set only after the pill is painted, since the pill lies outside this rectangle and would
        // be cut off. The restore at the end lifts the clip.
        p->setClipRect(textRect);
        const QColor normal = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
        const QColor dimmed = selected ? normal : pal.color(QPalette::Disabled, QPalette::Text);
        // Node rows bypass lineStyle, so an executable whose path contains one of the red names
        // isn't painted as a problem.
        const LineStyle style2 = node ? (text.startsWith(QLatin1Char('/')) ? LineStyle::Path : LineStyle::Normal)
                                      : lineStyle(text);
        auto plain = [&](const QColor& c) {
            p->setPen(c);
            p->drawText(QPoint(r.left(), baseline), text);
        };
        // Selected lines take the highlight's text colour, as the fixed dark colours are not
        // matched to that background. Selected nodes may go through the switch, because dimmed
        // equals normal for them.
        if (selected && !node) {
            plain(normal);
        } else {
            switch (style2) {
            case LineStyle::DarkRed: plain(QColor(0x80, 0x00, 0x00)); break;
            case LineStyle::Disabled: plain(dimmed); break;
            case LineStyle::DarkBlue: plain(QColor(0x00, 0x40, 0x80)); break;
            case LineStyle::Path: {
                // Splits after the last slash: "/usr/lib/libz.dylib" gives a dimmed "/usr/lib/"
                // and "libz.dylib" in the normal colour. This style is chosen only for text
                // starting with a slash, so one is always found.
                const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
                const QString prefix = text.left(slash + 1);
                p->setPen(dimmed);
                p->drawText(QPoint(r.left(), baseline), prefix);
                p->setPen(normal);
                p->drawText(QPoint(r.left() + fm.horizontalAdvance(prefix), baseline), text.mid(slash + 1));
                break;
            }
            case LineStyle::Normal: plain(normal); break;
            }
        }
        p->restore();
    }
};

} // namespace report

asrViewer::asrViewer(QWidget* parent) : QTreeView(parent), m_model(new report::ReportModel(this)) {
    setObjectName(QStringLiteral("containedExecutables"));
    setModel(m_model);
    setItemDelegate(new report::ReportDelegate(this));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click is taken by mouseDoubleClickEvent, which shows the file in the Finder.
    setExpandsOnDoubleClick(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The rows below a folder are made when it opens, also before the view
    // has laid itself out.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (model()->canFetchMore(index))
            model()->fetchMore(index);
    });
    QFont small = font();
    // Two points smaller than the inherited font but never below 8: 13 becomes 11, and 9 becomes
    // 8.
    small.setPointSizeF(std::max(8.0, small.pointSizeF() - 2));
    setFont(small);
}

asrViewer::~asrViewer() = default;

// Every new report opens as the outline, whichever form was on show. Null empties the list.
void asrViewer::setExecutableReport(std::shared_ptr<const asrExecutable> root) {
    mexecutableReport = std::move(root);
    displayReport(executableOutline);
}

// Can be called again to switch the form, because the tree is kept.
void asrViewer::displayReport(int type) {
    m_currentReportType = type;
    m_model->reset(mexecutableReport.get(), type);
}

// Null for an invalid index and for information, group and user rows.
const asrExecutable* asrViewer::nodeOf(const QModelIndex& index) {
    const QVariant v = index.data(NodeRole);
    return v.isValid() ? reinterpret_cast<const asrExecutable*>(v.value<quintptr>()) : nullptr;
}

const asrExecutable* asrViewer::selectedExecutable() const {
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? nullptr : nodeOf(rows.first());
}

void asrViewer::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    if (const asrExecutable* node = selectedExecutable())
        if (node->file)
            Halyard2015::showInFinder(node->file);
}
