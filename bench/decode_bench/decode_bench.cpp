// Decodes every MANT PDU of a message log (*.a2b) or of a generated mix and
// prints PDUs and rows per second; with --dump it prints the decoded messages
// as tab-separated lines for golden comparisons.
//
// Logs are read through the message monitor's own log reader and envelope
// walk, the same code that loads a log into the message list.

#include "decoder/mant.h"
#include "link/tlv.h"
#include "monitor/alert2_mant_decoder.h"
#include "monitor/envelope.h"
#include "monitor/message_log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

// One frame of a log that carried a data envelope: its value, or why the
// frame was not usable.
struct Record {
    qint64 number = 0; // position of the frame in the file, from 0
    QByteArrayView value;
    QString error;
};

// The data envelopes of a log, kept in one buffer.
struct LogContents {
    QByteArray arena;
    std::vector<Record> records;
    qint64 incomplete_at = -1; // frame number at which the log ends inside a frame
    QString read_error;
};

LogContents read_log(QIODevice &dev)
{
    LogContents out;
    struct Pending {
        qint64 number;
        qsizetype offset, size;
        QString error;
    };
    std::vector<Pending> pending;
    qint64 current = 0;
    LogReadCallbacks cb;
    cb.frame = [&](qint64 n) { current = n; };
    cb.envelope = [&](QByteArrayView value) {
        pending.push_back({current, out.arena.size(), value.size(), QString()});
        out.arena.append(value);
        return true;
    };
    cb.diag = [&](const QString &line) { pending.push_back({current, 0, 0, line}); };
    const LogReadResult r = read_message_log(dev, cb);
    out.records.reserve(pending.size());
    for (const Pending &p : pending)
        out.records.push_back({p.number, QByteArrayView(out.arena).sliced(p.offset, p.size), p.error});
    if (r.end == LogReadResult::End::Incomplete)
        out.incomplete_at = r.frames;
    else if (r.end == LogReadResult::End::ReadError)
        out.read_error = r.error;
    return out;
}

// What decoding one record produced, in envelope order.
struct Decoded {
    struct Item {
        enum Kind { Pdu, AirLinkError, PduError } kind;
        std::optional<Mant> mant;
        QString error;
    };
    std::vector<Item> items;
    QString error; // the envelope itself could not be read to its end
};

// Receive time of envelopes that carry none.
double g_arrival = 0;

Decoded decode_record(QByteArrayView value, QStringList *diagnostics)
{
    Decoded out;
    EnvelopeWalker walker = parse_api2_data_envelope(value, g_arrival);
    EnvelopeWalker::Item item;
    while (walker.next(item)) {
        if (item.kind == EnvelopeWalker::Item::AirLink) {
            if (!item.error.isEmpty())
                out.items.push_back({Decoded::Item::PduError, std::nullopt, item.error});
            else if (item.listed())
                out.items.push_back({Decoded::Item::AirLinkError, std::nullopt, QString()});
            continue;
        }
        MantResult r = parse_mant_in_context(item.value, walker.mant_context(), diagnostics);
        if (r.ok())
            out.items.push_back({Decoded::Item::Pdu, std::move(r.mant), QString()});
        else if (r.status == MantResult::Status::NoHeader)
            out.items.push_back({Decoded::Item::PduError, std::nullopt, QStringLiteral("missing MANT header!")});
        else
            out.items.push_back({Decoded::Item::PduError, std::nullopt, r.error});
    }
    out.error = walker.error();
    return out;
}

// ---- generated mix --------------------------------------------------------

QByteArray tlv(int type, const QByteArray &value)
{
    QByteArray out;
    append_tlv(out, type, value);
    return out;
}

QByteArray be(quint64 v, int n)
{
    QByteArray out(n, '\0');
    for (int k = n - 1; k >= 0; --k, v >>= 8)
        out[k] = char(v & 0xFF);
    return out;
}

QByteArray mant_pdu(int port, int src, const QByteArray &app)
{
    QByteArray h;
    h.append(char(0x40));
    h.append(char(port << 4));
    h.append(char(0x10 | ((app.size() >> 8) & 0x0F)));
    h.append(char(app.size() & 0xFF));
    h.append(be(src, 2));
    return h + app;
}

