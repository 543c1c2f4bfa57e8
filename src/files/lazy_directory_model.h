// The device's file system as a lazily filled tree: a root row "/", below each
// listed directory its directories then its files, each group in ascending
// order of the names' character codes. Columns Name, Date, Size.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class LazyDirectoryItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Marks the name items that can be expanded: the root and the directories.
    static constexpr int ExpandableRole = Qt::UserRole + 500;

    // One empty, unmarked row until the first reset.
    explicit LazyDirectoryItemModel(QObject *parent = nullptr);
    ~LazyDirectoryItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Marked items show an expand indicator before they are listed and when empty.
    bool hasChildren(const QModelIndex &parent = {}) const override;

    // Only the root row, marked, named "/".
    void reset_to_root();
    // Whether the item at index itself (its column, not its row's name item) is marked.
    bool marked(const QModelIndex &index) const;
    // Device path of the index's row: names from the root down joined with "/",
    // "//" made "/"; the root gives "/".
    QString path_of(const QModelIndex &index) const;
    // Device path of a file row; empty for the root, directories and no row.
    QString filename_from_index(const QModelIndex &index) const;
    QModelIndex root_index() const;
    // Drops the child rows of the index's row.
    void remove_children(const QModelIndex &index);
    // Removes the file row at device path; directories and missing rows stay.
    void remove_file(const QString &path);
    // Walks down from the root along full_path's parts: a row found by name is
    // kept (a file row takes this date and size), a missing one is made in its
    // ordered place: from this entry for its last part, as a directory above it.
    void add_entry(const QString &full_path, bool is_dir, const QString &date, const QString &size);

private:
    class Kids;
    struct Node;
    Node *root_node() const;
    Node *node_of(const QModelIndex &index) const;
    int row_of(const Node *n) const;
    QModelIndex index_of(const Node *n, int column = 0) const;
    Node *child_named(Node *parent, const QString &name) const;
    QString path_of(const Node *n) const;

    std::unique_ptr<Node> top_; // invisible holder of the top-level rows
};
