// The File browser page: the tree of the device's file system, the buttons that
// download, view, delete and cancel, the text pane, the two progress bars and the
// local download folder. It shows what the file browser's manager asks of it and
// owns that manager (rfsm), which does the work below the page.
#pragma once

#include <QFont>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "files/file_browser_view.h"
#include "files/remote_filesystem.h"

class Prompts;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeView;
class QWidget;

// The widgets the page works with, taken from the main window by the shell.
struct FileBrowserWidgets {
    QWidget *window = nullptr;          // parent of the page's boxes and dialogs
    QPushButton *btn_connect = nullptr; // "Disconnect" while a device is connected or being connected
    QTreeView *tree_directory_browse = nullptr;
    QToolButton *btn_file_sync = nullptr;
    QToolButton *btn_file_download = nullptr;
    QToolButton *btn_file_preview = nullptr;
    QToolButton *btn_file_delete = nullptr;
    QPlainTextEdit *pte_file_contents = nullptr;
    QProgressBar *prg_file_ops = nullptr;
    QProgressBar *prg_file_download = nullptr;
    QPushButton *btn_file_cancel = nullptr;
    QLabel *lbl_local_path = nullptr;
    QToolButton *btn_file_update_local = nullptr;
    QCheckBox *chk_append_site = nullptr;
    QFont font;                                        // the application's default font
    std::function<QIcon(const QString &glyph)> glyph; // a button glyph in the page's icon colour
};

class FileBrowserPage : public QObject, public FileBrowserView {
    Q_OBJECT
public:
    // documents: the user's documents folder; downloads go under its "Quorl"
    // folder until the user chooses another. Runs the page's set-up.
    FileBrowserPage(FileBrowserWidgets widgets, Prompts &prompts, const QString &documents,
                    RemoteFileSystemManager::Env env);
    ~FileBrowserPage() override;

    RemoteFileSystemManager &rfsm() { return *rfsm_; }

    // Device paths of the selected file rows, each row once, in the selection's order.
    QStringList selected_files() const;
    // Device path of the row with the focus; empty for the root, a directory or none.
    QString current_file() const;
    void clear_file_contents();

    // The page's buttons.
    void on_file_delete();
    void on_file_download();
    void on_file_preview();
    void on_file_sync();
    void on_file_cancel();
    void on_update_local_path();
    void on_append_site_toggled(int state);

    // FileBrowserView
    bool link_up() const override;
    void warning(const QString &title, const QString &text) override;
    void information(const QString &title, const QString &text) override;
    void set_enabled(FileButton button, bool on) override;
    void set_pane_text(const QString &text) override;
    void append_pane_line(const QString &line) override;
    void show_batch_progress(const QString &format, qint64 maximum, qint64 value) override;
    void show_file_progress(const QString &format, qint64 maximum, qint64 value) override;
    void show_local_folder(const QString &folder) override;
    bool append_site_id() const override;
    bool is_expanded(const QModelIndex &index) const override;

private:
    void init_layout(const QString &documents);
    // A handler's step that cannot go on ends the handler with a diagnostic.

    FileBrowserWidgets w_;
    Prompts &prompts_;
    std::unique_ptr<RemoteFileSystemManager> rfsm_;
};