// A general sensor report as stations send it: control byte with the message
// time, then three or four values (fp2, 16-bit unsigned, 16-bit signed).
QByteArray gsr_app(QRandomGenerator &rng, quint64 ms)
{
    const int secs = static_cast<int>((ms / 1000) % 43200);
    QByteArray r;
    const int n = 3 + rng.bounded(2);
    for (int k = 0; k < n; ++k) {
        r.append(char(rng.bounded(9)));
        switch (k % 3) {
        case 0:
            r.append(char(0x32));
            r.append(be(0x2000 | rng.bounded(0x1000), 2));
            break;
        case 1:
            r.append(char(0x12));
            r.append(be(rng.bounded(65536), 2));
            break;
        default:
            r.append(char(0x22));
            r.append(be(rng.bounded(65536), 2));
            break;
        }
    }
    return QByteArray("\x04", 1) + be(secs, 2) + QByteArray("\x01", 1) + be(r.size(), 1) + r;
}

QByteArray other_app(QRandomGenerator &rng, quint64 ms, int &port)
{
    const QByteArray ctl = QByteArray("\x04", 1) + be((ms / 1000) % 43200, 2);
    port = 0;
    switch (rng.bounded(10)) {
    case 0:
        return ctl + QByteArray::fromHex("02 07 00 12 2A 0A 0A 05 00");                      // TBR
    case 1:
        return ctl + QByteArray::fromHex("03 05 26 32 27 10 0F 04 06 41 00 FA FF FF 38");   // MSR3, MSR4
    case 2:
        return ctl + QByteArray::fromHex("05 0A 3F 00 7D FF 38 01 00 00 05 81");             // status
    case 3:
        return ctl + QByteArray::fromHex("07 0D FF E2 8C 64 07 4F 22 00 0A 00 0B FF F6");   // TSR
    case 4:
        return ctl + QByteArray::fromHex("FA 04 07 22 FF 9C FB 02 00 07");                   // SET, GET
    case 5:
        port = 1;
        return ctl + QByteArray::fromHex("34 12 56 07 01 E2 03 0A");                         // CCN
    case 6:
        port = 8;
        return QByteArray::fromHex("01 02");
    case 7:
        return ctl + QByteArray::fromHex("01 03 05 11 2A 06 00"); // decoder error after a row
    case 8:
        return ctl + QByteArray::fromHex("01 0C FF D1 3C 01 11 07 FF D1 0A 02 11 08");
    default:
        return gsr_app(rng, ms);
    }
}

QByteArray envelope_value(QRandomGenerator &rng, quint64 ms, bool gsr_only)
{
    int port = 0;
    const QByteArray app = gsr_only ? gsr_app(rng, ms) : other_app(rng, ms, port);
    QByteArray pdu = mant_pdu(port, 1000 + rng.bounded(50), app);
    const qsizetype hsize = mant_header_size(pdu).value_or(6);
    if (!gsr_only && rng.bounded(50) == 0)
        pdu.chop(1); // now and then a PDU whose payload is one byte short
    QByteArray airlink = tlv(API2_AL_FEC, be(1, 1)) + tlv(API2_AL_SYM_ERR, be(2, 1))
                         + tlv(API2_AL_BLK_ERR, QByteArray::fromHex("0101"))
                         + tlv(API2_AL_FRAME_LEN, be(pdu.size(), 1)) + tlv(API2_AL_NLVL, be(30, 1))
                         + tlv(API2_AL_N_MANT_PDU, be(1, 1));
    if (!gsr_only && rng.bounded(40) == 0)
        airlink += tlv(API2_AL_ERR, be(3, 1));
    const QByteArray mant = tlv(API2_MANT_HEADER, pdu.left(hsize)) + tlv(API2_MANT_PAYLOAD, pdu.mid(hsize))
                            + tlv(API2_MANT_AUTHENTIC, be(1, 1));
    return tlv(API2_IND_TIME_EXT, be(ms, 6)) + tlv(API2_CLOCK_STATUS, be(0, 1)) + tlv(API2_AGENCY_ID, "DEMO")
           + tlv(API2_IND_ADDR, be(1000, 2)) + tlv(API2_AIRLINK_ENV, airlink) + tlv(API2_MANT_ENV, mant);
}

