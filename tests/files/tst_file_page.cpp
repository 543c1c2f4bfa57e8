// The File browser page on its widgets: set-up, the local folder with its site-id
// sub-folder, Delete with its confirmation, Download, View, Download All, Cancel,
// the folder dialog, the progress bars, and handlers that end quietly when the
// link fails under them.
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>

#include "file_fixture.h"
#include "files/widgets/file_browser_page.h"
#include "support/scripted_prompts.h"

namespace {

// On, files cannot be made unnamed (O_TMPFILE), as on FAT or network file
// systems: a download's temporary file then has a name beside its destination.
std::atomic<bool> no_unnamed_files{false};

} // namespace

// The dynamic linker looks in the executable before the shared libraries, so a library call that
// goes through the open64 symbol lands here instead of in the C library. With the flag off the
// call passes through unchanged; with it on, a request for an unnamed file is refused and other
// opens still work.
extern "C" int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // The mode argument is there only when the call can create a file, and reading one that was
    // not passed is undefined. O_TMPFILE shares a bit with O_DIRECTORY, so it is compared as a
    // whole mask: a plain non-zero test would also match the opening of a directory.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (no_unnamed_files && (flags & O_TMPFILE) == O_TMPFILE) {
        // This is the error Linux gives when a file system has no O_TMPFILE support, so the caller
        // sees the same failure as on such a disk and can turn to a named file.
        errno = EOPNOTSUPP;
        return -1;
    }
    using Fn = int (*)(const char *, int, ...);
    // RTLD_NEXT finds the definition after this one in the lookup order; calling open64 by name
    // would recurse without end. The static keeps the pointer, so the lookup is done once, on the
    // first call.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "open64"));
    return real(path, flags, mode);
}

namespace {

// Also records the folder a folder dialog opens at.
class Prompts2 : public ScriptedPrompts {
public:
    // One entry for each dialog, in the order opened, also when the dialog is then cancelled.
    QStringList dialog_dirs;
    QString existing_directory(QWidget *parent, const QString &caption, const QString &dir) override
    {
        // Recorded before the base class gives its scripted answer, so the list shows where the
        // dialog opened and not what was chosen.
        dialog_dirs.append(dir);
        return ScriptedPrompts::existing_directory(parent, caption, dir);
    }
};

// The page on widgets of its own, a link that records what it sends, timers the
// test fires and a clock it moves.
struct PageRig {
    // documents: the documents folder the page is given; none: one of the test's.
    explicit PageRig(const std::optional<QString> &documents = std::nullopt)
    {
        // The widgets are children of the window, which deletes them; the struct handed to the
        // page holds plain pointers.
        FileBrowserWidgets w;
        w.window = &window;
        // The page takes this text as its sign of a connection: buttons_follow_the_current_row
        // changes it to "Connect" and expects the file buttons off.
        w.btn_connect = new QPushButton(QStringLiteral("Disconnect"), &window);
        w.tree_directory_browse = tree = new QTreeView(&window);
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        w.btn_file_sync = new QToolButton(&window);
        w.btn_file_download = new QToolButton(&window);
        w.btn_file_preview = new QToolButton(&window);
        w.btn_file_delete = new QToolButton(&window);
        w.pte_file_contents = new QPlainTextEdit(&window);
        w.prg_file_ops = new QProgressBar(&window);
        w.prg_file_download = new QProgressBar(&window);
        w.btn_file_cancel = new QPushButton(QStringLiteral("Cancel"), &window);
        w.lbl_local_path = new QLabel(QStringLiteral("..."), &window);
        w.btn_file_update_local = new QToolButton(&window);
        w.chk_append_site = new QCheckBox(QStringLiteral("Append Site ID"), &window);
        // Checked from the start, so a site id above 0 moves the local folder into its sub-folder
        // unless a test clears the box first.
        w.chk_append_site->setChecked(true);
        w.font = QFont(QStringLiteral("Sans"), 11);
        // Keeps the names in the order the page asks for them and returns an icon that is not
        // null, so set_up() can tell buttons that got an icon from those that did not.
        w.glyph = [this](const QString &g) {
            glyphs.append(g);
            QPixmap p(8, 8);
            p.fill(Qt::blue);
            return QIcon(p);
        };
        widgets = w;
        RemoteFileSystemManager::Env env;
        // The throw comes before the append, so a failed send leaves no trace in sent: that list
        // holds just the requests that went out.
        env.tx_one = [this](int type, const TlvValue &v) {
            if (fail_sends)
                throw LinkError("Not connected");
            sent.append(Rig::req(type, sent_value(type, v)));
        };
        // Reads the member at call time, so a test that changes clock_ms moves the time the
        // manager sees.
        env.monotonic_ms = [this] { return clock_ms; };
        env.timer = std::make_unique<FakeTimer>();
        env.put_timer = std::make_unique<FakeTimer>();
        env.diag = [this](const QString &line) { diags.append(line); };
        // An empty string is still a given value, and value_or() passes it on; only nullopt
        // selects the rig's own folder. The env is moved because it holds the timers in
        // unique_ptrs.
        page = std::make_unique<FileBrowserPage>(w, prompts, documents.value_or(docs.path()), std::move(env));
    }

