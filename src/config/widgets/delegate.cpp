/*
 * Builds the editor for a table cell and writes its text back only when the validator accepts it
 * and it parses as an integer; otherwise the cell keeps its old value.
 */
#include "config/widgets/delegate.h"

#include <QIntValidator>
#include <QLineEdit>

#include "config/addr_ranges.h"
#include "config/config_value.h"

QWidget *Delegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setValidator(new QIntValidator(int(CELL_ADDRESS_LIMITS.min), int(CELL_ADDRESS_LIMITS.max), editor));
    editor->setFrame(false);
    Q_EMIT editing_started();
    return editor;
}

void Delegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit) {
        QItemDelegate::setModelData(editor, model, index);
        return;
    }
    if (!edit->hasAcceptableInput())
        return;
    // Parsing with the validator's own locale reads group separators by the same rules that
    // accepted them.
    const auto v = parse_int_text(edit->text(), edit->validator()->locale());
    if (!v)
        return;
    model->setData(index, QString::number(*v), Qt::EditRole);
}