QByteArray framed(const QByteArray &value)
{
    QByteArray rec;
    append_ext(rec, API2_ALERT2_DATA_ENV);
    append_ext(rec, static_cast<int>(value.size()));
    rec += value;
    QByteArray out("AL22b");
    append_ext(out, static_cast<int>(rec.size()));
    return out + rec;
}

// ---- dump -------------------------------------------------------------------
//
// One line per fact, tab-separated, in log order:
//   M  id  source  destination ("" if none)  port  app PDU id ("" if none)  receive time
//   R  id  Type  Time  Sensor ID  Sensor Description  Value   (as the sensor table shows them)
//   E  id  text        a listed message whose report decoder failed
//   E  rN  text        record N (frame position in the file, from 0) or a PDU in it that
//                      gave no message
// Message ids count as the message list does: AirLink error records take an
// id too, though they get no line here.

void dump(QTextStream &out, const std::vector<Record> &records)
{
    qint64 id = 0;
    QStringList diagnostics;
    for (const Record &rec : records) {
        if (!rec.error.isEmpty()) {
            out << "E\tr" << rec.number << '\t' << rec.error << '\n';
            continue;
        }
        const Decoded d = decode_record(rec.value, &diagnostics);
        for (const Decoded::Item &item : d.items) {
            if (item.kind == Decoded::Item::AirLinkError) {
                ++id; // listed as a message of its own, with no line here
                continue;
            }
            if (item.kind == Decoded::Item::PduError) {
                out << "E\tr" << rec.number << '\t' << item.error << '\n';
                continue;
            }
            const Mant &m = *item.mant;
            const qint64 mid = id++;
            out << "M\t" << mid << '\t' << m.src_addr << '\t'
                << (m.dest_addr ? QString::number(*m.dest_addr) : QString()) << '\t' << m.port << '\t'
                << m.apdu_id_text() << '\t' << format_timestamp(m.timestamp) << '\n';
            for (const SensorData &s : m.sensor_data)
                out << "R\t" << mid << '\t' << s.msg_type() << '\t' << format_timestamp(s.timestamp, false) << '\t'
                    << s.sensor_id_text() << '\t' << s.sensor_description().value_or(QString()) << '\t'
                    << s.value_with_units() << '\n';
            if (m.payload_type == QLatin1String("Invalid or Unknown"))
                out << "E\t" << mid << '\t' << m.decode_error << '\n';
        }
        if (!d.error.isEmpty())
            out << "E\tr" << rec.number << '\t' << d.error << '\n';
    }
}

