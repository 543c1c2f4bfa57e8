/*
 * Joins the file browser's widgets to a RemoteFileSystemManager in both directions. Clicks and
 * tree signals go down to the manager from handlers that read the tree's selection and ask the
 * user where needed; the manager answers through the FileBrowserView overrides, which write to the
 * pane, bars, label and buttons. The page keeps no copy of the tree's contents: the model belongs
 * to the manager, and the selection and check box are read from the widgets on use. The manager
 * has to exist before the layout is set up, because the tree takes its model from it.
 */
#include "files/widgets/file_browser_page.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <climits>
#include <cstdio>

#include "files/contained.h"
#include "files/file_protocol.h"
#include "kit/prompts.h"

namespace {

void diag(const QString &line)
{
    // The text goes in as an argument, not as the format, so a percent sign in a file name is
    // printed as it stands.
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

// A bar's format with "%v" and "%m" filled in here, so that sizes beyond an int
// still read right; the bar itself runs on a range scaled to fit.
void show_bar(QProgressBar *bar, const QString &format, qint64 maximum, qint64 value)
{
    QString text;
    text.reserve(format.size() + 16);
    // Only %v and %m are replaced; a %p stays in the text for the bar to fill in itself. The
    // numbers are the ones passed in, before the clamping below.
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && (format[i + 1] == u'v' || format[i + 1] == u'm')) {
            text += QString::number(format[i + 1] == u'v' ? value : maximum);
            ++i;
        } else {
            text += format[i];
        }
    }
    maximum = std::max<qint64>(maximum, 0);
    value = std::clamp<qint64>(value, 0, maximum);
    int shift = 0;
    // Both numbers lose the same count of low bits, so their ratio holds closely enough for a bar.
    // With a maximum of 4294967295 one shift gives 2147483647, which fits an int; 3000000000 bytes
    // done then become 1500000000.
    while ((maximum >> shift) > INT_MAX)
        ++shift;
    bar->setRange(0, int(maximum >> shift));
    bar->setValue(int(value >> shift));
    bar->setFormat(text);
}

} // namespace

// The manager gets a reference to this page while the page is still being built; w_ and prompts_
// are set by then, so a call back into the view finds its widgets.
FileBrowserPage::FileBrowserPage(FileBrowserWidgets widgets, Prompts &prompts, const QString &documents,
                                 RemoteFileSystemManager::Env env)
    : w_(std::move(widgets)), prompts_(prompts)
{
    rfsm_ = std::make_unique<RemoteFileSystemManager>(*this, std::move(env));
    init_layout(documents);
}

// rfsm_ is declared last and so destroyed first, while the widgets' struct and the prompts
// reference it may reach through the page are still there.
FileBrowserPage::~FileBrowserPage() = default;

