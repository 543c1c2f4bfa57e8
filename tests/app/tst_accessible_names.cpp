// Names for assistive technology: every input of the window and of its dialogs,
// as a screen reader gets it from Qt's accessibility, has a name; a field with a
// caption beside it is named by that caption (not by its group box), and no two
// inputs in one box share a name.
#include <algorithm>

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include "config/widgets/addr_list_dialog.h"
#include "keys/widgets/emid_dialog.h"
#include "keys/widgets/key_dialog.h"
#include "link/tlv.h"
#include "tools/tools_window.h"
#include "tools/widgets/device_info_dialog.h"
#include "tools/widgets/firmware_dialog.h"
#include "tools/widgets/provision_dialog.h"

namespace {
bool has_letter(const QString &s)
{
    return std::any_of(s.cbegin(), s.cend(), [](QChar c) { return c.isLetter(); });
}

// Parts of Qt's compound widgets (a spin box's line edit, a view's corner button,
// a combo box's list, a tab bar's arrows) are named through their owner.
bool part_of_compound(QWidget *w, QWidget *top)
{
    for (QWidget *p = w->parentWidget(); p && p != top; p = p->parentWidget()) {
        if (qobject_cast<QAbstractSpinBox *>(p) || qobject_cast<QComboBox *>(p) || qobject_cast<QAbstractItemView *>(p)
            || qobject_cast<QTabBar *>(p))
            return true;
    }
    return false;
}

bool is_input(QWidget *w)
{
    if (qobject_cast<QScrollBar *>(w) || qobject_cast<QHeaderView *>(w)
        || w->objectName().startsWith(QLatin1String("qt_")))
        return false;
    return qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)
           || qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QAbstractItemView *>(w)
           || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QProgressBar *>(w)
           || qobject_cast<QAbstractSlider *>(w);
}

// The name a screen reader announces. A combo box on this platform gives its
// current item as its name and its caption through the label relation, which is
// read first.
QString spoken_name(QWidget *w)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    if (!a)
        return {};
    if (!qobject_cast<QComboBox *>(w))
        return a->text(QAccessible::Name);
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    for (const auto &rel : a->relations(QAccessible::Label)) {
        if (qobject_cast<QLabel *>(rel.first->object()))
            return rel.first->text(QAccessible::Name);
    }
    return {};
}

// The layout below `l` that holds `thing` (a widget or a layout) as an item.
QLayout *holder(QLayout *l, QObject *thing, int *index)
{
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem *item = l->itemAt(i);
        if (item->widget() == thing || item->layout() == thing) {
            *index = i;
            return l;
        }
        if (item->layout()) {
            if (QLayout *in = holder(item->layout(), thing, index))
                return in;
        }
    }
    return nullptr;
}

// A label showing a caption; one without a letter shows a value (an address, "...").
QLabel *caption(QLayoutItem *item)
{
    auto *l = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
    return l && has_letter(l->text()) ? l : nullptr;
}

// The caption beside a widget in its layout: the label of its form row, the
// label left of (or else above) its grid cell, or the label just before it in a
// row or column. The first widget of a nested layout takes that layout's place.
QLabel *caption_of(QWidget *w)
{
    QLayout *top = w->parentWidget() ? w->parentWidget()->layout() : nullptr;
    QObject *thing = w;
    while (top) {
        int i = -1;
        QLayout *l = holder(top, thing, &i);
        if (!l)
            return nullptr;
        if (auto *f = qobject_cast<QFormLayout *>(l)) {
            int row = -1;
            QFormLayout::ItemRole role{};
            f->getItemPosition(i, &row, &role);
            return role == QFormLayout::FieldRole ? caption(f->itemAt(row, QFormLayout::LabelRole)) : nullptr;
        }
        if (auto *g = qobject_cast<QGridLayout *>(l)) {
            int r = 0, c = 0, rs = 0, cs = 0;
            g->getItemPosition(i, &r, &c, &rs, &cs);
            QLabel *left = c > 0 ? caption(g->itemAtPosition(r, c - 1)) : nullptr;
            return left ? left : r > 0 ? caption(g->itemAtPosition(r - 1, c)) : nullptr;
        }
        if (!qobject_cast<QBoxLayout *>(l))
            return nullptr;
        if (i > 0)
            return caption(l->itemAt(i - 1));
        if (l == top)
            return nullptr;
        thing = l;
    }
    return nullptr;
}

QString describe(QWidget *w)
{
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                   : w->objectName();
    QWidget *p = w->parentWidget();
    return p && w->objectName().isEmpty() ? name + QLatin1String(" in ") + describe(p) : name;
}

