// Configuration files from the form and into it: Save, Save As, Load, and the
// Read From File / Revert button.
#pragma once

#include <QString>
#include <functional>

#include "config/widgets/config_state.h"

class AddressTables;
class ConfigValues;

class ConfigFiles {
public:
    // config_dir: the folder a file dialog opens in for the current file (none:
    // the dialog's own choice).
    ConfigFiles(ConfigState &state, ConfigValues &values, AddressTables &lists,
                std::function<QString(const QString &current_filename)> config_dir)
        : s_(state), values_(values), lists_(lists), config_dir_(std::move(config_dir))
    {
    }

    // To the current file; through on_save_as when there is none.
    void on_save();
    // Asks for a file, which becomes the current file, and saves to it.
    void on_save_as();
    void on_load();
    // Loads the current file again; asks for one when there is none.
    void on_revert();
    // Reads the whole file first; one that does not read changes nothing (a
    // warning names the line). Otherwise empties both address tables, sets
    // "Modified" and applies the entries in order up to the first that cannot be
    // applied (a warning). Only a file that loaded whole becomes the current file.
    void _load_file(const QString &filename);

private:
    // Refuses with a "Save Failed" warning a form that cannot be saved whole.
    bool save_to(const QString &path);
    QString dialog_dir() const;
    void set_revert_text(const QString &format, const QString &filename);

    ConfigState &s_;
    ConfigValues &values_;
    AddressTables &lists_;
    std::function<QString(const QString &)> config_dir_;
};