void FileBrowserPage::init_layout(const QString &documents)
{
    QTreeView *tree = w_.tree_directory_browse;
    tree->setModel(rfsm_->model());

    const QFontMetrics fm(w_.font);
    const char *templates[] = {"measure/measurement-SITE-NAME-8888-8888_8888-88-88.xxx", "8888-88-88 88:88:88",
                               "888888888"};
    int widths[3];
    int sum = 0;
    // Each column is as wide as its sample text plus 10 pixels, and the tree is at least as wide
    // as the three together.
    for (int i = 0; i < 3; ++i) {
        widths[i] = fm.horizontalAdvance(QLatin1String(templates[i])) + 10;
        sum += widths[i];
    }
    tree->setMinimumWidth(sum);
    for (int i = 0; i < 3; ++i)
        tree->setColumnWidth(i, widths[i]);

    if (w_.glyph) {
        w_.btn_file_sync->setIcon(w_.glyph(QStringLiteral("fa5s.cloud-download-alt")));
        w_.btn_file_download->setIcon(w_.glyph(QStringLiteral("fa5s.file-download")));
        w_.btn_file_delete->setIcon(w_.glyph(QStringLiteral("fa5s.trash")));
        w_.btn_file_preview->setIcon(w_.glyph(QStringLiteral("fa5s.eye")));
    }

    w_.btn_file_delete->setEnabled(false);
    w_.btn_file_download->setEnabled(false);
    w_.btn_file_preview->setEnabled(false);
    w_.btn_file_sync->setEnabled(false);

    RemoteFileSystemManager *m = rfsm_.get();
    connect(tree, &QTreeView::expanded, this, [m](const QModelIndex &i) { m->update_directory_listing(i); });
    connect(tree, &QTreeView::doubleClicked, this, [m](const QModelIndex &i) { m->entry_double_clicked(i); });
    // setModel gives the view a new selection model, so this connection has to come after it; one
    // made earlier would listen to the old object.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [m](const QModelIndex &current) { m->tdb_current_changed(current); });
    connect(w_.btn_file_sync, &QToolButton::clicked, this, [this] { on_file_sync(); });
    connect(w_.btn_file_download, &QToolButton::clicked, this, [this] { on_file_download(); });
    connect(w_.btn_file_preview, &QToolButton::clicked, this, [this] { on_file_preview(); });
    connect(w_.btn_file_delete, &QToolButton::clicked, this, [this] { on_file_delete(); });
    connect(w_.btn_file_cancel, &QPushButton::clicked, this, [this] { on_file_cancel(); });
    connect(w_.btn_file_update_local, &QToolButton::clicked, this, [this] { on_update_local_path(); });
    connect(w_.chk_append_site, &QCheckBox::stateChanged, this, [this](int state) { on_append_site_toggled(state); });
    // The program ends without tearing anything down: a download's temporary file goes now.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [m] { m->about_to_quit(); });

    // A folder that cannot be made leaves the label at "..."; Download and
    // Download All then say so until a folder is chosen.
    if (const auto err = rfsm_->set_local_path(QDir(documents).filePath(QStringLiteral("Quorl"))))
        diag(QStringLiteral("file browser: %1").arg(*err));
}

QStringList FileBrowserPage::selected_files() const
{
    QStringList out;
    const LazyDirectoryItemModel *model = rfsm_->model();
    // The selection lists cells, so a row selected across three columns comes up three times; its
    // column 0 cell alone is counted. Rows without a file path, such as directories, are left out.
    for (const QModelIndex &i : w_.tree_directory_browse->selectionModel()->selectedIndexes()) {
        if (i.column() != 0)
            continue;
        const QString path = model->filename_from_index(i);
        if (!path.isEmpty())
            out.append(path);
    }
    return out;
}

QString FileBrowserPage::current_file() const
{
    return rfsm_->model()->filename_from_index(w_.tree_directory_browse->selectionModel()->currentIndex());
}

void FileBrowserPage::clear_file_contents()
{
    w_.pte_file_contents->setPlainText(QString());
}

void FileBrowserPage::on_file_delete()
{
    files::contained(diag, "delete", [&] {
        const QStringList files = selected_files();
        if (files.isEmpty())
            return;
        const QString text = QStringLiteral("Delete ") + QString::number(files.size()) +
                             QStringLiteral(" files from the attached Quorl? This operation cannot be undone?");
        if (!prompts_.confirm(w_.window, QStringLiteral("Delete Files"), text))
            return;
        // The paths were copied before the question was asked, so a tree or selection that changes
        // while the box is open alters neither the count the user confirmed nor the files removed.
        for (const QString &f : files)
            rfsm_->rm(f);
    });
}

void FileBrowserPage::on_file_download()
{
    files::contained(diag, "download", [&] {
        const QStringList files = selected_files();
        if (files.isEmpty() || !rfsm_->check_download_folder())
            return;
        clear_file_contents();
        for (const QString &f : files) {
            // Tree rows hold checked names only; a path that still could leave
            // the folder is not downloaded.
            const auto dest = rfsm_->local_destination(f);
            if (!dest) {
                diag(QStringLiteral("file browser: no local path under %1 for %2").arg(rfsm_->local_folder(), f));
                continue;
            }
            rfsm_->download(f, QDir::toNativeSeparators(*dest));
        }
    });
}