    // The device connected, "/" expanded and listed with these entries; then the
    // listed directories expanded and listed as given.
    void browse(const QList<QByteArray> &root, const QMap<QString, QList<QByteArray>> &dirs = {})
    {
        // Connecting comes first; expanding the root then starts the listing that the entries
        // below answer. Everything runs directly on this thread, with no event loop between a
        // request and its replies.
        page->rfsm().set_connected(true);
        const LazyDirectoryItemModel &m = *page->rfsm().model();
        tree->expand(m.root_index());
        for (const QByteArray &e : root)
            page->rfsm().handle(API2_LS, e);
        // The end marker closes this listing before the next folder is expanded. An entry does not
        // say which folder it belongs to, so without the marker the next folder's entries would
        // have no listing of their own to go to.
        page->rfsm().handle(API2_LS, reply::list_end());
        // A QMap runs in key order, so "/logs" comes before "/logs/old": a parent's rows exist by
        // the time index_at() looks for the child.
        for (auto it = dirs.begin(); it != dirs.end(); ++it) {
            tree->expand(index_at(m, it.key()));
            for (const QByteArray &e : it.value())
                page->rfsm().handle(API2_LS, e);
            page->rfsm().handle(API2_LS, reply::list_end());
        }
        // Drops the listing requests made here, so a test can compare sent with exactly what its
        // own action caused.
        sent.clear();
    }
    // Selects these rows (device paths), the first one current.
    void select(const QStringList &paths)
    {
        // Starts from an empty selection, so rows from an earlier call do not add to these.
        QItemSelectionModel *sel = tree->selectionModel();
        sel->clearSelection();
        for (const QString &p : paths) {
            const QModelIndex at = index_at(*page->rfsm().model(), p);
            // A failed check leaves only this helper; the calling test is marked as failed but
            // runs on.
            QVERIFY2(at.isValid(), qPrintable(p));
            // Rows widens the selection from the one cell to the whole row, as a click in the tree
            // does.
            sel->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // NoUpdate moves the current index without touching the selection just made. The order of
        // paths matters to callers: View works on the current row, while Download and Delete work
        // on the selected ones.
        sel->setCurrentIndex(index_at(*page->rfsm().model(), paths.value(0)), QItemSelectionModel::NoUpdate);
    }
    // Built from the rig's own folder, so it names the page's base folder only when the
    // constructor got no documents folder and no other one has been chosen since.
    QString quorl() const { return QDir(docs.path()).filePath(QStringLiteral("Quorl")); }

    // Declared first and so destroyed last: the folder is removed after the page that writes into
    // it has gone.
    QTemporaryDir docs;
    QMainWindow window;
    QTreeView *tree = nullptr;
    FileBrowserWidgets widgets;
    // Holds the answers a test queues and the boxes the page showed. The page works with this same
    // object, so it has to outlive the page.
    Prompts2 prompts;
    QStringList glyphs;
    QStringList sent;
    QStringList diags;
    qint64 clock_ms = 1000;
    // Set after browse(), whose own listing requests would otherwise fail too.
    bool fail_sends = false;
    // Declared last so that it is destroyed first: its callbacks capture this rig and use the
    // lists, the clock and the flag above, and it works on widgets that the window deletes.
    std::unique_ptr<FileBrowserPage> page;
};

QByteArray file_entry(const char *name, quint32 size = 10)
{
    return reply::entry(name, false, size);
}
QByteArray dir_entry(const char *name)
{
    return reply::entry(name, true);
}

QString latin1(const char *s)
{
    return QString::fromLatin1(s);
}

} // namespace

// A test builds its own PageRig, so widgets, folders and queued replies do not carry over from one
// to the next. The one state they share is no_unnamed_files, which the test that sets it puts
// back. A slot ending in _data fills the table for the test it is named after.
class TstFilePage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void set_up();
    void buttons_follow_the_current_row_data();
    void buttons_follow_the_current_row();
    void local_folder_data();
    void local_folder();
    void folder_follows_the_box_and_the_dialog();
    void unusable_folder_changes_nothing_data();
    void unusable_folder_changes_nothing();
    void delete_asks_first_data();
    void delete_asks_first();
    void download_mirrors_device_folders_data();
    void download_mirrors_device_folders();
    void view_takes_the_current_row_data();
    void view_takes_the_current_row();
    void download_all_and_cancel();
    void progress_beyond_an_int();
    void no_usable_folder_downloads_nothing_data();
    void no_usable_folder_downloads_nothing();
    void quitting_removes_a_download_s_temporary_file();
    void failed_sends_end_quietly_data();
    void failed_sends_end_quietly();
};