// Every input of the window `top` (not of other windows inside it) whose name a
// screen reader could not use.
QStringList unnamed_inputs(QWidget *top)
{
    QStringList faults;
    QHash<QWidget *, QHash<QString, QWidget *>> by_parent;
    int inputs = 0;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (w->window() != top || !is_input(w) || part_of_compound(w, top))
            continue;
        ++inputs;
        const QString name = spoken_name(w).trimmed();
        const QString what = describe(w);
        if (!has_letter(name)) {
            faults << QStringLiteral("%1: no name ('%2')").arg(what, name);
            continue;
        }
        // A button is named for what it does, not by the label before it.
        if (!qobject_cast<QAbstractButton *>(w)) {
            if (QLabel *c = caption_of(w); c && name != c->text())
                faults << QStringLiteral("%1: named '%2', its caption is '%3'").arg(what, name, c->text());
        }
        QWidget *&same = by_parent[w->parentWidget()][name];
        if (same)
            faults << QStringLiteral("%1: named '%2' as is %3").arg(what, name, describe(same));
        else
            same = w;
    }
    if (inputs == 0)
        faults << QStringLiteral("no inputs found in %1").arg(describe(top));
    return faults;
}

// Fails the test with every fault listed.
void verify_none(const QStringList &faults)
{
    for (const QString &f : faults)
        qWarning("%s", qPrintable(f));
    QVERIFY2(faults.isEmpty(), "inputs without a usable name (listed above)");
}

// Walks the dialog of class D that `open` shows, then lets `also` use it; the
// dialog is closed after.
template <class D>
QStringList walk_dialog(const std::function<void()> &open, const std::function<void(D *)> &also = {})
{
    QStringList faults{QStringLiteral("no %1 showed").arg(QLatin1String(D::staticMetaObject.className()))};
    QPointer<QTimer> watch = when_modal<D>([&](D *d) {
        faults = unnamed_inputs(d);
        if (also)
            also(d);
    });
    open();
    if (watch)
        watch->deleteLater();
    return faults;
}
} // namespace

class TstAccessibleNames : public QObject {
    Q_OBJECT
    std::unique_ptr<ToolsWindow> w;

private Q_SLOTS:
    void initTestCase()
    {
        w = std::make_unique<ToolsWindow>();
        QVERIFY(w->connect_device());
        w->ui().window->show();
    }
    void cleanupTestCase() { w.reset(); }

    // Every page of the main window, the configuration fields and the
    // connection area among them.
    void main_window() { verify_none(unnamed_inputs(w->ui().window)); }

    void cn0_bars_by_channel()
    {
        for (int i = 0; i < 12; ++i)
            QCOMPARE(spoken_name(w->ui().prg_cn0[i]), QStringLiteral("Channel %1").arg(i + 1));
    }

    void key_dialogs()
    {
        // Adding a key (the Address field shown), then editing the row it made.
        verify_none(walk_dialog<EncryptionKeyDialog>([&] { w->ui().btn_key_add->click(); },
                                                     [](EncryptionKeyDialog *d) {
                                                         d->cmb_addr->setCurrentIndex(1);
                                                         d->le_addr->setText(QStringLiteral("7"));
                                                         d->key->setText(QStringLiteral("00").repeated(16));
                                                         d->buttons->button(QDialogButtonBox::Ok)->click();
                                                     }));
        QTRY_COMPARE(w->ui().tbl_encryption_keys->rowCount(), 1);
        w->ui().tbl_encryption_keys->setCurrentCell(0, 0);
        verify_none(walk_dialog<EncryptionKeyDialog>([&] { w->ui().btn_key_edit->click(); }));
    }

    void emid_dialog() { verify_none(walk_dialog<EmidDialog>([&] { w->ui().btn_manage_emids->click(); })); }

    void address_list_dialog()
    {
        verify_none(walk_dialog<AddrListDialog>([&] { w->ui().btn_addr_0_edit->click(); }));
    }

    void device_info_dialog()
    {
        verify_none(walk_dialog<DeviceInfoDialog>([&] { w->ui().action_device_info->trigger(); }));
    }

    void provisioning_dialog()
    {
        w->receive(API2_OVERVANE_STATUS, QByteArray(1, char(0xff)));
        QVERIFY(w->ui().btn_ov_provision->isEnabled());
        verify_none(walk_dialog<ProvisioningDialog>([&] { w->ui().btn_ov_provision->click(); }));
    }

    void firmware_progress()
    {
        FirmwareDialog view(w->ui().window, w->prompts);
        view.open_progress(100, [] {});
        view.show_progress_dialog(100);
        QVERIFY(view.firmware_progress());
        verify_none(unnamed_inputs(view.firmware_progress()));
        view.close_progress();
    }
};

QTEST_MAIN(TstAccessibleNames)
#include "tst_accessible_names.moc"