// Works on the row with the focus, not on the selection, so one file at most is viewed. The
// missing destination is what sets this request apart from a download to the local folder.
void FileBrowserPage::on_file_preview()
{
    files::contained(diag, "view", [&] {
        const QString f = current_file();
        if (!f.isEmpty())
            rfsm_->download(f, std::nullopt);
    });
}

void FileBrowserPage::on_file_sync()
{
    files::contained(diag, "download all", [&] {
        if (!rfsm_->check_download_folder())
            return;
        clear_file_contents();
        rfsm_->sync();
    });
}

void FileBrowserPage::on_file_cancel()
{
    rfsm_->cancel();
}

void FileBrowserPage::on_update_local_path()
{
    files::contained(diag, "choose folder", [&] {
        const QString dir = prompts_.existing_directory(w_.window, QStringLiteral("Select Local Path"), rfsm_->local_path());
        if (dir.isEmpty())
            return;
        if (const auto err = rfsm_->set_local_path(dir))
            diag(QStringLiteral("file browser: %1").arg(*err));
    });
}

// The state in the signal is not used: the manager can ask for the box's present state through
// append_site_id(). Called without an argument, set_local_path is given no new folder.
void FileBrowserPage::on_append_site_toggled(int)
{
    files::contained(diag, "append site id", [&] {
        if (const auto err = rfsm_->set_local_path())
            diag(QStringLiteral("file browser: %1").arg(*err));
    });
}

// --- FileBrowserView ---

bool FileBrowserPage::link_up() const
{
    // The button's caption is the record of the link the page goes by, so a changed or translated
    // caption would make this false and start_put would refuse with "Not connected" on a working
    // link.
    return w_.btn_connect->text() == QLatin1String("Disconnect");
}

void FileBrowserPage::warning(const QString &title, const QString &text)
{
    prompts_.warning(w_.window, title, text);
}

void FileBrowserPage::information(const QString &title, const QString &text)
{
    prompts_.information(w_.window, title, text);
}

void FileBrowserPage::set_enabled(FileButton button, bool on)
{
    QAbstractButton *b = nullptr;
    switch (button) {
    case FileButton::Sync:
        b = w_.btn_file_sync;
        break;
    case FileButton::Download:
        b = w_.btn_file_download;
        break;
    case FileButton::Preview:
        b = w_.btn_file_preview;
        break;
    case FileButton::Delete:
        b = w_.btn_file_delete;
        break;
    case FileButton::Cancel:
        b = w_.btn_file_cancel;
        break;
    }
    // b is null until a case sets it, so a value added to FileButton needs a case here before the
    // manager may pass it.
    b->setEnabled(on);
}

void FileBrowserPage::set_pane_text(const QString &text)
{
    w_.pte_file_contents->setPlainText(text);
}

void FileBrowserPage::append_pane_line(const QString &line)
{
    w_.pte_file_contents->appendPlainText(line);
}

void FileBrowserPage::show_batch_progress(const QString &format, qint64 maximum, qint64 value)
{
    show_bar(w_.prg_file_ops, format, maximum, value);
}

void FileBrowserPage::show_file_progress(const QString &format, qint64 maximum, qint64 value)
{
    show_bar(w_.prg_file_download, format, maximum, value);
}

void FileBrowserPage::show_local_folder(const QString &folder)
{
    w_.lbl_local_path->setText(folder);
}

bool FileBrowserPage::append_site_id() const
{
    return w_.chk_append_site->isChecked();
}

bool FileBrowserPage::is_expanded(const QModelIndex &index) const
{
    return w_.tree_directory_browse->isExpanded(index);
}