void TstFilePage::set_up()
{
    PageRig r;
    const FileBrowserWidgets &w = r.widgets;
    QCOMPARE(w.tree_directory_browse->model(), r.page->rfsm().model());
    // Measured with the same font the page was given, so the expected widths hold on a machine
    // where "Sans" is a different typeface.
    const QFontMetrics fm(w.font);
    const int widths[] = {fm.horizontalAdvance(latin1("measure/measurement-SITE-NAME-8888-8888_8888-88-88.xxx")) + 10,
                          fm.horizontalAdvance(latin1("8888-88-88 88:88:88")) + 10,
                          fm.horizontalAdvance(latin1("888888888")) + 10};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(w.tree_directory_browse->columnWidth(i), widths[i]);
    // The tree may not become narrower than its three columns together, so none of them is cut
    // off.
    QCOMPARE(w.tree_directory_browse->minimumWidth(), widths[0] + widths[1] + widths[2]);
    // The order is that of the page's requests, so moving one icon set-up before another breaks
    // this check.
    QCOMPARE(r.glyphs, QStringList({"fa5s.cloud-download-alt", "fa5s.file-download", "fa5s.trash", "fa5s.eye"}));
    for (QAbstractButton *b : {(QAbstractButton *)w.btn_file_sync, (QAbstractButton *)w.btn_file_download,
                               (QAbstractButton *)w.btn_file_delete, (QAbstractButton *)w.btn_file_preview}) {
        QVERIFY(!b->icon().isNull());
        QVERIFY(!b->isEnabled());
    }
    QVERIFY(w.btn_file_update_local->icon().isNull());
    QVERIFY(w.btn_file_cancel->icon().isNull());
    QVERIFY(w.btn_file_cancel->isEnabled()); // as the layout has it
    QCOMPARE(w.lbl_local_path->text(), r.quorl());
    // The folder is made when the page is built, before any device connects or any download
    // starts.
    QVERIFY(QFileInfo(r.quorl()).isDir());
    QVERIFY(r.sent.isEmpty());

    // connected: Download All on, the tree back at its root
    r.page->rfsm().set_connected(true);
    QVERIFY(w.btn_file_sync->isEnabled());
    QCOMPARE(tree_lines(*r.page->rfsm().model()), QStringList({"/"}));
    r.page->rfsm().set_connected(false);
    QVERIFY(!w.btn_file_sync->isEnabled());
    // Cancel began enabled, so this shows that the connection change switches it off and not the
    // layout.
    QVERIFY(!w.btn_file_cancel->isEnabled());
}

void TstFilePage::buttons_follow_the_current_row_data()
{
    QTest::addColumn<QString>("current");
    // The cell counts, not just the row: the table expects "/logs" to turn the buttons off at
    // column 0 and on at column 1, while "/a.txt" turns them on at both.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("connect_text");
    QTest::addColumn<bool>("on");
    QTest::newRow("file") << "/a.txt" << 0 << "Disconnect" << true;
    QTest::newRow("file's date cell") << "/a.txt" << 1 << "Disconnect" << true;
    QTest::newRow("directory") << "/logs" << 0 << "Disconnect" << false;
    QTest::newRow("directory's date cell") << "/logs" << 1 << "Disconnect" << true;
    QTest::newRow("root") << "/" << 0 << "Disconnect" << false;
    QTest::newRow("file, not connected") << "/a.txt" << 0 << "Connect" << false;
}

