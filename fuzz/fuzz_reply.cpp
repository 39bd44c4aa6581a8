// Reply extraction and the reading of fields and lists, on arbitrary lines.
#include "services/errors.h"
#include "services/kvx208.h"
#include "services/reply_text.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // Bit 7 of the first byte selects a checked reply and its low four bits the node, so 0x85
    // means checked, node 5; the rest is the line.
    const bool checked = data[0] & 0x80;
    const int node = data[0] & 0x0F;
    const QByteArray line(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QByteArray payload = Kvx208::deal_receive_data(line, checked, node);
    if (payload != "Error" && !line.contains(payload))
        std::abort(); // the payload is always cut from the line
    (void)reply_text::byte_literal(payload);

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(payload);
    // A payload the decoder rejects is an ordinary end of the run, not a finding.
    if (decoder.hasError())
        return 0;
    for (const QString& field : reply_text::fields(text)) {
        for (const QString& item : field.split(u',')) {
            (void)reply_text::parse_decimal(item);
            (void)reply_text::parse_hex(item);
        }
    }
    // ProtocolError is the accepted answer to a bad field; another exception would escape and end
    // the run as a crash.
    try {
        (void)reply_text::decimal_field(text, 1, QStringLiteral("fuzz"));
    } catch (const ProtocolError&) {
    }
    return 0;
}
