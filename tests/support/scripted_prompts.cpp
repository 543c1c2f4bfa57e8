#include "scripted_prompts.h"

void ScriptedPrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    shown.append({QStringLiteral("warning"), title, text, parent});
}

void ScriptedPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    shown.append({QStringLiteral("information"), title, text, parent});
}

bool ScriptedPrompts::question(QWidget *parent, const QString &title, const QString &text, bool default_yes)
{
    shown.append({QStringLiteral("question"), title, text, parent,
                  default_yes ? QStringLiteral("Yes") : QStringLiteral("No")});
    return answers.isEmpty() ? true : answers.takeFirst();
}

bool ScriptedPrompts::confirm(QWidget *parent, const QString &title, const QString &text)
{
    shown.append({QStringLiteral("confirm"), title, text, parent, QStringLiteral("none")});
    return answers.isEmpty() ? true : answers.takeFirst();
}

std::optional<QString> ScriptedPrompts::get_text(QWidget *parent, const QString &title, const QString &label,
                                                 QLineEdit::EchoMode, const QString &)
{
    shown.append({QStringLiteral("text"), title, label, parent});
    return texts.isEmpty() ? std::nullopt : texts.takeFirst();
}

std::optional<int> ScriptedPrompts::get_int(QWidget *parent, const QString &title, const QString &label, int, int min,
                                            int max, int)
{
    shown.append({QStringLiteral("int"), title, label, parent});
    int_bounds.append({min, max});
    return ints.isEmpty() ? std::nullopt : ints.takeFirst();
}

QString ScriptedPrompts::open_file_name(QWidget *parent, const QString &caption, const QString &, const QString &)
{
    shown.append({QStringLiteral("open"), caption, QString(), parent});
    return file_names.isEmpty() ? QString() : file_names.takeFirst();
}

QString ScriptedPrompts::save_file_name(QWidget *parent, const QString &caption, const QString &, const QString &)
{
    shown.append({QStringLiteral("save"), caption, QString(), parent});
    return file_names.isEmpty() ? QString() : file_names.takeFirst();
}

QString ScriptedPrompts::existing_directory(QWidget *parent, const QString &caption, const QString &)
{
    shown.append({QStringLiteral("dir"), caption, QString(), parent});
    return file_names.isEmpty() ? QString() : file_names.takeFirst();
}
