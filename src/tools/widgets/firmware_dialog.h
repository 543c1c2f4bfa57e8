// The firmware update on the main window: the file dialog and boxes through
// the prompt seam, and a window-modal progress dialog whose bar (Fusion style)
// shows "x of y" and which stays until the update ends, whatever its value;
// then it goes. Its range counts bytes, or larger units for files beyond an
// int's range.
// FirmwareUpdater is what the window holds: it runs the update on its target.
#pragma once

#include <QPointer>
#include <memory>

#include "tools/firmware_update.h"

class Prompts;
class QProgressBar;
class QProgressDialog;
class QStyle;
class QWidget;

class FirmwareDialog : public FirmwareView {
public:
    FirmwareDialog(QWidget *window, Prompts &prompts);
    ~FirmwareDialog() override;

    QString choose_file() override;
    void warning(const QString &title, const QString &text) override;
    void information(const QString &title, const QString &text) override;
    void open_progress(qint64 maximum, std::function<void()> on_cancel) override;
    void show_progress_dialog(qint64 maximum) override;
    void set_progress(qint64 value, const QString &text) override;
    void close_progress() override;

    // The dialog of the last update, while it lives; and its bar.
    QProgressDialog *firmware_progress() const { return progress_; }
    QProgressBar *bar() const { return bar_; }

private:
    QWidget *window_;
    Prompts &prompts_;
    std::unique_ptr<QStyle> fusion_; // a widget does not own the style it is given
    QPointer<QProgressDialog> progress_;
    QPointer<QProgressBar> bar_;
    qint64 unit_ = 1; // bytes per step of the dialog's range
};

class FirmwareUpdater {
public:
    FirmwareUpdater(QWidget *window, Prompts &prompts, FirmwareTarget &target, const FirmwareTimings &timings,
                    std::unique_ptr<FileTimer> timer = {}, FirmwareUpdate::Clock clock = {});

    // The slot of action_apply_firmware_update.
    void on_update_firmware() { update_.on_update_firmware(); }

    FirmwareDialog &dialog() { return dialog_; }
    FirmwareUpdate &update() { return update_; }

private:
    FirmwareDialog dialog_;
    FirmwareUpdate update_;
};
