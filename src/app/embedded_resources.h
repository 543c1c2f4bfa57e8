// The four resources the program carries (main-window layout, configuration table,
// icon, logo) and their loaders. When the program is built without them, each loader
// reads the file of the same name from the resource folder, the folder of the
// executable.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <stdexcept>

class QMainWindow;
class QIODevice;

class ResourceError : public std::runtime_error {
public:
    explicit ResourceError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

inline constexpr const char *MAINWINDOW_UI_NAME = "mainwindow.ui";
inline constexpr const char *KVS_LOGO_NAME = "kvs-logo-w-name-blue.png";
inline constexpr const char *VARNOLT_ICON_NAME = "Varnolt.ico";
inline constexpr const char *CONFIG_TLVS_NAME = "config-tlvs.csv";

// A text stream that owns the device it reads.
class ResourceTextStream : public QTextStream {
public:
    explicit ResourceTextStream(std::unique_ptr<QIODevice> device);
    ~ResourceTextStream() override;

private:
    std::unique_ptr<QIODevice> device_;
};

class Resources {
public:
    // `embedded`: read the built-in copies; else the files in `resource_base`.
    Resources(bool embedded, QString resource_base);
    // Built-in copies when this executable carries them, fallback folder `resource_base`.
    static Resources detect(const QString &resource_base);
    // The absolute folder of the running executable.
    static QString executable_dir();

    bool embedded() const { return embedded_; }
    const QString &resource_base() const { return base_; }

    // The main window, without parent; the window icon named in the layout is
    // resolved against `working_dir`. Throws ResourceError "Failed to load main
    // window UI." when the layout cannot be read or built.
    QMainWindow *load_main_window(const QString &working_dir) const;
    // Empty pixmap or icon when the image cannot be read.
    QPixmap load_kvs_logo() const;
    QIcon load_app_icon() const;
    // The configuration table as text; throws ResourceError with the system's reason
    // when the fallback file cannot be opened.
    std::unique_ptr<QTextStream> open_config_tlvs() const;

private:
    QString fallback(const char *name) const;

    bool embedded_;
    QString base_;
};

// The folder "Varnolt" in the user's documents folder (home folder when Qt knows no
// documents folder), then each of `parts`; created when missing. Throws
// ResourceError when it cannot be created.
QString default_document_dir(const QStringList &parts = {});
// The folder of `current_path` when that has one (not checked, not created), else
// default_document_dir(default_parts).
QString current_or_default_dir(const QString &current_path, const QStringList &default_parts = {});