void TstFilePage::buttons_follow_the_current_row()
{
    QFETCH(QString, current);
    QFETCH(int, column);
    QFETCH(QString, connect_text);
    QFETCH(bool, on);
    PageRig r;
    r.browse({dir_entry("logs"), file_entry("a.txt")});
    // Set before the current index moves, because that move is what makes the page work out the
    // buttons again. browse() has connected the manager for every row of the table, so this text
    // is all that differs in the last one.
    r.widgets.btn_connect->setText(connect_text);
    r.tree->selectionModel()->setCurrentIndex(index_at(*r.page->rfsm().model(), current, column),
                                              QItemSelectionModel::ClearAndSelect);
    QCOMPARE(r.widgets.btn_file_download->isEnabled(), on);
    QCOMPARE(r.widgets.btn_file_preview->isEnabled(), on);
    QCOMPARE(r.widgets.btn_file_delete->isEnabled(), on);
}

void TstFilePage::local_folder_data()
{
    QTest::addColumn<qint64>("site");   // -1: none arrived
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("folder"); // under the documents folder
    QTest::newRow("no site id") << qint64(-1) << true << "Quorl";
    // An id of 0 counts as no id: the folder stays "Quorl" and no "Quorl/0" is made.
    QTest::newRow("site id 0") << qint64(0) << true << "Quorl";
    QTest::newRow("site id 1000") << qint64(1000) << true << "Quorl/1000";
    QTest::newRow("site id 1000, box clear") << qint64(1000) << false << "Quorl";
}

void TstFilePage::local_folder()
{
    QFETCH(qint64, site);
    QFETCH(bool, append);
    QFETCH(QString, folder);
    PageRig r;
    // The box is set before the id arrives, so the id meets the final setting and the folder is
    // worked out from both.
    r.widgets.chk_append_site->setChecked(append);
    // For -1 the call is left out, which is the state before a device has told its id.
    if (site >= 0)
        r.page->rfsm().set_local_path_site_id(site);
    const QString want = QDir(r.docs.path()).filePath(folder);
    QCOMPARE(r.widgets.lbl_local_path->text(), want);
    QVERIFY(QFileInfo(want).isDir());
    QVERIFY(r.prompts.shown.isEmpty());
}

void TstFilePage::folder_follows_the_box_and_the_dialog()
{
    PageRig r;
    QLabel *label = r.widgets.lbl_local_path;
    QCheckBox *box = r.widgets.chk_append_site;
    r.page->rfsm().set_local_path_site_id(1000);
    const QString sub = QDir(r.quorl()).filePath("1000");
    QCOMPARE(label->text(), sub);
    // click() toggles the box and sends its signals as a user's click would.
    box->click();
    QCOMPARE(label->text(), r.quorl());
    // With the folder gone, the next click has to create it again; the check after it could not
    // pass on the one left from before.
    QVERIFY(QDir(sub).removeRecursively());
    box->click(); // made again
    QCOMPARE(label->text(), sub);
    QVERIFY(QFileInfo(sub).isDir());

    // A folder chosen: it becomes the base, its site-id sub-folder is made at
    // once, and the next dialog opens at the chosen folder.
    QTemporaryDir chosen;
    // One answer for two dialogs: the first takes it, and the second finds none and counts as
    // cancelled.
    r.prompts.file_names = {chosen.path()};
    r.widgets.btn_file_update_local->click();
    QCOMPARE(r.prompts.shown.value(0).title, QString("Select Local Path"));
    // The dialog opens at the base folder, although the label showed its sub-folder "1000" at that
    // moment.
    QCOMPARE(r.prompts.dialog_dirs.value(0), r.quorl());
    QCOMPARE(label->text(), QDir(chosen.path()).filePath("1000"));
    QVERIFY(QFileInfo(label->text()).isDir());
    r.widgets.btn_file_update_local->click(); // cancelled: nothing changes
    QCOMPARE(r.prompts.dialog_dirs.value(1), chosen.path());
    QCOMPARE(label->text(), QDir(chosen.path()).filePath("1000"));
    // a new site id moves the label at once
    r.page->rfsm().set_local_path_site_id(7);
    // The new id replaces the old one under the chosen base: ".../1000" becomes ".../7", not
    // ".../1000/7".
    QCOMPARE(label->text(), QDir(chosen.path()).filePath("7"));
}

