#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target from the tests' fixtures.

Run from anywhere; it rewrites the seed-*.bin files under corpus/ and leaves
regression files (regress-*) alone. Seeds are kept small on purpose."""
import ast
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)


def ext(n):
    return bytes([n]) if n < 128 else bytes([(n >> 8) | 0x80, n & 0xFF])


def tlv(t, v):
    return ext(t) + ext(len(v)) + v


def uint(t, v):
    n = max(1, (v.bit_length() + 7) // 8)
    return tlv(t, v.to_bytes(n, 'big'))


def frame(payload):
    return b'AL22b' + ext(len(payload)) + payload


def h(s):
    return bytes.fromhex(s.replace('|', ' '))


def read(rel):
    with open(os.path.join(TESTS, rel), encoding='utf-8') as f:
        return f.read()


def cpp_strings(text, pattern):
    """String literals captured by pattern (one C++ literal group each)."""
    out = []
    for m in re.finditer(pattern, text):
        lit = m.group(1)
        try:
            out.append(ast.literal_eval('"' + lit + '"').encode('latin-1', 'backslashreplace'))
        except Exception:
            pass
    return out


def pdus():
    src = read('decoder/mant_cases.h')
    out = []
    for m in re.finditer(r'\{"[^"]*", "[^"]*", "([^"]*)"', src):
        text = m.group(1)
        port = 0 if text.startswith('srp:') else 1 if text.startswith('ccn:') else None
        try:
            if port is None:
                out.append(h(text))
            else:
                app = h(text[4:])
                out.append(bytes([0x40, port << 4, (len(app) >> 8) & 0x0F, len(app) & 0xFF, 0, 1]) + app)
        except ValueError:
            pass
    return out


def mant_env_value(pdu):
    hs = min(6, len(pdu))
    v = tlv(1024, pdu[:hs])
    if len(pdu) > hs:
        v += tlv(1025, pdu[hs:])
    return v + uint(1028, 1)


def envelopes(p):
    time_r = tlv(125, (1700000000250).to_bytes(6, 'big'))
    e1 = h("7D 06 01 8B CF E5 68 FA | 7F 01 00 | 77 04 44 45 4D 4F | 18 02 03 E8"
           "| 14 19 84 4E 01 01 84 4F 01 02 84 50 02 01 01 84 51 01 1A 84 52 01 1E 84 53 01 01"
           "| 15 24 84 00 06 40 00 00 14 03 E8 84 01 14 04 8C A0 01 0F 01 32 20 7D 00 12 00 64 FF D1 3C 07 32 44 D2"
           "  84 04 01 01")
    e2 = h("7D 06 01 8B CF E5 68 FA 14 12 84 51 01 28 84 54 01 03 84 4C 02 00 28 84 4D 02 40 00")
    out = [e1, e2, time_r + tlv(21, mant_env_value(p[0])),
           time_r + tlv(20, tlv(1110, h('05')) + uint(1108, 3)) + tlv(21, mant_env_value(p[1])),
           tlv(21, tlv(1024, h('40 00 00 05 00 01')) + tlv(1025, h('00 01 00 00')))]
    for pdu in p[2:12]:
        out.append(time_r + tlv(21, mant_env_value(pdu)))
    return out


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def main():
    for t in os.listdir(os.path.join(HERE, 'corpus')) if os.path.isdir(os.path.join(HERE, 'corpus')) else []:
        for f in os.listdir(os.path.join(HERE, 'corpus', t)):
            if f.startswith('seed-'):
                os.remove(os.path.join(HERE, 'corpus', t, f))

    p = pdus()
    env = envelopes(p)

    # TLV streams and frames.
    tlvs = [uint(150, 0x010509), tlv(7034, h('01')), tlv(10, tlv(49, h('00')) + tlv(54, h('00 01 FF FE'))),
            tlv(16, env[0]), h('81 2C 03 01 02 03'), h('96 84'), tlv(200, bytes(130))]
    for i, t in enumerate(tlvs):
        write('tlv', f'seed-{i:02}.bin', t)
    legacy = b'ALERT2\x17\x80\x96\x00quorl-abc-1.4.2 rest'
    streams = [frame(tlvs[0]), frame(tlvs[1]) + b'xx' + frame(tlvs[2]), b'junkAL2' + frame(tlvs[3]),
               legacy + frame(tlvs[0]), frame(b''), frame(tlvs[6])[:40]]
    for i, s in enumerate(streams):
        write('frame_receiver', f'seed-{i:02}.bin', bytes([i % 8]) + bytes([1, 0, 3, 7, 2, 5, 9][: i % 8]) + s)
    # Script form for the round trip (count, type, length, value ...).
    write('frame_receiver', 'seed-script.bin', bytes([2, 3, 0, 2, 0x00, 0x96, 3, 1, 5, 9, 0x1B, 0x7A, 1, 1]))

    for i, pdu in enumerate(p[::4][:40]):
        write('mant', f'seed-{i:02}.bin', pdu)
    write('mant', 'seed-env.bin', mant_env_value(p[0]))

    for i, e in enumerate(env):
        write('envelope', f'seed-{i:02}.bin', e)

    log = b''.join(frame(tlv(16, e)) for e in env[:4])
    write('message_log', 'seed-00.bin', log)
    write('message_log', 'seed-01.bin', frame(tlv(16, env[0])) + frame(tlv(17, b'x')) + b'AL2')
    write('message_log', 'seed-02.bin', frame(ext(16) + ext(40) + env[1]))
    write('message_log', 'seed-03.bin', b'noise' + frame(b'') + frame(tlv(16, env[4])))

    cfg = read('config/tst_config_file.cpp')
    rows = cpp_strings(cfg, r'newRow\("[^"]*"\) << QByteArray\("((?:[^"\\]|\\.)*)"\)')
    whole = (b"agency_id = 'NONE';\nbaud = 9600;\nnetwork_password = '!';\nchannels = [1, 2, -3];\n"
             b"empty = None;\naddr_list_0 = [1, 5, 7, 9];\naddr_list_1 = [];\nencryption_keys = 'k1:00ff';")
    write('config_file', 'seed-whole.bin', whole)
    for i, r in enumerate(rows[:30]):
        write('config_file', f'seed-{i:02}.bin', r)

    ranges = cpp_strings(read('config/tst_addr_ranges.cpp'), r'newRow\("[^"]*"\) << "((?:[^"\\]|\\.)*)"')
    for i, r in enumerate(ranges[:30]):
        write('addr_ranges', f'seed-{i:02}.bin', r)
    write('addr_ranges', 'seed-rows.bin', b'1|5;7|9;|3;10')
    write('addr_ranges', 'seed-wire.bin', h('00 01 FF FE 00 05 00 09'))

    for i, s in enumerate([b'$5$saltstring$Hello world!', b'$6$rounds=10$roundstoolow$the minimum number is still observed',
                           b'$5$rounds=5000$toolongsaltstringXX$x', b'plain text', b'$7$x', b'$6$$',
                           b'$6$rounds=99999999999999999999999$x']):
        write('pcrypt', f'seed-{i:02}.bin', s)

    table = read('../resources/config-tlvs.csv') if os.path.exists(
        os.path.join(TESTS, '../resources/config-tlvs.csv')) else ''
    lines = table.splitlines()
    if lines:
        write('csv', 'seed-table-head.bin', '\n'.join(lines[:12]).encode('utf-8') + b'\n')
    write('csv', 'seed-00.bin', b'a,b,c\r\n1,"x,y",3\n"q""uote",,\r"multi\nline",2,3\n')
    write('csv', 'seed-01.bin', b'description,category,options,var,tlv_type,size,min,max,default,type\n'
                                b'Rate,radio,"1200, ,9600",baud,12,4,0,9600,9600,uint\n'
                                b'Name,site,,name,13,16,,,"x",char\n')

    pstr = cpp_strings(read('decoder/tst_p_string.cpp'), r'"(P,[^"]*)"')
    for i, t in enumerate(pstr[:20]):
        write('p_string', f'seed-{i:02}.bin', t)

    page = cpp_strings(read('decoder/tst_parser.cpp'), r'newRow\("[^"]*"\) << QStringLiteral\("((?:[^"\\]|\\.)*)"\)')
    for i, t in enumerate(page[:20]):
        write('parser_page', f'seed-text-{i:02}.bin', t)
    for i, t in enumerate(pstr[:3]):
        write('parser_page', f'seed-p-{i:02}.bin', t)
    write('parser_page', 'seed-frame.bin', frame(tlv(16, env[0])))
    write('parser_page', 'seed-env.bin', tlv(16, env[2]))


def keys_and_tools_seeds():
    """The key table's JSON and save strings, UTC times and device-tool replies."""
    k1 = '00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF'
    k2 = 'FF:EE:DD:CC:BB:AA:99:88:77:66:55:44:33:22:11:00'
    tables = [
        '{}',
        '{"0": {"active": "******"}}',
        '{"5": {"active": "%s", "pending_ts": "2106-02-07 06:28:15", "pending": "******"}, "10": {"active": "******"}}'
        % k1,
        '{"3": {"active": "%s"}, "7": {"active": "******", "pending_ts": "2024-01-01 00:00:00", "pending": "%s"}, '
        '"9": {"active": "%s", "pending_ts": "2023-1-4 2:3:4", "pending": "%s"}}' % (k1, k2, k2, k1),
        '{"007": {"active": "%s"}, "65535": {"active": "%s"}}' % (k1.lower(), k2.replace(':', '')),
    ]
    texts = tables + [
        '[0, -0.5, 1E+2, 3e-1]',
        '"\\u00e9\\ud83d\\ude00\\/\\b\\f\\r"',
        '\r\n\t[ true ,false,null ]\n',
        '{"9": {"pending": "x", "active": "y"}, "10": {}, "1": 2}',
        '{"a\\"b\\\\c\\n\\t\\u00e9": ["x", 1, -2500.0, true, false, null, {}, []]}',
    ]
    for i, t in enumerate(texts):
        write('json', f'seed-{i:02}.bin', b'\0' + t.encode('utf-8'))
    write('json', 'seed-raw-utf8.bin', b'\0' + '["\u00e9\u20ac\U0001F600"]'.encode('utf-8'))
    write('json', 'seed-utf16.bin', b'\1' + '{"1": ["\u00e9", 2]}'.encode('utf-16-le'))

    # Listed addresses 3 and 7, our own key at 9, then the text.
    head = bytes([2, 0, 3, 0, 7, 1, 0, 9])
    for i, t in enumerate(tables):
        write('key_table', f'seed-{i:02}.bin', head + t.encode('utf-8'))
    write('key_table', 'seed-empty-table.bin', bytes([0, 0, 0, 0]) + tables[3].encode('utf-8'))

    times = ['2106-02-07 06:28:15', '1970-01-01 00:00:00', '2023-1-4 2:3:4', '2023-01-04 \t 02:03:04',
             '2024-02-29 12:34:56', '2023-02-30 00:00:00', '2023-01-04T02:03:04', '2023-01-01 00:00:60']
    for i, t in enumerate(times):
        write('utc_time', f'seed-{i:02}.bin', b'\0' + t.encode('ascii'))
    write('utc_time', 'seed-utf16.bin', b'\1' + times[0].encode('utf-16-le'))

    replies = [
        h('04 12 34 05 0A 3F 00 7D FF F1 01 02 00 0A 05'),  # status report, all six fields
        h('00 05 02 01 00'),
        h('00 04 02 01 00'),
        h('00 05 0A 04 00 FF'),  # ends inside the temperature
        h('01 04 07 2D 1E 00 00 00 00 00 00 00 00 00 0C'),  # C/N0
        h('00'),
        h('01 08'),
        h('01 8B CF E5 68 7B'),  # device time
        h('30 30 3A 31 31 3A 32 32 3A 33 33 3A 34 34 3A 35 35'),  # MAC address
        h('01 FF'),
        h('FE'),
        b'abc12xyz',
        b'abc 12 xyz 99',
        '\u00df\u00df1-2x'.encode('utf-8'),
    ]
    for i, r in enumerate(replies):
        write('tool_replies', f'seed-{i:02}.bin', r)


main()
keys_and_tools_seeds()
