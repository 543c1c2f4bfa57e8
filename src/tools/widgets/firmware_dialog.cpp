#include "tools/widgets/firmware_dialog.h"

#include <QProgressBar>
#include <QProgressDialog>
#include <QStyle>
#include <QStyleFactory>
#include <climits>

#include "kit/prompts.h"

namespace {

// Bytes per step, so that the range fits an int.
qint64 unit_for(qint64 maximum)
{
    return maximum <= INT_MAX ? 1 : maximum / INT_MAX + 1;
}

} // namespace

FirmwareDialog::FirmwareDialog(QWidget *window, Prompts &prompts) : window_(window), prompts_(prompts) {}

FirmwareDialog::~FirmwareDialog()
{
    delete progress_; // before the style its bar uses
}

QString FirmwareDialog::choose_file()
{
    return prompts_.open_file_name(window_, QStringLiteral("Firmware File to Load..."), QString(),
                                   QStringLiteral("*.gpg"));
}

void FirmwareDialog::warning(const QString &title, const QString &text)
{
    prompts_.warning(window_, title, text);
}

void FirmwareDialog::information(const QString &title, const QString &text)
{
    prompts_.information(window_, title, text);
}

void FirmwareDialog::open_progress(qint64 maximum, std::function<void()> on_cancel)
{
    if (progress_) {
        progress_->hide();
        progress_->deleteLater();
    }
    if (!fusion_)
        fusion_.reset(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString label = QStringLiteral("Sending Firmware ...");
    unit_ = unit_for(maximum);
    auto *dlg = new QProgressDialog(label, QStringLiteral("Cancel"), 0, static_cast<int>(maximum / unit_), window_);
    dlg->setWindowTitle(FIRMWARE_DONE_TITLE);
    // The update ends it, on the device's acceptance or a failure, not the bar
    // reaching its end when the last block is merely sent.
    dlg->setAutoReset(false);
    dlg->setAutoClose(false);
    auto *bar = new QProgressBar;
    bar->setAccessibleName(label); // the dialog's label is not the bar's buddy
    if (fusion_)
        bar->setStyle(fusion_.get());
    bar->setFormat(QStringLiteral("Sending firmware..."));
    bar->setTextVisible(true);
    dlg->setBar(bar);
    dlg->setMinimumDuration(0);
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setValue(0);
    QObject::connect(dlg, &QProgressDialog::canceled, dlg, [cb = std::move(on_cancel)] { cb(); });
    progress_ = dlg;
    bar_ = bar;
}

void FirmwareDialog::show_progress_dialog(qint64 maximum)
{
    if (!progress_)
        return;
    unit_ = unit_for(maximum);
    progress_->setMaximum(static_cast<int>(maximum / unit_));
    progress_->setFixedWidth(500);
    progress_->show();
}

void FirmwareDialog::set_progress(qint64 value, const QString &text)
{
    if (!progress_)
        return;
    if (bar_)
        bar_->setFormat(text);
    progress_->setValue(static_cast<int>(value / unit_));
}

void FirmwareDialog::close_progress()
{
    if (!progress_)
        return;
    progress_->cancel();
    // Not left behind as a hidden window; it may be the sender of the cancel
    // being handled, so it goes once control is back in the event loop.
    progress_->deleteLater();
}

FirmwareUpdater::FirmwareUpdater(QWidget *window, Prompts &prompts, FirmwareTarget &target,
                                 const FirmwareTimings &timings, std::unique_ptr<FileTimer> timer,
                                 FirmwareUpdate::Clock clock)
    : dialog_(window, prompts), update_(target, dialog_, timings, std::move(timer), std::move(clock))
{
}
