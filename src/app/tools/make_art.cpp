// Draws the program's icon (Varnolt.ico: one 128 x 128 image, 32 bits per pixel) and
// the maker's logo with its name (kvs-logo-w-name-blue.png: 122 x 181, 8-bit RGBA)
// into the folder given as the only argument. Run through scripts/make-icon.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>

namespace {
const QColor BLUE(0, 84, 166);
const QColor LIGHT_BLUE(0, 125, 255);

// Radio waves spreading from a mast, over a "V".
QImage draw_icon()
{
    QImage img(128, 128, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so it is cleared before anything is blended onto
    // it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient bg(0, 0, 0, 128);
    bg.setColorAt(0, LIGHT_BLUE);
    bg.setColorAt(1, BLUE);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    // Leaves a 4-pixel margin on each side; the area outside the rounded corners stays
    // transparent.
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 22, 22);

    QPen white(Qt::white, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    QPainterPath v;
    v.moveTo(34, 52);
    v.lineTo(64, 108);
    v.lineTo(94, 52);
    p.drawPath(v);

    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    const QPointF mast(64, 40);
    for (int r : {12, 24}) {
        const QRectF arc(mast.x() - r, mast.y() - r, 2 * r, 2 * r);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 30 and spanning 120 degrees ends at 150, so both arcs are centred on
        // straight up.
        p.drawArc(arc, 30 * 16, 120 * 16);
    }
    // Without a pen the dot keeps its radius of 6. The inner arc's stroke covers radii 9 to 15,
    // which leaves a 3-pixel gap around the dot.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(mast, 6, 6);
    return img;
}

// A simple emblem over the maker's name, all in blue.
QImage draw_logo()
{
    QImage img(122, 181, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    p.setPen(Qt::NoPen);
    p.setBrush(BLUE);
    // The outline mirrors about x = 61, half the image width: 108 and 14 both lie 47 away, and the
    // control points 90 and 32 both lie 29 away. Move points in pairs to keep the symmetry.
    QPainterPath shield;
    shield.moveTo(61, 8);
    shield.lineTo(108, 24);
    shield.cubicTo(108, 80, 90, 106, 61, 122);
    shield.cubicTo(32, 106, 14, 80, 14, 24);
    shield.closeSubpath();
    p.drawPath(shield);

    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(44, 40), QPointF(44, 96));
    p.drawLine(QPointF(44, 70), QPointF(78, 40));
    // Starts on the upper diagonal, which passes through y of about 63 at x = 52, so the strokes
    // join.
    p.drawLine(QPointF(52, 63), QPointF(80, 96));

    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    // A pixel size keeps the text the same height whatever the screen resolution.
    f.setPixelSize(19);
    p.setFont(f);
    p.setPen(BLUE);
    p.drawText(QRectF(0, 128, 122, 24), Qt::AlignCenter, QStringLiteral("KELVANE"));
    f.setBold(false);
    f.setPixelSize(15);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    // The painter holds its own copy of the font, so the changes to f take effect only once it is
    // set again.
    p.setFont(f);
    p.drawText(QRectF(0, 152, 122, 22), Qt::AlignCenter, QStringLiteral("STUDIO"));
    return img;
}

// Appends the low byte first, as the icon format requires, whatever the byte order of the host.
void put16(QByteArray &b, quint16 v)
{
    char d[2];
    qToLittleEndian(v, d);
    b.append(d, 2);
}

void put32(QByteArray &b, quint32 v)
{
    char d[4];
    qToLittleEndian(v, d);
    b.append(d, 4);
}

// One-image icon file: directory, then a 32-bit bitmap (bottom-up BGRA rows) and
// its 1-bit transparency mask.
QByteArray ico_bytes(const QImage &src)
{
    const QImage img = src.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    // Mask rows hold one bit per pixel, padded to a multiple of 4 bytes: 128 pixels take 16 bytes,
    // 130 would take 20.
    const int mask_row = ((w + 31) / 32) * 4;
    // Header, colour rows and mask together: for 128 x 128 that is 40 + 65536 + 2048 = 67624
    // bytes.
    const quint32 image_size = 40 + quint32(w * h * 4) + quint32(mask_row * h);

    QByteArray b;
    put16(b, 0);
    put16(b, 1);
    put16(b, 1);
    // The directory has one byte per dimension, in which 0 means 256.
    b.append(char(w >= 256 ? 0 : w));
    b.append(char(h >= 256 ? 0 : h));
    b.append(char(0));
    b.append(char(0));
    put16(b, 1);
    put16(b, 32);
    put32(b, image_size);
    // The bitmap follows the 6-byte file header and the single 16-byte directory entry, so it
    // starts at offset 22.
    put32(b, 6 + 16);

    put32(b, 40);
    put32(b, quint32(w));
    // An icon's bitmap header counts the colour rows and the mask rows together, so a 128-pixel
    // image states a height of 256.
    put32(b, quint32(2 * h));
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    // This size leaves out the 40-byte header, unlike the one in the directory entry.
    put32(b, quint32(w * h * 4) + quint32(mask_row * h));
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x]; // stored premultiplied-free: Format_ARGB32
            b.append(char(qBlue(c)));
            b.append(char(qGreen(c)));
            b.append(char(qRed(c)));
            b.append(char(qAlpha(c)));
        }
    }
    // A set mask bit marks a fully transparent pixel; partly transparent ones stay clear and rely
    // on their alpha byte. The leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1.
    for (int y = h - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        QByteArray row(mask_row, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
        b.append(row);
    }
    return b;
}

bool write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A short write counts as failure, just like a file that cannot be opened.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
} // namespace

int main(int argc, char *argv[])
{
    // Text drawing needs the application object. It also removes the options Qt recognises from
    // argc, so the count is checked afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resource folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!write_file(out.filePath(QStringLiteral("Varnolt.ico")), ico_bytes(draw_icon()))) {
        std::fprintf(stderr, "cannot write Varnolt.ico\n");
        return 1;
    }
    if (!draw_logo().save(out.filePath(QStringLiteral("kvs-logo-w-name-blue.png")), "PNG")) {
        std::fprintf(stderr, "cannot write kvs-logo-w-name-blue.png\n");
        return 1;
    }
    return 0;
}
