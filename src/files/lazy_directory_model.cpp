/*
 * Keeps the device's directory tree for Qt's item views, filled one listing entry at a time. Each
 * node owns its children, and an index carries a pointer to its node, so an index is good only
 * while that node lives. Lookup, insertion and row numbers all rest on one order, that of
 * key_less. The tree takes entries only after reset_to_root has made the "/" row. Changes to rows
 * stand between Qt's begin and end calls, with the row numbers worked out beforehand.
 */
#include "files/lazy_directory_model.h"

#include <algorithm>

// The child rows of a row, in blocks, so that a row goes in or out by moving
// at most a block's worth of entries. Below a listed row the children stay
// ordered (directories, then files, each by name), so a child is found and
// placed by binary search: a directory of n entries fills in about n sqrt(n)
// pointer moves and n log n name comparisons.
class LazyDirectoryItemModel::Kids {
public:
    static constexpr size_t BLOCK = 256;

    int size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The row must lie in 0 to size() - 1; it is not checked here.
    Node *at(int row) const
    {
        const size_t b = block_of(row);
        return blocks_[b][static_cast<size_t>(row - starts_[b])].get();
    }
    // The first row whose node is not before the key (before(node) says it is).
    template <class Before> int first_not_before(Before before) const
    {
        // Finds the block first, by comparing each probed block's last node, then searches inside
        // it. The rows must be ordered so that before() holds for a leading run and for none after
        // it. back() is valid because no block is left empty.
        size_t lo = 0, hi = blocks_.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (before(blocks_[mid].back().get()))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == blocks_.size())
            return count_;
        const auto &bl = blocks_[lo];
        auto it = std::partition_point(bl.begin(), bl.end(), [&](const std::unique_ptr<Node> &n) { return before(n.get()); });
        return starts_[lo] + static_cast<int>(it - bl.begin());
    }
    void insert(int row, std::unique_ptr<Node> n)
    {
        if (blocks_.empty()) {
            blocks_.emplace_back();
            starts_.push_back(0);
        }
        // A row at a block's boundary goes to the front of the later block; a row equal to count_
        // is appended to the last one.
        const size_t b = row == count_ ? blocks_.size() - 1 : block_of(row);
        auto &bl = blocks_[b];
        bl.insert(bl.begin() + (row - starts_[b]), std::move(n));
        ++count_;
        for (size_t i = b + 1; i < starts_.size(); ++i)
            ++starts_[i];
        // A block that reaches 512 is cut into two of 256: one starting at row 300 leaves blocks
        // starting at 300 and 556. The resize drops the emptied pointers left by the move.
        // Inserting the tail may move the blocks in memory, so bl must not be used after it.
        if (bl.size() >= 2 * BLOCK) {
            std::vector<std::unique_ptr<Node>> tail(std::make_move_iterator(bl.begin() + BLOCK),
                                                    std::make_move_iterator(bl.end()));
            bl.resize(BLOCK);
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(tail));
            starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(b) + 1, starts_[b] + static_cast<int>(BLOCK));
        }
    }
    void erase(int row)
    {
        const size_t b = block_of(row);
        auto &bl = blocks_[b];
        bl.erase(bl.begin() + (row - starts_[b]));
        --count_;
        for (size_t i = b + 1; i < starts_.size(); ++i)
            --starts_[i];
        // An empty block would break back() in first_not_before and give two blocks the same
        // starting row.
        if (bl.empty()) {
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
            starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(b));
        }
    }
    void clear()
    {
        blocks_.clear();
        starts_.clear();
        count_ = 0;
    }

private:
    size_t block_of(int row) const
    {
        // With starts 0, 256 and 512, row 300 stops at 512, and one step back gives block 1. There
        // must be at least one block, and the first start is 0, so a valid row does not step back
        // past the beginning.
        auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
        return static_cast<size_t>(it - starts_.begin()) - 1;
    }

    std::vector<std::vector<std::unique_ptr<Node>>> blocks_;
    std::vector<int> starts_; // row of each block's first child
    int count_ = 0;
};

// A node stays at its address when its block is split or shifted, which keeps the pointers in
// indexes and in parent valid. name and marked (set for directories) form the sort key, so
// changing either on a placed node would hide it from the binary search.
struct LazyDirectoryItemModel::Node {
    QString name, date, size;
    bool marked = false;
    Node *parent = nullptr;
    Kids kids;
};

