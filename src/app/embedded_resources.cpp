/*
 * Loads the program's resources from Qt's resource system or from a folder on disk, and works out
 * the folders for the user's files. A Resources object keeps one source for its whole life: each
 * loader branches on the same flag and does not try the other source when a read fails. Unreadable
 * images give empty results, while an unusable layout throws.
 */
#include "embedded_resources.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStandardPaths>
#include <QUiLoader>

#include "link/app_version.h"

namespace {
const QString EMBEDDED_PREFIX = QStringLiteral(":/varnolt/");

// A resource that cannot be opened gives an empty array, the same as an empty resource.
QByteArray embedded_bytes(const char *name)
{
    QFile f(EMBEDDED_PREFIX + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
} // namespace

ResourceTextStream::ResourceTextStream(std::unique_ptr<QIODevice> device) : device_(std::move(device))
{
    setDevice(device_.get());
}

ResourceTextStream::~ResourceTextStream()
{
    // Members are destroyed before the base class, so the stream must let go of the device while
    // device_ still holds it.
    setDevice(nullptr);
}

Resources::Resources(bool embedded, QString resource_base) : embedded_(embedded), base_(std::move(resource_base)) {}

Resources Resources::detect(const QString &resource_base)
{
    // Probes for the layout alone, so the other three resources must be built in together with it.
    return Resources(QFile::exists(EMBEDDED_PREFIX + QLatin1String(MAINWINDOW_UI_NAME)), resource_base);
}

QString Resources::executable_dir()
{
    return QDir(QCoreApplication::applicationDirPath()).absolutePath();
}

QString Resources::fallback(const char *name) const
{
    return QDir(base_).filePath(QLatin1String(name));
}

QMainWindow *Resources::load_main_window(const QString &working_dir) const
{
    QUiLoader loader;
    loader.setWorkingDirectory(QDir(working_dir));
    QWidget *w = nullptr;
    if (embedded_) {
        // QBuffer works on this array without copying it, so the array has to outlive the buffer.
        QByteArray bytes = embedded_bytes(MAINWINDOW_UI_NAME);
        QBuffer buffer(&bytes);
        if (buffer.open(QIODevice::ReadOnly)) {
            w = loader.load(&buffer, nullptr);
            buffer.close();
        }
    } else {
        QFile f(fallback(MAINWINDOW_UI_NAME));
        if (f.open(QIODevice::ReadOnly))
            w = loader.load(&f, nullptr);
    }
    // The cast gives null both when loading failed and when the layout's root is some other
    // widget; the latter still has to be deleted.
    auto *mw = qobject_cast<QMainWindow *>(w);
    if (!mw) {
        delete w;
        throw ResourceError(QStringLiteral("Failed to load main window UI."));
    }
    return mw;
}

QPixmap Resources::load_kvs_logo() const
{
    QPixmap pm;
    if (embedded_)
        pm.loadFromData(embedded_bytes(KVS_LOGO_NAME));
    else
        pm.load(fallback(KVS_LOGO_NAME));
    return pm;
}

QIcon Resources::load_app_icon() const
{
    if (embedded_) {
        QPixmap pm;
        pm.loadFromData(embedded_bytes(VARNOLT_ICON_NAME), "ICO");
        return QIcon(pm);
    }
    return QIcon(fallback(VARNOLT_ICON_NAME));
}

std::unique_ptr<QTextStream> Resources::open_config_tlvs() const
{
    if (embedded_) {
        QByteArray bytes = embedded_bytes(CONFIG_TLVS_NAME);
        // Drops a UTF-8 byte order mark, three bytes long, so that it cannot become part of the
        // first field.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        auto buffer = std::make_unique<QBuffer>();
        // setData copies the bytes, so the buffer outlives this scope; it has to come before open.
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        auto stream = std::make_unique<ResourceTextStream>(std::move(buffer));
        stream->setEncoding(QStringConverter::Utf8);
        return stream;
    }
    const QString path = fallback(CONFIG_TLVS_NAME);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Text))
        throw ResourceError(QStringLiteral("%1: %2").arg(path, file->errorString()));
    return std::make_unique<ResourceTextStream>(std::move(file));
}

QString default_document_dir(const QStringList &parts)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    QString path = QDir(base).filePath(QLatin1String(APP_NAME));
    // Parts {"a", "b"} give Varnolt/a/b under the base. They should be relative, since filePath
    // returns an absolute part unchanged.
    for (const QString &p : parts)
        path = QDir(path).filePath(p);
    path = QDir::toNativeSeparators(path);
    if (!QDir().mkpath(path))
        throw ResourceError(QStringLiteral("Cannot create the folder %1").arg(path));
    return path;
}

QString current_or_default_dir(const QString &current_path, const QStringList &default_parts)
{
    if (!current_path.isEmpty()) {
        const QString p = QDir::fromNativeSeparators(current_path);
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        // "C:/data/x.csv" gives "C:/data". A bare "x.csv" (-1) and "/x.csv" (0) both take the
        // default folder.
        if (slash > 0)
            return QDir::toNativeSeparators(p.left(slash));
    }
    return default_document_dir(default_parts);
}
