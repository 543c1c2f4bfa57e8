// A MANT decoder that reads the PDU envelope and the network-layer header
// only: enough for the message list and the header fields of the detail view.
// It stands in for the full ALERT2 decoder (no application-layer reports, no
// sensor rows) and serves as the tests' and the load benchmark's decoder.
// To be replaced by an adapter over the full decoder.
#pragma once

#include "monitor/mant_decoder.h"

class MinimalMantDecoder : public MantDecoder {
public:
    MantSummary summarize(QByteArrayView api_data, const MantContext &ctx) const override;
    MantDecodeResult decode(QByteArrayView api_data, const MantContext &ctx) const override;
};
