// The monitor's MANT decoder: the ALERT2 decoder (parse_api_mant) behind the
// MantDecoder interface, with the envelope's receive context handed over as
// the decoder wants it.
#pragma once

#include <QStringList>

#include "decoder/mant.h"
#include "monitor/mant_decoder.h"

// parse_api_mant of one MANT PDU envelope in its receive context. Diagnostic
// lines are appended to *diagnostics (never printed here).
MantResult parse_mant_in_context(QByteArrayView api_data, const MantContext &ctx, QStringList *diagnostics);

// What the detail view shows of a decoded PDU.
MantDetail mant_detail_of(const Mant &m);

class Alert2MantDecoder : public MantDecoder {
public:
    // Decodes the whole PDU, so the list outcome is the one decode() gives.
    MantSummary summarize(QByteArrayView api_data, const MantContext &ctx) const override;
    // Its diagnostics were printed when the PDU arrived; they are dropped here.
    MantDecodeResult decode(QByteArrayView api_data, const MantContext &ctx) const override;
};
