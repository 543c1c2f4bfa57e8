/*
 * Each prompt is appended to shown and returns at once without opening a box, so a test queues its
 * answers before the step that prompts and reads shown afterwards. Queues are consumed from the
 * front, and an empty one falls back to a fixed result.
 */
#include "scripted_prompts.h"

void ScriptedPrompts::warning(QWidget *, const QString &title, const QString &text)
{
    // HeldPrompts calls this and then copies shown.last(), so the box must be the newest entry on
    // return.
    shown.append({QStringLiteral("warning"), title, text});
}

void ScriptedPrompts::information(QWidget *, const QString &title, const QString &text)
{
    shown.append({QStringLiteral("information"), title, text});
}

bool ScriptedPrompts::question(QWidget *, const QString &title, const QString &text, bool)
{
    shown.append({QStringLiteral("question"), title, text});
    // Shares its queue with confirm, so answers must be queued in the order in which both kinds
    // appear.
    return answers.isEmpty() ? true : answers.takeFirst();
}

bool ScriptedPrompts::confirm(QWidget *, const QString &title, const QString &text)
{
    shown.append({QStringLiteral("confirm"), title, text});
    return answers.isEmpty() ? true : answers.takeFirst();
}

std::optional<QString> ScriptedPrompts::get_text(QWidget *, const QString &title, const QString &label,
                                                 QLineEdit::EchoMode, const QString &)
{
    shown.append({QStringLiteral("text"), title, label});
    return texts.isEmpty() ? std::nullopt : texts.takeFirst();
}

std::optional<int> ScriptedPrompts::get_int(QWidget *, const QString &title, const QString &label, int, int min,
                                            int max, int)
{
    shown.append({QStringLiteral("int"), title, label});
    int_bounds.append({min, max});
    // The queued number is returned without a check against the bounds just recorded.
    return ints.isEmpty() ? std::nullopt : ints.takeFirst();
}

QString ScriptedPrompts::open_file_name(QWidget *, const QString &caption, const QString &, const QString &)
{
    shown.append({QStringLiteral("open"), caption, QString()});
    // Open, save and directory choosers draw on one queue; an empty name stands for cancel.
    return file_names.isEmpty() ? QString() : file_names.takeFirst();
}

QString ScriptedPrompts::save_file_name(QWidget *, const QString &caption, const QString &, const QString &)
{
    shown.append({QStringLiteral("save"), caption, QString()});
    return file_names.isEmpty() ? QString() : file_names.takeFirst();
}

QString ScriptedPrompts::existing_directory(QWidget *, const QString &caption, const QString &)
{
    shown.append({QStringLiteral("dir"), caption, QString()});
    return file_names.isEmpty() ? QString() : file_names.takeFirst();
}
