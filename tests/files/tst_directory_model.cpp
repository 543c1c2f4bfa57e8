// The remote directory tree: rows from listing entries in their order, paths,
// refused names, removal of deleted files, and the tree view's slots.
#include <QAbstractItemModelTester>
#include <QtTest>

#include "file_fixture.h"

namespace {

struct TreeRig : Rig {
    TreeRig()
    {
        // The tester is attached before the connection is set, so the change that connecting makes
        // to the tree is watched as well: the top row goes from "" to "/", as fresh_model shows.
        watch();
        fs->set_connected(true);
    }
    // Puts a new tester on the model in place of the one held before, if any. From then on each
    // signal of the model is checked for consistency, and a violation counts as a failure of the
    // running test. a_large_directory_keeps_its_order drops the tester and calls this again.
    void watch()
    {
        tester = std::make_unique<QAbstractItemModelTester>(fs->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Lists path with the given entries, end reply included.
    void list(const QString &path, const QList<QByteArray> &entries)
    {
        // The request has to go before the entries: an entry that arrives while no listing runs is
        // ignored, and the tree would stay empty. A listing adds to the rows already there, so a
        // test may call this twice for one path.
        fs->ls(path);
        for (const QByteArray &e : entries)
            reply(API2_LS, e);
        reply(API2_LS, reply::list_end());
    }
    // Reads the text of column 0 in row order, so a comparison checks the order of the rows as
    // well as their names.
    QStringList names_below(const QString &path) const
    {
        QStringList out;
        const QModelIndex at = index_at(*fs->model(), path);
        for (int r = 0; r < fs->model()->rowCount(at); ++r)
            out.append(fs->model()->index(r, 0, at).data().toString());
        return out;
    }
    // As a member of the derived struct it is destroyed before the members of Rig, so the tester
    // is gone before the model it watches.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

QByteArray dir(const QByteArray &name)
{
    return reply::entry(name, true);
}
// The date is the default of reply::entry, which the tree lines below show as 2024-05-07 09:03:00;
// tests that care about the date call reply::entry themselves.
QByteArray file(const QByteArray &name, quint32 size = 0)
{
    return reply::entry(name, false, size);
}

} // namespace

class TstDirectoryModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Before a connection the model has one row without a name and without children. Connecting
    // names it "/" and makes it expandable although nothing has been listed, which is what lets a
    // user open it and so ask for the first listing.
    void fresh_model()
    {
        Rig rig;
        LazyDirectoryItemModel &m = *rig.fs->model();
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(m.rowCount(), 1);
        QCOMPARE(tree_lines(m), QStringList{""});
        QVERIFY(!m.hasChildren(m.index(0, 0)));
        QCOMPARE(m.headerData(0, Qt::Horizontal).toString() + m.headerData(1, Qt::Horizontal).toString() +
                     m.headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("NameDateSize"));
        // Pins the number of the role, so a change of it shows up here.
        QCOMPARE(LazyDirectoryItemModel::ExpandableRole, 756);
        rig.fs->set_connected(true);
        QCOMPARE(tree_lines(m), QStringList{"/"});
        QVERIFY(m.hasChildren(m.root_index()));
    }

    // The expected order is directories first, then files, each group sorted by character code.
    // Each row gives the entries in another order than the one expected, so a model that merely
    // appended them would fail.
    void ordering_data()
    {
        QTest::addColumn<QList<QByteArray>>("first");  // listed first
        QTest::addColumn<QList<QByteArray>>("second"); // then listed again, adding
        QTest::addColumn<QStringList>("names");
        QTest::newRow("directories first") << QList<QByteArray>{file("b.txt"), dir("logs"), file("a.txt"), dir("cfg")}
                                           << QList<QByteArray>{} << QStringList{"cfg", "logs", "a.txt", "b.txt"};
        // The second listing does not repeat a.txt, c.txt or d, and they stay. The new rows go to
        // their sorted places: b.txt between a.txt and c.txt, and z after d but still before the
        // files.
        QTest::newRow("new rows between") << QList<QByteArray>{file("a.txt"), file("c.txt"), dir("d")}
                                          << QList<QByteArray>{file("b.txt"), dir("z")}
                                          << QStringList{"d", "z", "a.txt", "b.txt", "c.txt"};
        // Neither case nor numbers get special treatment: "Zeta" comes before "alpha" because Z is
        // 0x5A and a is 0x61, "file10" before "file9" because 1 is less than 9, "file" before the
        // longer names it begins, and the name starting with 0xE9 goes last.
        QTest::newRow("character codes") << QList<QByteArray>{file("file9"), file("alpha"), file("file10"), file("Zeta"),
                                                              file("\xE9t\xE9"), file("file")}
                                         << QList<QByteArray>{}
                                         << QStringList{"Zeta", "alpha", "file", "file10", "file9", QString::fromLatin1("\xE9t\xE9")};
        // A name that is already known must be found again and not inserted a second time.
        QTest::newRow("same listing twice") << QList<QByteArray>{file("b"), dir("a")} << QList<QByteArray>{file("b"), dir("a")}
                                            << QStringList{"a", "b"};
    }
    void ordering()
    {
        QFETCH(QList<QByteArray>, first);
        QFETCH(QList<QByteArray>, second);
        QFETCH(QStringList, names);
        TreeRig rig;
        rig.list("/", first);
        // An empty second list stands for "listed once": no second request is made then.
        if (!second.isEmpty())
            rig.list("/", second);
        QCOMPARE(rig.names_below("/"), names);
    }

    void a_large_directory_keeps_its_order()
    {
        TreeRig rig;
        QList<QByteArray> entries;
        QStringList dirs, files;
        for (int i = 0; i < 1100; ++i) {
            const bool is_dir = i % 9 == 0;
            // 7919 and 1100 have no common factor, so the remainders run through 0 to 1099 once
            // each and no name comes twice, but in scattered order: i = 1 gives "219.csv", and i =
            // 9, a directory, gives "871".
            const QByteArray name = QByteArray::number((i * 7919) % 1100) + (is_dir ? "" : ".csv");
            entries.append(reply::entry(name, is_dir));
            (is_dir ? dirs : files).append(QString::fromLatin1(name));
        }
        rig.tester.reset(); // it checks the whole model at every insertion; once after the fill will do
        rig.list("/", entries);
        // The new tester checks the filled model when it is built, and it watches the removals
        // further down.
        rig.watch();
        // QStringList's sort compares character codes, which is the order ordering() expects of
        // the model, so "10.csv" comes before "9.csv" here too.
        dirs.sort();
        files.sort();
        QCOMPARE(rig.names_below("/"), dirs + files);
        // Every row finds its own index and path again.
        LazyDirectoryItemModel &m = *rig.fs->model();
        const QModelIndex root = m.root_index();
        // Steps of 37 take 30 of the 1100 rows, from 0 to 1073, and so reach both directories and
        // files. The index is taken in column 2, because parent and path must come out the same
        // whichever cell of the row is asked.
        for (int r = 0; r < m.rowCount(root); r += 37) {
            const QModelIndex at = m.index(r, 2, root);
            QCOMPARE(m.parent(at), root);
            QCOMPARE(m.path_of(at), "/" + (dirs + files)[r]);
        }
        // Takes out 326 of the 977 files, spread over the whole range, so that the rows left
        // behind have to be renumbered many times.
        for (int i = 0; i < files.size(); i += 3)
            m.remove_file("/" + files[i]);
        // The names are removed from a copy, so that files[i] still means the same file as in the
        // loop before; removing from files itself would shift the later positions.
        QStringList left = files;
        for (int i = 0; i < files.size(); i += 3)
            left.removeOne(files[i]);
        QCOMPARE(rig.names_below("/"), dirs + left);
    }

    void rows_show_date_and_size()
    {
        TreeRig rig;
        // The directory entry carries a date and a size of 77 as well, but its line in the tree
        // shows neither.
        rig.list("/", {reply::entry("logs", true, 77, {2024, 1, 1, 0, 0, 0}), reply::entry("a.txt", false, 5)});
        rig.list("/logs", {reply::entry("x.csv", false, 1048576, {2024, 12, 31, 23, 59, 58})});
        QCOMPARE(tree_lines(*rig.fs->model()), (QStringList{"/", "  logs/", "    x.csv 2024-12-31 23:59:58 1048576",
                                                            "  a.txt 2024-05-07 09:03:00 5"}));
        // A later listing rewrites a known file's Date and Size.
        rig.list("/", {reply::entry("a.txt", false, 9, {1999, 2, 3, 4, 5, 6})});
        // Directories come before files, so a.txt is the last line even though logs has a row
        // below it.
        QCOMPARE(tree_lines(*rig.fs->model()).last(), QStringLiteral("  a.txt 1999-02-03 04:05:06 9"));
    }

    // A folder became a file on the device, and the tree was reset, between the
    // request of a listing of it and that listing's entries: the file row keeps
    // its Date and Size and gets no rows.
    void a_file_row_gets_no_rows()
    {
        TreeRig rig;
        rig.list("/", {dir("logs")});
        // Both listings are asked for at once. The replies carry no path of their own, so the end
        // of the first is what makes "/logs" the listing that later entries belong to.
        rig.fs->ls("/");
        rig.fs->ls("/logs");
        // Drops the row that knew logs as a directory. The entry that follows then creates it anew
        // as a file, while the listing of "/logs" is still to come.
        rig.fs->clear_file_view();
        rig.reply(API2_LS, reply::entry("logs", false, 7));
        rig.reply(API2_LS, reply::list_end());
        // Makes sure that x.csv arrives within the listing of /logs. With no listing active it
        // would be ignored anyway, and the test would prove nothing about file rows.
        QCOMPARE(rig.fs->active_ls(), QString("/logs"));
        rig.reply(API2_LS, file("x.csv", 3));
        rig.reply(API2_LS, reply::list_end());
        const QStringList lines = tree_lines(*rig.fs->model());
        QVERIFY2(lines == (QStringList{"/", "  logs 2024-05-07 09:03:00 7"}), qPrintable(lines.join(" | ")));
    }

    // "." and ".." are dropped without a word, while the other names also leave a diagnostic. The
    // two columns keep these cases apart, since neither kind may get a row.
    void device_names_that_could_leave_the_folder_get_no_row_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("diagnosed");
        QTest::newRow("dot") << QByteArray(".") << false;
        QTest::newRow("dot dot") << QByteArray("..") << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("climbing path") << QByteArray("a/../../x") << true;
        QTest::newRow("slash only") << QByteArray("/") << true;
        QTest::newRow("backslash") << QByteArray("..\\x") << true;
        // The length is given because a QByteArray made from the literal alone would end at the
        // NUL and hold just "a", a valid name.
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << true;
        QTest::newRow("control") << QByteArray("a\x1b[2J") << true;
    }
    void device_names_that_could_leave_the_folder_get_no_row()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, diagnosed);
        // Each name is tried as a file and as a directory, since the check must not depend on the
        // kind of entry.
        for (bool is_dir : {false, true}) {
            TreeRig rig;
            rig.fs->ls("/");
            // Forgets what connecting and the request may have logged, so the last check sees only
            // diagnostics caused by the entry.
            rig.diags.clear();
            // handle_file_entry is called directly and takes the entry without the first byte of
            // the reply, hence mid(1). The listing of "/" is active at this point, so the refusal
            // comes from the name and not from a missing listing.
            QVERIFY(!rig.fs->handle_file_entry(reply::entry(name, is_dir).mid(1)).has_value());
            QCOMPARE(tree_lines(*rig.fs->model()), QStringList{"/"});
            QCOMPARE(!rig.diags.isEmpty(), diagnosed);
        }
    }

    // One entry comes before any listing was asked for, the other after the end of one. Neither
    // may add a row, as there is no folder it could belong to.
    void entries_outside_a_listing_are_ignored()
    {
        TreeRig rig;
        rig.reply(API2_LS, file("a.txt"));
        rig.list("/", {});
        rig.reply(API2_LS, file("late.txt"));
        QCOMPARE(tree_lines(*rig.fs->model()), QStringList{"/"});
    }

    // The entry itself holds only a name. The full path is built from the folder of the active
    // listing, so "a.txt" in the listing of /logs becomes "/logs/a.txt". The same call also adds
    // the row to the tree.
    void entry_facts()
    {
        TreeRig rig;
        rig.list("/", {dir("logs")});
        rig.fs->ls("/logs");
        const auto f = rig.fs->handle_file_entry(reply::entry("a.txt", false, 42, {2024, 12, 31, 23, 59, 58}).mid(1));
        QVERIFY(f.has_value());
        QCOMPARE(f->full_path, QStringLiteral("/logs/a.txt"));
        QCOMPARE(f->is_dir, false);
        QCOMPARE(f->size, 42u);
        QCOMPARE(QList<int>({f->year, f->month, f->day, f->hour, f->minute, f->second}),
                 QList<int>({2024, 12, 31, 23, 59, 58}));
        QCOMPARE(tree_lines(*rig.fs->model()), (QStringList{"/", "  logs/", "    a.txt 2024-12-31 23:59:58 42"}));
        // Cut down to 17 bytes the entry is too short, and it is refused instead of being read
        // past its end.
        QVERIFY(!rig.fs->handle_file_entry(reply::entry("x", false).mid(1, 17)).has_value());
    }

    // The path belongs to the row whatever the column, while the file name is empty for
    // directories, including the root. For a file directly below "/" the separator must not be
    // doubled: "/c.txt", not "//c.txt".
    void paths_of_rows_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::newRow("root") << "/" << 0 << "/" << "";
        QTest::newRow("directory") << "/logs" << 0 << "/logs" << "";
        QTest::newRow("file") << "/logs/a.txt" << 0 << "/logs/a.txt" << "/logs/a.txt";
        QTest::newRow("file's Date cell") << "/logs/a.txt" << 1 << "/logs/a.txt" << "/logs/a.txt";
        QTest::newRow("directory's Size cell") << "/logs" << 2 << "/logs" << "";
        QTest::newRow("root file") << "/c.txt" << 0 << "/c.txt" << "/c.txt";
    }
    void paths_of_rows()
    {
        QFETCH(QString, row);
        QFETCH(int, column);
        QFETCH(QString, path);
        QFETCH(QString, file);
        TreeRig rig;
        // The file column fetched above is a local variable that hides the helper of the same
        // name, so the helper is called as ::file.
        rig.list("/", {dir("logs"), ::file("c.txt")});
        rig.list("/logs", {::file("a.txt")});
        const QModelIndex at = index_at(*rig.fs->model(), row, column);
        QVERIFY(at.isValid());
        QCOMPARE(rig.fs->model()->path_of(at), path);
        QCOMPARE(rig.fs->model()->filename_from_index(at), file);
        QCOMPARE(rig.fs->model()->filename_from_index(QModelIndex()), QString());
    }

    // Both folders hold an a.txt, so a removal that went by the name alone would take the wrong
    // row or both. A directory, an unknown path and the root leave the tree as it was.
    void deleted_files_leave_the_tree_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("lines");
        const QStringList all{"/", "  logs/", "    a.txt 2024-05-07 09:03:00 0", "    b.txt 2024-05-07 09:03:00 0",
                              "  a.txt 2024-05-07 09:03:00 0"};
        QTest::newRow("file below a directory") << "/logs/a.txt"
                                                << QStringList{"/", "  logs/", "    b.txt 2024-05-07 09:03:00 0",
                                                               "  a.txt 2024-05-07 09:03:00 0"};
        QTest::newRow("directory path") << "/logs" << all;
        QTest::newRow("missing file") << "/logs/zz" << all;
        QTest::newRow("root") << "/" << all;
    }
    void deleted_files_leave_the_tree()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, lines);
        TreeRig rig;
        rig.list("/", {dir("logs"), file("a.txt")});
        rig.list("/logs", {file("b.txt"), file("a.txt")});
        rig.fs->model()->remove_file(path);
        QCOMPARE(tree_lines(*rig.fs->model()), lines);
    }

    void expanding_lists_again()
    {
        TreeRig rig;
        rig.list("/", {dir("logs")});
        rig.list("/logs", {file("a.txt")});
        // Throws away the requests of the two listings above, so the later check sees only what
        // expanding sends.
        rig.take_sent();
        const QModelIndex logs = index_at(*rig.fs->model(), "/logs");
        // Expanding empties the folder at once and asks for it again. The old rows do not wait for
        // the answer, so files deleted on the device meanwhile cannot linger.
        rig.fs->update_directory_listing(logs);
        QCOMPARE(tree_lines(*rig.fs->model()), (QStringList{"/", "  logs/"}));
        // The index is looked up afresh because the rows have changed since logs was taken. With
        // no rows below it the folder must still count as having children, or the view could not
        // expand it again.
        QVERIFY(rig.fs->model()->hasChildren(index_at(*rig.fs->model(), "/logs")));
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_LS, "/logs")});
        rig.reply(API2_LS, reply::list_end());
        // An empty directory keeps its expand indicator.
        QVERIFY(rig.fs->model()->hasChildren(index_at(*rig.fs->model(), "/logs")));
        // Only the cell in column 0 has children; the Date cell of the same row reports none.
        QVERIFY(!rig.fs->model()->hasChildren(index_at(*rig.fs->model(), "/logs").siblingAtColumn(1)));
    }

    void file_buttons_follow_the_current_cell_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("on");
        QTest::newRow("file") << "/a.txt" << 0 << true << true;
        QTest::newRow("file, not connected") << "/a.txt" << 0 << false << false;
        QTest::newRow("directory name") << "/logs" << 0 << true << false;
        QTest::newRow("directory size cell") << "/logs" << 2 << true << true;
        QTest::newRow("root") << "/" << 0 << true << false;
        QTest::newRow("no cell") << "" << 0 << true << false;
    }
    void file_buttons_follow_the_current_cell()
    {
        QFETCH(QString, row);
        QFETCH(int, column);
        QFETCH(bool, connected);
        QFETCH(bool, on);
        TreeRig rig;
        rig.list("/", {dir("logs"), file("a.txt")});
        // Set after the listings, so the tree is filled in the unconnected case too and only the
        // view's answer differs when the slot runs.
        rig.view.connected = connected;
        const QModelIndex at = row.isEmpty() ? QModelIndex() : index_at(*rig.fs->model(), row, column);
        // Each button starts in the opposite state, so one that the slot does not touch fails the
        // check.
        for (FileButton b : {FileButton::Delete, FileButton::Download, FileButton::Preview})
            rig.view.enabled[b] = !on;
        rig.fs->tdb_current_changed(at);
        for (FileButton b : {FileButton::Delete, FileButton::Download, FileButton::Preview})
            QCOMPARE(rig.view.enabled[b], on);
    }

    // Double clicks on a directory and on the root send nothing. One on a file starts a download
    // of it, and the Size cell does as well as the name.
    void double_click_previews_files_only()
    {
        TreeRig rig;
        rig.list("/", {dir("logs"), file("a.txt")});
        rig.take_sent();
        rig.fs->entry_double_clicked(index_at(*rig.fs->model(), "/logs"));
        rig.fs->entry_double_clicked(index_at(*rig.fs->model(), "/"));
        QCOMPARE(rig.take_sent(), QStringList{});
        rig.fs->entry_double_clicked(index_at(*rig.fs->model(), "/a.txt", 2));
        QCOMPARE(rig.take_sent(), QStringList{Rig::req(API2_FETCH, "/a.txt")});
        QCOMPARE(rig.fs->active_download(), QStringLiteral("/a.txt"));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TstDirectoryModel)
#include "tst_directory_model.moc"