void TstFilePage::unusable_folder_changes_nothing_data()
{
    QTest::addColumn<bool>("plain_file");
    QTest::addColumn<QString>("label"); // relative to the Quorl folder; empty for the folder itself
    // A plain file under the name counts as there: shown, nothing made.
    QTest::newRow("a plain file under the name") << true << "1000";
    // A chosen folder that cannot be made leaves the label and the base folder,
    // and says nothing.
    QTest::newRow("cannot be made") << false << "";
}

void TstFilePage::unusable_folder_changes_nothing()
{
    QFETCH(bool, plain_file);
    QFETCH(QString, label);
    PageRig r;
    // Cleared before the id is set, so the label starts at the Quorl folder and "1000" is not yet
    // made; that leaves the name free for the plain file.
    r.widgets.chk_append_site->setChecked(false);
    r.page->rfsm().set_local_path_site_id(1000);
    if (plain_file) {
        QVERIFY(make_plain_file(QDir(r.quorl()).filePath("1000")));
        r.widgets.chk_append_site->click();
    } else {
        // A plain file as the parent: "blocker/sub" cannot be created below it, whatever rights
        // the user running the test has.
        QVERIFY(make_plain_file(r.docs.filePath("blocker")));
        r.prompts.file_names = {r.docs.filePath("blocker/sub")};
        r.widgets.btn_file_update_local->click();
        r.widgets.btn_file_update_local->click();
        // The second dialog opening at the Quorl folder again shows that the failed choice did not
        // become the base, which the label alone could not show.
        QCOMPARE(r.prompts.dialog_dirs, QStringList({r.quorl(), r.quorl()}));
        // The dialogs themselves are recorded as shown; they are dropped so that the last check
        // sees only boxes about the failure.
        r.prompts.shown.clear();
    }
    QCOMPARE(r.widgets.lbl_local_path->text(), label.isEmpty() ? r.quorl() : QDir(r.quorl()).filePath(label));
    // Checks for existence and not for a directory, since in the first case the label names a
    // plain file.
    QVERIFY(QFileInfo(r.widgets.lbl_local_path->text()).exists());
    QVERIFY(r.prompts.shown.isEmpty());
}

void TstFilePage::delete_asks_first_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("question"); // empty: none asked
    QTest::addColumn<QStringList>("deleted");
    const QString two = "Delete 2 files from the attached Quorl? This operation cannot be undone?";
    // The directory is left out of both the count and the requests, and the files go in the order
    // they were selected: three rows give "Delete 2 files", then "/logs/b.csv" and "/a.txt".
    QTest::newRow("two files and a directory")
        << QStringList{"/logs/b.csv", "/logs", "/a.txt"} << true << two << QStringList{"/logs/b.csv", "/a.txt"};
    QTest::newRow("cancelled") << QStringList{"/logs/b.csv", "/a.txt"} << false << two << QStringList{};
    QTest::newRow("one file") << QStringList{"/a.txt"} << true
                              << "Delete 1 files from the attached Quorl? This operation cannot be undone?"
                              << QStringList{"/a.txt"};
    QTest::newRow("directories only") << QStringList{"/logs", "/"} << true << "" << QStringList{};
}

void TstFilePage::delete_asks_first()
{
    QFETCH(QStringList, selected);
    QFETCH(bool, ok);
    QFETCH(QString, question);
    QFETCH(QStringList, deleted);
    PageRig r;
    r.browse({dir_entry("logs"), file_entry("a.txt")}, {{"/logs", {file_entry("b.csv")}}});
    r.select(selected);
    r.prompts.answers = {ok};
    // Called directly and not through the button, whose enabled state follows the current row and
    // would block the case that starts with a directory.
    r.page->on_file_delete();
    if (question.isEmpty()) {
        QVERIFY(r.prompts.shown.isEmpty());
    } else {
        QCOMPARE(r.prompts.shown.size(), 1);
        QCOMPARE(r.prompts.shown[0].kind, QString("confirm"));
        QCOMPARE(r.prompts.shown[0].title, QString("Delete Files"));
        QCOMPARE(r.prompts.shown[0].text, question);
    }
    // One delete runs at a time: the first goes out, each reply sends the next.
    QStringList want;
    for (const QString &p : deleted)
        want.append(Rig::req(API2_DEL, p.toLatin1()));
    QStringList got;
    // For two files, the first round collects the request for "/logs/b.csv", and its status 0 with
    // _next() sends "/a.txt", which the second round collects. A cancelled question gives no
    // rounds at all.
    for (int i = 0; i < deleted.size(); ++i) {
        got += r.sent;
        r.sent.clear();
        r.page->rfsm().handle(API2_DEL, reply::status(0));
        // Takes the queue's next step by hand, since the rig's timers do not run on their own.
        r.page->rfsm()._next();
    }
    // Adds what was sent after the last reply, so a request too many, or one sent despite a
    // cancelled question, makes the lists differ.
    got += r.sent;
    QCOMPARE(got, want);
}

