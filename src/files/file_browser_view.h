// What the file browser shows and asks of its page; the page's widget layer
// implements it, tests record it.
#pragma once

#include <QModelIndex>
#include <QString>

enum class FileButton { Sync, Download, Preview, Delete, Cancel };

class FileBrowserView {
public:
    virtual ~FileBrowserView() = default;
    // A device is connected or a connection attempt runs.
    virtual bool link_up() const = 0;
    // Modal boxes with one Ok button.
    virtual void warning(const QString &title, const QString &text) = 0;
    virtual void information(const QString &title, const QString &text) = 0;
    virtual void set_enabled(FileButton button, bool on) = 0;
    // The text pane: its whole text, or one more paragraph.
    virtual void set_pane_text(const QString &text) = 0;
    virtual void append_pane_line(const QString &line) = 0;
    // The bars of the batch and of the current file ("%v" value, "%m" maximum).
    virtual void show_batch_progress(const QString &format, qint64 maximum, qint64 value) = 0;
    virtual void show_file_progress(const QString &format, qint64 maximum, qint64 value) = 0;
    // The download folder in use.
    virtual void show_local_folder(const QString &folder) = 0;
    // "Append Site ID" is ticked.
    virtual bool append_site_id() const = 0;
    // The tree view shows the model's row expanded.
    virtual bool is_expanded(const QModelIndex &index) const = 0;
};