int usage()
{
    std::fputs("usage: decode_bench [--a2b FILE | --generate N [--mix gsr|all]] [--write FILE] [--passes K] "
               "[--dump]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString a2b, write_to;
    qint64 generate = 1000000;
    bool gsr_only = true, do_dump = false;
    int passes = 3;
    const QStringList args = app.arguments();
    for (int k = 1; k < args.size(); ++k) {
        const QString &a = args[k];
        const bool has_next = k + 1 < args.size();
        if (a == QLatin1String("--a2b") && has_next)
            a2b = args[++k];
        else if (a == QLatin1String("--generate") && has_next)
            generate = args[++k].toLongLong();
        else if (a == QLatin1String("--mix") && has_next)
            gsr_only = args[++k] != QLatin1String("all");
        else if (a == QLatin1String("--write") && has_next)
            write_to = args[++k];
        else if (a == QLatin1String("--passes") && has_next)
            passes = qMax(1, args[++k].toInt());
        else if (a == QLatin1String("--dump"))
            do_dump = true;
        else
            return usage();
    }

    g_arrival = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    LogContents log;
    if (!a2b.isEmpty()) {
        QString error;
        const auto f = open_message_log(a2b, &error);
        if (!f) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(a2b), qPrintable(error));
            return 1;
        }
        log = read_log(*f);
    } else {
        QByteArray file;
        QRandomGenerator rng(2023);
        const quint64 start_ms = 1700000000000ULL;
        for (qint64 k = 0; k < generate; ++k)
            file += framed(envelope_value(rng, start_ms + quint64(k) * 250, gsr_only));
        if (!write_to.isEmpty()) {
            QFile f(write_to);
            if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(write_to));
                return 1;
            }
        }
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        log = read_log(buffer);
    }
    if (!log.read_error.isEmpty()) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(a2b), qPrintable(log.read_error));
        return 1;
    }
    const std::vector<Record> &records = log.records;
    const qint64 incomplete_at = log.incomplete_at;

    if (do_dump) {
        QTextStream out(stdout);
        dump(out, records);
        if (incomplete_at >= 0)
            out << "E\tr" << incomplete_at << "\tIncomplete message found in message log!\n";
        return 0;
    }

    // Decode every record per pass; the best pass counts.
    qint64 pdus = 0, rows = 0, errors = 0;
    double best = 0;
    QStringList diagnostics;
    for (int p = 0; p < passes; ++p) {
        pdus = rows = errors = 0;
        QElapsedTimer timer;
        timer.start();
        for (const Record &rec : records) {
            if (!rec.error.isEmpty()) {
                ++errors;
                continue;
            }
            const Decoded d = decode_record(rec.value, &diagnostics);
            for (const Decoded::Item &item : d.items) {
                if (item.kind == Decoded::Item::Pdu) {
                    ++pdus;
                    rows += item.mant->sensor_data.size();
                } else if (item.kind == Decoded::Item::PduError) {
                    ++errors;
                }
            }
            diagnostics.clear();
        }
        const double s = timer.nsecsElapsed() / 1e9;
        if (p == 0 || s < best)
            best = s;
    }

    // parse_api_mant alone, over the MANT envelopes picked out beforehand.
    struct MantInput {
        QByteArrayView value;
        std::optional<double> timestamp;
    };
    std::vector<MantInput> inputs;
    for (const Record &rec : records) {
        if (!rec.error.isEmpty())
            continue;
        EnvelopeWalker walker = parse_api2_data_envelope(rec.value, g_arrival);
        EnvelopeWalker::Item item;
        while (walker.next(item)) {
            if (item.kind == EnvelopeWalker::Item::Mant)
                inputs.push_back({item.value, walker.mant_context().timestamp});
        }
    }
    double mant_best = 0;
    qint64 mant_pdus = 0;
    for (int p = 0; p < passes; ++p) {
        mant_pdus = 0;
        QElapsedTimer timer;
        timer.start();
        for (const MantInput &in : inputs) {
            const MantResult r =
                parse_api_mant(in.value, nullptr, std::nullopt, in.timestamp, std::nullopt, std::nullopt, &diagnostics);
            mant_pdus += r.ok();
        }
        const double s = timer.nsecsElapsed() / 1e9;
        if (p == 0 || s < mant_best)
            mant_best = s;
        diagnostics.clear();
    }

    // Text of every row as the sensor table shows it, built once per row.
    QElapsedTimer ftimer;
    ftimer.start();
    qint64 chars = 0, frows = 0;
    for (const Record &rec : records) {
        if (!rec.error.isEmpty())
            continue;
        const Decoded d = decode_record(rec.value, &diagnostics);
        for (const Decoded::Item &item : d.items) {
            if (item.kind != Decoded::Item::Pdu)
                continue;
            for (const SensorData &s : item.mant->sensor_data) {
                chars += s.msg_type().size() + format_timestamp(s.timestamp, false).size()
                         + s.sensor_id_text().size() + s.sensor_description().value_or(QString()).size()
                         + s.value_with_units().size();
                ++frows;
            }
        }
        diagnostics.clear();
    }
    const double fs = ftimer.nsecsElapsed() / 1e9;

    std::printf("records: %zu, PDUs: %lld, rows: %lld, errors: %lld%s\n", records.size(), pdus, rows, errors,
                incomplete_at >= 0 ? " (log ends inside a frame)" : "");
    std::printf("decode with envelopes: %.0f PDUs/s, %.0f rows/s (best of %d passes, %.3f s)\n", best > 0 ? pdus / best : 0.0,
                best > 0 ? rows / best : 0.0, passes, best);
    std::printf("parse_api_mant alone: %.0f PDUs/s (%lld decoded, best of %d passes)\n",
                mant_best > 0 ? mant_pdus / mant_best : 0.0, mant_pdus, passes);
    std::printf("decode and format rows: %.0f rows/s (%lld characters)\n", fs > 0 ? frows / fs : 0.0, chars);
    return 0;
}
