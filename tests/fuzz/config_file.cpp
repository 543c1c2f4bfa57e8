// Configuration-file loading of outside bytes: no crash, and what the writer
// makes of the entries read reads back as the same entries.
#include "config/config_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const ConfigReadResult r = parse_config_text(bytes);
    if (!r.ok) {
        FUZZ_CHECK(!r.error_text.isEmpty());
        FUZZ_CHECK(r.error_line >= 1 && r.error_line == r.entries.size() + 1);
        (void)r.message();
        return 0;
    }
    FUZZ_CHECK(r.error_line == 0);

    // Each value's written form reads back as the value.
    for (const ConfigEntry &e : r.entries) {
        FUZZ_CHECK(!e.name.isEmpty());
        const ConfigValue back = parse_config_value(format_config_value(e.value));
        FUZZ_CHECK(back == e.value);
    }

    // The whole file as a save would write it.
    ConfigFileContent c;
    for (const ConfigEntry &e : r.entries) {
        if (e.name == ADDR_LIST_0_NAME)
            c.addr_list_0 = std::get<QList<qint64>>(e.value);
        else if (e.name == ADDR_LIST_1_NAME)
            c.addr_list_1 = std::get<QList<qint64>>(e.value);
        else if (e.name == ENCRYPTION_KEYS_NAME)
            c.encryption_keys = std::get<QString>(e.value);
        else
            c.variables.append(e);
    }
    QList<ConfigEntry> expected = c.variables;
    expected.append({ADDR_LIST_0_NAME, c.addr_list_0});
    expected.append({ADDR_LIST_1_NAME, c.addr_list_1});
    if (!c.encryption_keys.isEmpty())
        expected.append({ENCRYPTION_KEYS_NAME, c.encryption_keys});
    for (const QString &eol : {QStringLiteral("\n"), QStringLiteral("\r\n")}) {
        QByteArray written;
        try {
            written = encode_config_text(format_config_text(c, eol));
        } catch (const ConfigFileError &) {
            return 0; // a text the system's encoding cannot hold is refused, not written
        }
        const ConfigReadResult back = parse_config_text(written);
        FUZZ_CHECK(back.ok);
        FUZZ_CHECK(back.entries == expected);
        // Written again, byte for byte the same.
        FUZZ_CHECK(encode_config_text(format_config_text(c, eol)) == written);
    }
    return 0;
}