namespace {

// Directories before files, then by the names' character codes.
bool key_less(bool a_file, const QString &a, bool b_file, const QString &b)
{
    if (a_file != b_file)
        return !a_file;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace

LazyDirectoryItemModel::LazyDirectoryItemModel(QObject *parent) : QAbstractItemModel(parent), top_(std::make_unique<Node>())
{
    // A nameless row stands in until the first reset. It is not named "/", so root_node finds
    // nothing and add_entry does nothing before then.
    auto blank = std::make_unique<Node>();
    blank->parent = top_.get();
    top_->kids.insert(0, std::move(blank));
}

LazyDirectoryItemModel::~LazyDirectoryItemModel() = default;

LazyDirectoryItemModel::Node *LazyDirectoryItemModel::node_of(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node *>(index.internalPointer());
}

int LazyDirectoryItemModel::row_of(const Node *n) const
{
    const Node *p = n->parent;
    // The top level is scanned row by row and does not depend on the sort order; it holds a single
    // row.
    if (p == top_.get()) {
        for (int i = 0; i < p->kids.size(); ++i)
            if (p->kids.at(i) == n)
                return i;
        return -1;
    }
    const int row = p->kids.first_not_before(
        [n](const Node *x) { return key_less(!x->marked, x->name, !n->marked, n->name); });
    // The search finds a position by key, so the pointer is compared as well: a node that is not
    // there gives -1 and not its neighbour's row.
    return row < p->kids.size() && p->kids.at(row) == n ? row : -1;
}

QModelIndex LazyDirectoryItemModel::index_of(const Node *n, int column) const
{
    // The top node is not shown. Qt takes an invalid index as the parent of the outermost rows.
    if (!n || n == top_.get())
        return {};
    const int row = row_of(n);
    return row < 0 ? QModelIndex() : createIndex(row, column, const_cast<Node *>(n));
}

QModelIndex LazyDirectoryItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= 3 || row < 0)
        return {};
    const Node *p = parent.isValid() ? node_of(parent) : top_.get();
    // Only column 0 has children, in line with rowCount.
    if (!p || (parent.isValid() && parent.column() != 0) || row >= p->kids.size())
        return {};
    return createIndex(row, column, p->kids.at(row));
}

QModelIndex LazyDirectoryItemModel::parent(const QModelIndex &child) const
{
    const Node *n = node_of(child);
    return n ? index_of(n->parent) : QModelIndex();
}

int LazyDirectoryItemModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return top_->kids.size();
    if (parent.column() != 0)
        return 0;
    const Node *p = node_of(parent);
    return p ? p->kids.size() : 0;
}

int LazyDirectoryItemModel::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant LazyDirectoryItemModel::data(const QModelIndex &index, int role) const
{
    const Node *n = node_of(index);
    if (!n)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case 0:
            return n->name;
        case 1:
            return n->date;
        default:
            return n->size;
        }
    }
    if (role == ExpandableRole && index.column() == 0 && n->marked)
        return true;
    return {};
}

QVariant LazyDirectoryItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Name");
    case 1:
        return QStringLiteral("Date");
    case 2:
        return QStringLiteral("Size");
    default:
        return {};
    }
}

bool LazyDirectoryItemModel::hasChildren(const QModelIndex &parent) const
{
    // A directory counts as having children before its listing has come, so a view can offer to
    // expand it while rowCount is still 0.
    if (data(parent, ExpandableRole).toBool())
        return true;
    return rowCount(parent) > 0;
}

void LazyDirectoryItemModel::reset_to_root()
{
    beginResetModel();
    // Frees every node, so indexes and node pointers taken before the reset must not be used after
    // it.
    top_->kids.clear();
    auto root = std::make_unique<Node>();
    root->name = QStringLiteral("/");
    root->marked = true;
    root->parent = top_.get();
    top_->kids.insert(0, std::move(root));
    endResetModel();
}

bool LazyDirectoryItemModel::marked(const QModelIndex &index) const
{
    return data(index, ExpandableRole).toBool();
}

QString LazyDirectoryItemModel::path_of(const Node *n) const
{
    QStringList names;
    for (; n && n != top_.get(); n = n->parent)
        names.prepend(n->name);
    // The root's own name is "/", so joining "/", "logs" and "a.txt" gives "//logs/a.txt", and the
    // replacement makes it "/logs/a.txt". A null node gives an empty text.
    return names.join(u'/').replace(QStringLiteral("//"), QStringLiteral("/"));
}

