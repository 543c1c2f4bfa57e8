/*
 * Blocks the caller on a modal Qt box or dialog and turns the outcome into a plain value. The four
 * message boxes share one helper, which returns the pressed button for the yes/no and ok/cancel
 * forms to compare. Input and file choosers go straight to Qt's static dialogs, and no state is
 * kept between calls.
 */
#include "kit/prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {
// The result is the StandardButton value of the button that closed the box. exec runs a nested
// event loop, so other events are handled before this returns.
int run_box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Without this the box stays on Qt's AutoText, which guesses from the content whether to
    // render it as rich text.
    box.setTextFormat(Qt::PlainText);
    // NoButton skips the call and leaves the choice of default to Qt.
    if (def != QMessageBox::NoButton)
        box.setDefaultButton(def);
    return box.exec();
}
} // namespace

void MessageBoxPrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBoxPrompts::question(QWidget *parent, const QString &title, const QString &text, bool default_yes)
{
    // Escape or closing the window counts as No, even when default_yes is set.
    return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                   default_yes ? QMessageBox::Yes : QMessageBox::No)
        == QMessageBox::Yes;
}

bool MessageBoxPrompts::confirm(QWidget *parent, const QString &title, const QString &text)
{
    return run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                   QMessageBox::NoButton)
        == QMessageBox::Ok;
}

std::optional<QString> MessageBoxPrompts::get_text(QWidget *parent, const QString &title, const QString &label,
                                                   QLineEdit::EchoMode echo, const QString &text)
{
    bool ok = false;
    const QString t = QInputDialog::getText(parent, title, label, echo, text, &ok);
    // Ok on an empty field gives an engaged optional holding an empty string, so callers can tell
    // it from a cancel.
    return ok ? std::optional<QString>(t) : std::nullopt;
}

std::optional<int> MessageBoxPrompts::get_int(QWidget *parent, const QString &title, const QString &label, int value,
                                              int min, int max, int step)
{
    bool ok = false;
    const int n = QInputDialog::getInt(parent, title, label, value, min, max, step, &ok);
    // On cancel getInt returns the initial value, so only ok separates that from an accepted
    // number.
    return ok ? std::optional<int>(n) : std::nullopt;
}

QString MessageBoxPrompts::open_file_name(QWidget *parent, const QString &caption, const QString &dir,
                                          const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString MessageBoxPrompts::save_file_name(QWidget *parent, const QString &caption, const QString &dir,
                                          const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString MessageBoxPrompts::existing_directory(QWidget *parent, const QString &caption, const QString &dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}
