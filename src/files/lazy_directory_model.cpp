#include "files/lazy_directory_model.h"

#include <algorithm>

// A row. Below a listed row the children stay ordered (directories, then files,
// each by name), so a child is found and placed by binary search and a
// directory of many entries fills in n log n.
struct LazyDirectoryItemModel::Node {
    QString name, date, size;
    bool marked = false;
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> kids;
    int ndirs = 0; // the first ndirs kids are the marked ones

    using It = std::vector<std::unique_ptr<Node>>::const_iterator;
    It dirs_begin() const { return kids.begin(); }
    It dirs_end() const { return kids.begin() + ndirs; }
    It files_end() const { return kids.end(); }
};

static bool name_less(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

LazyDirectoryItemModel::LazyDirectoryItemModel(QObject *parent) : QAbstractItemModel(parent), top_(std::make_unique<Node>())
{
    auto blank = std::make_unique<Node>();
    blank->parent = top_.get();
    top_->kids.push_back(std::move(blank));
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
    if (p == top_.get()) {
        for (size_t i = 0; i < p->kids.size(); ++i)
            if (p->kids[i].get() == n)
                return static_cast<int>(i);
        return -1;
    }
    auto first = n->marked ? p->dirs_begin() : p->dirs_end();
    auto last = n->marked ? p->dirs_end() : p->files_end();
    auto it = std::lower_bound(first, last, n->name,
                               [](const std::unique_ptr<Node> &a, const QString &b) { return name_less(a->name, b); });
    return it != last && it->get() == n ? static_cast<int>(it - p->kids.begin()) : -1;
}

QModelIndex LazyDirectoryItemModel::index_of(const Node *n, int column) const
{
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
    if (!p || (parent.isValid() && parent.column() != 0) || row >= static_cast<int>(p->kids.size()))
        return {};
    return createIndex(row, column, p->kids[static_cast<size_t>(row)].get());
}

QModelIndex LazyDirectoryItemModel::parent(const QModelIndex &child) const
{
    const Node *n = node_of(child);
    return n ? index_of(n->parent) : QModelIndex();
}

int LazyDirectoryItemModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return static_cast<int>(top_->kids.size());
    if (parent.column() != 0)
        return 0;
    const Node *p = node_of(parent);
    return p ? static_cast<int>(p->kids.size()) : 0;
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
    if (data(parent, ExpandableRole).toBool())
        return true;
    return rowCount(parent) > 0;
}

void LazyDirectoryItemModel::reset_to_root()
{
    beginResetModel();
    top_->kids.clear();
    auto root = std::make_unique<Node>();
    root->name = QStringLiteral("/");
    root->marked = true;
    root->parent = top_.get();
    top_->kids.push_back(std::move(root));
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

QModelIndex LazyDirectoryItemModel::root_index() const
{
    for (const auto &k : top_->kids)
        if (k->name == QLatin1String("/"))
            return index_of(k.get());
    return {};
}

void LazyDirectoryItemModel::remove_children(const QModelIndex &index)
{
    Node *n = node_of(index);
    if (!n || n->kids.empty())
        return;
    const QModelIndex name_index = index_of(n);
    beginRemoveRows(name_index, 0, static_cast<int>(n->kids.size()) - 1);
    n->kids.clear();
    n->ndirs = 0;
    endRemoveRows();
}

LazyDirectoryItemModel::Node *LazyDirectoryItemModel::child_named(Node *p, const QString &name) const
{
    if (p == top_.get()) {
        for (const auto &k : p->kids)
            if (k->name == name)
                return k.get();
        return nullptr;
    }
    auto find_in = [&](Node::It first, Node::It last) -> Node * {
        auto it = std::lower_bound(first, last, name,
                                   [](const std::unique_ptr<Node> &a, const QString &b) { return name_less(a->name, b); });
        return it != last && (*it)->name == name ? it->get() : nullptr;
    };
    if (Node *d = find_in(p->dirs_begin(), p->dirs_end()))
        return d;
    return find_in(p->dirs_end(), p->files_end());
}

void LazyDirectoryItemModel::remove_file(const QString &path)
{
    QStringList parts = path.split(u'/');
    if (parts.isEmpty())
        return;
    parts.removeFirst();
    if (top_->kids.empty())
        return;
    Node *cur = top_->kids.front().get();
    for (const QString &part : parts) {
        Node *found = child_named(cur, part);
        if (!found)
            return;
        if (!found->marked && path_of(found) == path) {
            const int row = row_of(found);
            beginRemoveRows(index_of(cur), row, row);
            cur->kids.erase(cur->kids.begin() + row);
            endRemoveRows();
            return;
        }
        cur = found;
    }
}

void LazyDirectoryItemModel::add_entry(const QString &full_path, bool is_dir, const QString &date, const QString &size)
{
    Node *cur = nullptr;
    for (const auto &k : top_->kids)
        if (k->name == QLatin1String("/")) {
            cur = k.get();
            break;
        }
    if (!cur)
        return;
    for (const QString &part : full_path.split(u'/', Qt::SkipEmptyParts)) {
        if (Node *found = child_named(cur, part)) {
            if (!found->marked) {
                found->date = date;
                found->size = size;
                const QModelIndex row = index_of(found, 1);
                Q_EMIT dataChanged(row, row.siblingAtColumn(2), {Qt::DisplayRole});
            }
            cur = found;
            continue;
        }
        auto node = std::make_unique<Node>();
        node->name = part;
        node->marked = is_dir;
        node->parent = cur;
        if (!is_dir) {
            node->date = date;
            node->size = size;
        }
        auto first = is_dir ? cur->dirs_begin() : cur->dirs_end();
        auto last = is_dir ? cur->dirs_end() : cur->files_end();
        auto at = std::upper_bound(first, last, part,
                                   [](const QString &a, const std::unique_ptr<Node> &b) { return name_less(a, b->name); });
        const int row = static_cast<int>(at - cur->kids.begin());
        beginInsertRows(index_of(cur), row, row);
        Node *made = node.get();
        cur->kids.insert(cur->kids.begin() + row, std::move(node));
        if (is_dir)
            ++cur->ndirs;
        endInsertRows();
        cur = made;
    }
}