QString LazyDirectoryItemModel::path_of(const QModelIndex &index) const
{
    return path_of(node_of(index));
}

QString LazyDirectoryItemModel::filename_from_index(const QModelIndex &index) const
{
    const Node *n = node_of(index);
    if (!n || n->marked)
        return {};
    return path_of(n);
}

LazyDirectoryItemModel::Node *LazyDirectoryItemModel::root_node() const
{
    for (int i = 0; i < top_->kids.size(); ++i)
        if (top_->kids.at(i)->name == QLatin1String("/"))
            return top_->kids.at(i);
    return nullptr;
}

QModelIndex LazyDirectoryItemModel::root_index() const
{
    return index_of(root_node());
}

void LazyDirectoryItemModel::remove_children(const QModelIndex &index)
{
    Node *n = node_of(index);
    // With no children the range would run from 0 to -1, so nothing is announced. The row itself
    // stays in either case.
    if (!n || n->kids.empty())
        return;
    beginRemoveRows(index_of(n), 0, n->kids.size() - 1);
    n->kids.clear();
    endRemoveRows();
}

LazyDirectoryItemModel::Node *LazyDirectoryItemModel::child_named(Node *p, const QString &name) const
{
    // The kind is part of the sort key, so a name is looked up twice, as a directory and then as a
    // file. If both exist, the directory is returned.
    for (bool file : {false, true}) {
        const int row = p->kids.first_not_before(
            [&](const Node *x) { return key_less(!x->marked, x->name, file, name); });
        if (row < p->kids.size()) {
            Node *n = p->kids.at(row);
            if (n->marked == !file && n->name == name)
                return n;
        }
    }
    return nullptr;
}

void LazyDirectoryItemModel::remove_file(const QString &path)
{
    QStringList parts = path.split(u'/');
    if (parts.isEmpty() || top_->kids.empty())
        return;
    // A path such as "/logs/a.txt" splits into "", "logs" and "a.txt"; the empty first piece
    // stands for the root, where the walk starts.
    parts.removeFirst();
    Node *cur = top_->kids.at(0);
    for (const QString &part : parts) {
        Node *found = child_named(cur, part);
        if (!found)
            return;
        // Only a file is removed, and only when its whole path matches. "logs/a.txt" without its
        // leading slash loses "logs" above and may find "/a.txt", which this comparison leaves
        // alone.
        if (!found->marked && path_of(found) == path) {
            // The row is worked out while the node is still in place; the erase then destroys it,
            // so found must not be used afterwards.
            const int row = row_of(found);
            beginRemoveRows(index_of(cur), row, row);
            cur->kids.erase(row);
            endRemoveRows();
            return;
        }
        cur = found;
    }
}

void LazyDirectoryItemModel::add_entry(const QString &full_path, bool is_dir, const QString &date, const QString &size)
{
    Node *cur = root_node();
    if (!cur)
        return;
    const QStringList parts = full_path.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (Node *found = child_named(cur, part)) {
            // A folder listed since as a file holds nothing: an entry of the
            // listing queued while it was a folder gets no row under the file.
            if (!found->marked && i + 1 < parts.size())
                return;
            if (!found->marked) {
                found->date = date;
                found->size = size;
                const QModelIndex row = index_of(found, 1);
                // Only the date and size columns are announced, since the name is what the row was
                // found by. A directory already present is left as it is, with its children.
                Q_EMIT dataChanged(row, row.siblingAtColumn(2), {Qt::DisplayRole});
            }
            cur = found;
            continue;
        }
        // A row missing above the entry (the tree was reset meanwhile) is one
        // of its folders, whatever the entry itself is.
        const bool dir = is_dir || i + 1 < parts.size();
        auto node = std::make_unique<Node>();
        node->name = part;
        node->marked = dir;
        node->parent = cur;
        if (!dir) {
            node->date = date;
            node->size = size;
        }
        // The same key that child_named searched with gives the place, which keeps the children
        // ordered for later searches.
        const int row = cur->kids.first_not_before(
            [&](const Node *x) { return key_less(!x->marked, x->name, !dir, part); });
        // The plain pointer is taken before the move empties node; the walk goes on from it into
        // the new row.
        Node *made = node.get();
        beginInsertRows(index_of(cur), row, row);
        cur->kids.insert(row, std::move(node));
        endInsertRows();
        cur = made;
    }
}