void TstFilePage::download_mirrors_device_folders_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("first");   // device path of the first download; empty: none
    QTest::addColumn<QString>("batch");   // the batch bar's text
    QTest::newRow("a file one folder down") << QStringList{"/measure/a.csv"} << "/measure/a.csv"
                                            << "Downloading files: 1 of 1";
    // The bar counts files and not rows: of the three selected, the directory drops out, which
    // leaves "1 of 2".
    QTest::newRow("two files and a directory") << QStringList{"/b.txt", "/measure", "/measure/a.csv"} << "/b.txt"
                                               << "Downloading files: 1 of 2";
    QTest::newRow("directories only") << QStringList{"/measure"} << "" << "";
}

void TstFilePage::download_mirrors_device_folders()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, first);
    QFETCH(QString, batch);
    PageRig r;
    r.browse({dir_entry("measure"), file_entry("b.txt")}, {{"/measure", {file_entry("a.csv")}}});
    r.widgets.pte_file_contents->setPlainText("earlier text");
    r.select(selected);
    // click() does nothing on a disabled button, and the button is off when the current row is a
    // directory, as in the last case. Enabling it makes sure the handler runs and itself finds
    // nothing to fetch.
    r.widgets.btn_file_download->setEnabled(true);
    r.widgets.btn_file_download->click();
    if (first.isEmpty()) {
        QVERIFY(r.sent.isEmpty());
        QCOMPARE(r.widgets.pte_file_contents->toPlainText(), QString("earlier text"));
        return;
    }
    QCOMPARE(r.sent, QStringList{Rig::req(API2_FETCH, first.toLatin1())});
    // The device path starts with "/", so joining the strings gives "Quorl" followed by
    // "/measure/a.csv" and keeps the device's folders below the local one.
    const QString dest = QDir::toNativeSeparators(r.quorl() + first);
    // An exact match, so it also shows that the earlier text was cleared when the download began.
    QCOMPARE(r.widgets.pte_file_contents->toPlainText(), first + " => " + dest);
    // The local sub-folder is there as soon as the request is out, before the device has answered
    // anything.
    QVERIFY(QFileInfo(QFileInfo(dest).path()).isDir());
    QCOMPARE(r.widgets.prg_file_ops->text(), batch);
    QVERIFY(r.widgets.btn_file_cancel->isEnabled());
}

void TstFilePage::view_takes_the_current_row_data()
{
    QTest::addColumn<QStringList>("selected"); // the first one current
    QTest::addColumn<QString>("viewed");
    QTest::newRow("current of several") << QStringList{"/b.txt", "/measure/a.csv"} << "/b.txt";
    // A selected file does not stand in for the current row: "/b.txt" is selected here too, yet
    // nothing is viewed.
    QTest::newRow("current a directory") << QStringList{"/measure", "/b.txt"} << "";
    QTest::newRow("current the root") << QStringList{"/"} << "";
}

void TstFilePage::view_takes_the_current_row()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, viewed);
    PageRig r;
    r.browse({dir_entry("measure"), file_entry("b.txt")}, {{"/measure", {file_entry("a.csv")}}});
    r.widgets.pte_file_contents->setPlainText("earlier text");
    r.select(selected);
    r.page->on_file_preview();
    if (viewed.isEmpty()) {
        QVERIFY(r.sent.isEmpty());
        QCOMPARE(r.widgets.pte_file_contents->toPlainText(), QString("earlier text"));
        return;
    }
    QCOMPARE(r.sent, QStringList{Rig::req(API2_FETCH, viewed.toLatin1())});
    // The whole exchange for a file of 5 bytes: the header with its size, one block that fills it,
    // and the end.
    r.page->rfsm().handle(API2_FETCH, reply::header(5));
    r.page->rfsm().handle(API2_FETCH, reply::block(1, "hello"));
    r.page->rfsm().handle(API2_FETCH, reply::fetch_end());
    QVERIFY2(r.widgets.pte_file_contents->toPlainText().contains("hello"),
             qPrintable(r.widgets.pte_file_contents->toPlainText()));
    QCOMPARE(QDir(r.quorl()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList()); // nothing written
}

