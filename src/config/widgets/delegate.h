// Item delegate of the two address-range tables: the cell editor takes only
// addresses 1 to 65534 and a cell opened for editing counts as a change.
#pragma once

#include <QItemDelegate>

class Delegate : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;

    // A frameless line edit with an integer validator for 1 to 65534. Emits
    // editing_started before returning.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Writes the cell only when the editor holds an acceptable number, and then as
    // plain decimal digits (a group separator the validator allows would otherwise
    // reach the range text, where a comma separates ranges).
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

Q_SIGNALS:
    // A cell was opened for editing; the configuration status shows "Modified".
    void editing_started() const;
};