void TstFilePage::download_all_and_cancel()
{
    PageRig r;
    r.page->rfsm().set_connected(true);
    r.widgets.pte_file_contents->setPlainText("earlier text");
    r.widgets.btn_file_sync->click();
    // Download All clears the text when it starts, before the listing has brought a single file.
    QCOMPARE(r.widgets.pte_file_contents->toPlainText(), QString());
    QCOMPARE(r.sent, QStringList{Rig::req(API2_LS, "/")});
    r.sent.clear();
    r.page->rfsm().handle(API2_LS, file_entry("a.txt", 3));
    r.page->rfsm().handle(API2_LS, file_entry("b.txt", 3));
    r.page->rfsm().handle(API2_LS, reply::list_end());
    // The end of the listing starts the first download; the second file waits in the queue until
    // the first is done.
    QCOMPARE(r.sent, QStringList{Rig::req(API2_FETCH, "/a.txt")});
    QVERIFY(r.widgets.btn_file_cancel->isEnabled());

    r.widgets.btn_file_cancel->click();
    QCOMPARE(r.prompts.shown.size(), 1);
    QCOMPARE(r.prompts.shown[0].kind, QString("information"));
    QCOMPARE(r.prompts.shown[0].title, QString("File System Operation"));
    QCOMPARE(r.prompts.shown[0].text, QString("File operations cancelled"));
    QVERIFY(!r.widgets.btn_file_cancel->isEnabled());
    r.sent.clear();
    // Gives the queue the chance to go on, which it would have taken after a finished download;
    // without this step the empty list below would prove nothing.
    r.page->rfsm()._next();
    QVERIFY(r.sent.isEmpty()); // the second file is not fetched
    QCOMPARE(QDir(r.quorl()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TstFilePage::progress_beyond_an_int()
{
    PageRig r;
    // 3221225472 is above 2147483647, the largest value a progress bar's int can hold.
    const qint64 big = qint64(3) << 30; // 3 GiB, as a header's 32-bit size may say
    r.page->show_file_progress("/big.bin: %v of %m", big, big / 3);
    // The text carries the true byte counts, so it cannot come from the bar's own value and
    // maximum, which would not hold them.
    QCOMPARE(r.widgets.prg_file_download->text(), QString("/big.bin: 1073741824 of 3221225472"));
    // The bar is scaled down to fit and just the proportion is kept: a third of the file gives a
    // value that is a third of the maximum.
    QCOMPARE(r.widgets.prg_file_download->value() * 3 / 1, r.widgets.prg_file_download->maximum());
    r.page->show_batch_progress("Removing files: %v of %m", 4, 1);
    QCOMPARE(r.widgets.prg_file_ops->text(), QString("Removing files: 1 of 4"));
    QCOMPARE(r.widgets.prg_file_ops->value(), 1);
    QCOMPARE(r.widgets.prg_file_ops->maximum(), 4);
}

void TstFilePage::no_usable_folder_downloads_nothing_data()
{
    QTest::addColumn<QString>("documents"); // below the test's folder, which holds a plain file "plain"
    QTest::addColumn<QString>("problem");   // what the warning names, the test's folder for %1
    QTest::newRow("folder cannot be made") << "plain/docs" << "Unable to create directory %1/plain/docs/Quorl: ";
    // Without a documents folder the name comes out relative; it is refused, since it would mean a
    // folder in whatever directory the program was started from.
    QTest::newRow("no documents folder") << "" << "The folder './Quorl' is not an absolute path";
}

// With no usable folder at start-up the label keeps "..."; Download and
// Download All say so and send nothing, until a folder is chosen.
void TstFilePage::no_usable_folder_downloads_nothing()
{
    QFETCH(QString, documents);
    QFETCH(QString, problem);
    QTemporaryDir tmp;
    QVERIFY(make_plain_file(tmp.filePath("plain")));
    // Nothing may land in the working folder.
    QTemporaryDir work;
    const QString old_cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    // Declared after the temporary folder, so it runs first: the process has left that folder by
    // the time it is removed, also when a check fails midway.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(old_cwd); });

    // The null string is passed as a given but empty documents folder; leaving the argument out
    // would give the rig's usable one.
    PageRig r(documents.isEmpty() ? QString() : tmp.filePath(documents));
    QCOMPARE(r.widgets.lbl_local_path->text(), QString("..."));
    // The id is kept although no folder can be made yet: it turns up at the end in "1000/a.txt".
    r.page->rfsm().set_local_path_site_id(1000); // no base to put it under
    r.browse({file_entry("a.txt")});
    r.select({"/a.txt"});
    r.widgets.pte_file_contents->setPlainText("earlier text");
    r.page->on_file_download();
    r.page->on_file_sync();
    // One box for each of the two handlers, so the warning is repeated on every try and not just
    // told once.
    QCOMPARE(r.prompts.shown.size(), 2);
    for (const auto &box : r.prompts.shown) {
        QCOMPARE(box.kind, QString("warning"));
        QCOMPARE(box.title, QString("Invalid Directory Name"));
        // The second problem text has no %1, and arg() then leaves it as it is.
        const QString start = "No local folder to download into. " + problem.arg(tmp.path());
        QVERIFY2(box.text.startsWith(start), qPrintable(box.text));
        QVERIFY2(box.text.endsWith(". Please choose a folder with \"...\"."), qPrintable(box.text));
    }
    QCOMPARE(r.sent, QStringList{});
    QCOMPARE(r.widgets.pte_file_contents->toPlainText(), QString("earlier text"));
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});

    // A folder chosen with "...": downloads go there, into the site id's sub-folder.
    QTemporaryDir chosen;
    r.prompts.file_names = {chosen.path()};
    r.widgets.btn_file_update_local->click();
    // The row selected before the warnings is still selected, so the same action now works without
    // a new choice in the tree.
    r.page->on_file_download();
    QCOMPARE(r.sent, QStringList{Rig::req(API2_FETCH, "/a.txt")});
    QCOMPARE(r.widgets.pte_file_contents->toPlainText(), "/a.txt => " + QDir(chosen.path()).filePath("1000/a.txt"));
}

void TstFilePage::quitting_removes_a_download_s_temporary_file()
{
    // Set before the download opens its file; an unnamed one would not show in the folder, and the
    // checks below would have nothing to see.
    no_unnamed_files = true;
    const auto restore = qScopeGuard([] { no_unnamed_files = false; });
    PageRig r;
    r.browse({file_entry("a.txt", 10)});
    r.select({"/a.txt"});
    r.page->on_file_download();
    r.page->rfsm().handle(API2_FETCH, reply::header(10));
    // 5 of the 10 bytes the header announced, so the download is still open and its temporary file
    // still in use when the program quits.
    r.page->rfsm().handle(API2_FETCH, reply::block(1, "12345"));
    const auto names = [&] {
        return QDir(r.quorl()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    QCOMPARE(names().size(), 1); // the temporary file, beside a.txt-to-be
    QVERIFY(!names()[0].endsWith("a.txt"));
    // The program ends as it does: its event loop returns, then the process
    // goes without tearing anything down.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCOMPARE(QCoreApplication::exec(), 0);
    // The rig is still alive here, so no destructor has removed the file: it went while the event
    // loop was ending.
    QCOMPARE(names(), QStringList{});
}

void TstFilePage::failed_sends_end_quietly_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Delete") << "delete";
    QTest::newRow("Download") << "download";
    QTest::newRow("View") << "view";
    QTest::newRow("Download All") << "sync";
}

// A link that fails under a handler ends that handler's operation; nothing
// leaves the handler and the page stays usable.
void TstFilePage::failed_sends_end_quietly()
{
    QFETCH(QString, button);
    PageRig r;
    r.browse({file_entry("a.txt")});
    r.select({"/a.txt"});
    // Switched on after browse(), so the row is there to act on and the failure hits the handler's
    // own request.
    r.fail_sends = true;
    if (button == "delete")
        r.page->on_file_delete();
    else if (button == "download")
        r.page->on_file_download();
    else if (button == "view")
        r.page->on_file_preview();
    else
        r.page->on_file_sync();
    // The failure shows up as a diagnostic line, which also proves that the handler got as far as
    // sending.
    QVERIFY(!r.diags.isEmpty());
    QVERIFY(r.sent.isEmpty());
    QCOMPARE(QDir(r.quorl()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // the next try goes out
    r.fail_sends = false;
    // Ends what the failed try may have left behind. The exact comparison below then shows that
    // the new request goes out alone.
    r.page->rfsm().cancel(true);
    r.page->on_file_preview();
    QCOMPARE(r.sent, QStringList{Rig::req(API2_FETCH, "/a.txt")});
}

// Creates the application object, which must exist before the first widget, and runs the test
// slots.
QTEST_MAIN(TstFilePage)
#include "tst_file_page.moc"
