#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target from the tests' fixtures.

Run from anywhere; it rewrites the seed-*.bin files under corpus/ and leaves
regression files (regress-*) alone. Seeds are kept small on purpose."""
import ast
import zlib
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

    file_browser_seeds()


def be16(n):
    return n.to_bytes(2, 'big')


def be32(n):
    return n.to_bytes(4, 'big')


def ls_entry(name, is_dir=False, size=0, when=(2024, 5, 7, 9, 3, 0)):
    return b'\x01' + be32(size) + be16(0x30 if is_dir else 0x20) + b''.join(be16(w) for w in when) + name


def fetch_header(size, dos_time=0x6DFD, dos_date=0x58B1):
    return b'\x00' + be32(size) + be16(dos_time) + be16(dos_date)


def fetch_block(n, data, good=True):
    return b'\x01' + be16(n) + data + be32(zlib.crc32(data) ^ (0 if good else 1))


def gzip_member(data):
    z = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return z.compress(data) + z.flush()


def file_browser_seeds():
    # Replies: records of op, length, bytes (see file_reply.cpp).
    def rec(op, b):
        return bytes([op, len(b)]) + b
    listing = (bytes([0]) + rec(1, b'\x00') + rec(0, ls_entry(b'logs', True)) + rec(0, ls_entry(b'a.txt', size=120)) +
               rec(0, ls_entry(b'.')) + rec(0, ls_entry(b'..')) + rec(0, ls_entry(b'')) + rec(0, b'\x02') +
               rec(1, b'\x01') + rec(3, b'\x00b.txt') + rec(3, b'\x01sub') + rec(0, b'\x02\x00'))
    write('file_reply', 'seed-listing.bin', listing)
    names = bytes([1]) + rec(1, b'\x00') + b''.join(
        rec(3, n) for n in [b'\x00Zeta', b'\x00alpha', b'\x00file10', b'\x00file9', b'\x01Dir', b'\x01aDir',
                            b'\x00a/b', b'\x00a\\b', b'\x00a\x00b', b'\x00tab\tname', b'\x00\x7f', b'\x00\x85',
                            b'\x00caf\xe9', b'\x00..', b'\x00.', b'\x00'])
    write('file_reply', 'seed-names.bin', names)
    fetch = bytes([2]) + b''.join(rec(0, v) for v in [
        fetch_header(300), fetch_header(0, 0xBFA0, 0x0021), fetch_block(1, b'abc'), fetch_block(2, b''),
        fetch_block(3, b'xyz', False), b'\x02', b'\x02\xff', fetch_header(300)[:8], fetch_header(300) + b'\x00',
        b'\x01\x00\x01\x00\x00', b'\x1f', b'\x00', b'\x07', b''])
    write('file_reply', 'seed-fetch.bin', fetch)
    paths = bytes([4]) + b''.join(rec(2, p) for p in [b'/a/b.txt', b'/../x', b'a/../../x', b'..\\x', b'/a\x01b',
                                                      b'//logs//a.txt', b'/', b'', b'/./x', b'/x/..', b'/\xff\xe9'])
    write('file_reply', 'seed-paths.bin', paths)
    # A relative base folder (the third) gives no local path at all.
    write('file_reply', 'seed-relative-base.bin', bytes([2]) + rec(2, b'/a/b.txt') + rec(2, b'logs/c'))
    # Delete and upload statuses (op 8 and 12), a download reply (op 4) with nothing running.
    status = (bytes([0]) + rec(1, b'\x00') + rec(0, ls_entry(b'a.txt', size=3)) + rec(8, b'\x1f') + rec(8, b'\x00') +
              rec(12, b'\x00') + rec(12, b'\x02') + rec(12, b'\x05\x01') + rec(4, fetch_header(3)) + rec(8, b''))
    write('file_reply', 'seed-status.bin', status)
    # Steps of op 1 (op / 4 picks one: 1 a caller's listing, 2 a delete, 3 an
    # upload, 4 Cancel, 5 the clock on by 100 ms units), then the device's silence.
    def step(k, *args): return rec(1 + 4 * k, bytes(args))
    ls_end, put_ok = rec(0, b'\x02'), rec(12, b'\x00')
    # A tree listing given up and written off, then a caller's listing, or an
    # upload's first one, that the device does not answer.
    write('file_reply', 'seed-ls-then-after-write-off.bin', bytes([0]) + step(0, 0) + step(5, 110) + step(1, 0))
    write('file_reply', 'seed-put-after-write-off.bin', bytes([0]) + step(0, 0) + step(5, 110) + step(3, 1, 0))
    # An upload whose announcement is never answered.
    write('file_reply', 'seed-put-unanswered.bin', bytes([0]) + step(3, 1, 0) + ls_end)
    # An upload of one block over an earlier copy, shown whole by the listing after it.
    write('file_reply', 'seed-put-complete.bin', bytes([0]) + step(3, 1, 0) + rec(0, ls_entry(b'up.bin', size=3)) +
          ls_end + put_ok + put_ok + rec(0, ls_entry(b'up.bin', size=5)) + ls_end)
    # Three blocks into a folder; the second's status never comes, nor the listing that follows.
    write('file_reply', 'seed-put-blocks-silent.bin', bytes([0]) + step(3, 2, 1) + ls_end + put_ok + put_ok +
          step(5, 8) + rec(0, b'\x02') + put_ok + step(1, 0))
    # Uploads refused (no source, no ISO-8859-1 name), dropped by another and by Cancel.
    write('file_reply', 'seed-put-refused-dropped.bin', bytes([0]) + step(3, 3, 0) + step(3, 0, 3) + step(3, 0, 2) +
          step(3, 1, 1) + ls_end + step(4) + step(1, 0) + ls_end)
    # Deletes: one done, one refused, one never answered.
    write('file_reply', 'seed-rm.bin', bytes([0]) + step(2, 0) + rec(8, b'\x00') + step(2, 0) + rec(8, b'\x05') +
          step(2, 0))

    # Previews: flags (cap index, 0x08 ".gz" name, 0x10 cut before, 0x20 build), then data.
    text = b'Station 1000 rain gauge log\n2024-05-17 13:47:58 0.04 in\n' * 3
    one = gzip_member(text)
    two = gzip_member(text[:40]) + gzip_member(text[40:])
    for name, flags, data in [('text', 7, text), ('text-capped', 3, text), ('text-cut', 0x17, text),
                              ('gz', 0x0F, one), ('gz-capped', 0x0C, one), ('gz-two', 0x0F, two),
                              ('gz-cut', 0x0F, two[:len(two) - 30]), ('gz-trailer', 0x0F, one + b'\x00' * 8),
                              ('gz-damaged', 0x0F, one[:30] + bytes(b ^ 0x55 for b in one[30:40]) + one[40:]),
                              ('gz-header-cut', 0x0F, one[:6]),
                              ('gz-empty', 0x0F, gzip_member(b'')), ('gz-as-text', 7, one), ('not-gz', 0x0F, text),
                              ('build-two', 0x2F, bytes([1, 0, 0, 0, 6]) + text),
                              ('build-cut', 0x2F, bytes([2, 0, 77, 0, 9]) + text),
                              ('build-trailer', 0x2B, bytes([3, 0, 0, 0x21, 1]) + text)]:
        write('file_preview', f'seed-{name}.bin', bytes([flags]) + data)

    # Download steps (see file_download.cpp): op byte, then its arguments.
    def dl(k): return bytes([0, k])
    def view(k): return bytes([1, k])
    def head(size, t=0x6DFD, d=0x58B1): return bytes([2]) + be16(size) + be16(t) + be16(d)
    def blk(data, bad=False, n=None): return bytes([3, (0x80 if bad else 0) | (0 if n is None else 100 + n), len(data)]) + data
    end = bytes([4])
    def raw(b): return bytes([5, len(b)]) + b
    def ent(name, is_dir=False, size=0): return bytes([6, len(name) | (0x80 if is_dir else 0)]) + name + bytes([size])
    lend = bytes([7])
    def tick(ms): return bytes([8, ms // 40])
    cancel, down, up, sync, fail = bytes([9]), bytes([10]), bytes([11]), bytes([12]), bytes([13])
    def ls(logs=False): return bytes([14, 1 if logs else 0])
    # An entry of NAMES[k] (a.txt, b.gz, c.bin, d, logs, ...) with size and time, and a
    # header made of the last entry listed for the running download: 0 fits, 1-11
    # miss by a little (1: odd second rounded up, 3: size + 1, 8: a day on, ...).
    def listed(k, size, when, is_dir=False):
        y, mo, d, hh, mm, ss = when
        return bytes([18, k | (8 if is_dir else 0)]) + be16(size) + bytes([y - 1980, mo - 1, d - 1, hh, mm, ss])
    def near(how, other=False): return bytes([19, how | (0x80 if other else 0)])
    gz = gzip_member(b'line one\nline two\n' * 4)
    for name, steps in [
            ('complete', [dl(0), head(9), blk(b'abc'), blk(b'def'), blk(b'ghi'), end]),
            ('more-than-announced', [dl(1), head(2), blk(b'abc'), blk(b'de'), end, tick(520)]),
            ('retries', [dl(2), head(6)] + [blk(b'abc', bad=True)] * 5 + [tick(520)]),
            ('out-of-order', [dl(0), head(6), blk(b'abc', n=2), blk(b'abc'), blk(b'abc', n=1), blk(b'def'), end]),
            ('short', [dl(2), head(100), blk(b'abc'), end, dl(2), head(3), blk(b'abc'), end]),
            ('silence', [dl(0)] + [tick(520)] * 5 + [dl(1), head(3), tick(5200)]),
            ('preview-gz', [view(1), head(len(gz))] + [blk(gz[i:i + 40]) for i in range(0, len(gz), 40)] + [end]),
            ('preview-text', [view(0), head(5), blk(b'hello'), end, view(2), raw(b'\x00\x01')]),
            ('sync', [sync, ent(b'logs', True), ent(b'a.txt', size=3), ent(b'..', True), ent(b'x/y'), lend,
                      head(3), blk(b'xyz'), end, ent(b'b', size=2), lend, head(2), blk(b'hi'), end]),
            ('sync-again', [dl(0), head(3), blk(b'abc'), end, sync, ent(b'a.txt', size=3), ent(b'd', size=1), lend]),
            ('cancel-and-link', [dl(0), head(3), blk(b'a'), cancel, dl(3), head(3), down, tick(520), up, dl(3)]),
            ('failing-sends', [fail, dl(0), fail, dl(1), head(3), blk(b'abc'), fail, blk(b'x'), fail, end]),
            ('second-header', [dl(0), head(3), blk(b'abc'), head(3), blk(b'xyz'), end]),
            ('raw', [dl(0), raw(b'\x00\x00\x00\x00\x03\x6d'), dl(1), head(1), raw(b'\x01\x00'), ls(True),
                     bytes([15, 0, 16, 1, 0, 17, 1, 5])]),
            # A download cancelled after its header: the next one's request goes as
            # a listing of its folder ends, and only the header of its entry there counts.
            ('fenced-fits', [dl(0), head(9), blk(b'abc'), cancel, dl(0), listed(3, 1, (2024, 5, 17, 13, 47, 58)),
                             listed(0, 6, (2024, 5, 17, 13, 47, 59)), lend, near(0), blk(b'abc'), blk(b'def'), end]),
            ('fenced-near-misses', [dl(0), head(3), cancel, dl(0), listed(0, 3, (2023, 12, 31, 23, 59, 57)), lend] +
             [near(k) for k in range(1, 12)] + [blk(b'abc'), head(3), near(0), blk(b'abc'), end]),
            ('fenced-even-second', [dl(3), head(2), tick(5200), dl(3), listed(3, 2, (1999, 2, 28, 0, 0, 42)), lend,
                                    near(1), blk(b'hi'), end]),
            ('fenced-unlisted', [dl(2), head(5), blk(b'ab'), cancel, dl(2), listed(1, 5, (2030, 7, 1, 12, 0, 1)),
                                 listed(2, 0, (2030, 7, 1, 12, 0, 1), True), lend, near(0, True), head(5),
                                 blk(b'abcde'), tick(5200), dl(1), listed(1, 5, (2030, 7, 1, 12, 0, 1)), lend, near(0),
                                 blk(b'abcde'), end]),
            ('fenced-preview', [view(0), head(5), cancel, view(0), listed(0, 5, (2024, 1, 1, 1, 1, 1)), lend,
                                near(0, True), blk(b'hello'), tick(5200)]),
            ('fenced-after-link', [dl(3), head(4), blk(b'ab'), down, up, dl(3),
                                   listed(3, 4, (2107, 12, 31, 23, 59, 59)), lend, near(5), near(0), blk(b'abcd'), end,
                                   dl(3), head(4), blk(b'wxyz'), end]),
            # A download cancelled, a listing given up and written off, then the
            # next download's listing of its folder is not answered.
            ('mark-after-write-off', [dl(0), head(3), cancel, ls(), tick(5200), tick(5200), dl(0)]),
            # A delete and a listing the device never answers, a download behind them.
            ('silent-queue', [bytes([15, 0]), ls(True), dl(1), view(0)]),
    ]:
        write('file_download', f'seed-{name}.bin', b''.join(steps))


def file_order_seeds():
    """The file browser against a device that answers in order (see file_order.cpp):
    a device kind byte, then steps of an op and its argument."""
    expand, download, preview, sync, rm, put, cancel, relink, delay_next, delay_all, clock, clock_long = range(12)
    # Delays by index into the target's table, and the kinds of request a one-shot delay picks.
    ms = {0: 0, 100: 3, 751: 9, 1000: 10, 4900: 12, 5600: 15, 16000: 20, 29999: 21}
    listing, removal, storing = 0, 1, 3

    def st(op, arg=0):
        return bytes([op, arg])

    def slow(kind, delay):
        return st(delay_next, kind + 5 * ms[delay])

    def up(source, dest):  # sources: empty, 5 bytes, three blocks; dests: new, new in /data, replaced, refused
        return st(put, source + 3 * dest)

    root = st(expand, 0) + st(clock, 1)
    for name, kind, steps in [
        ('browse', 0, root + st(expand, 1) + st(expand, 2) + st(expand, 3) + st(clock, 10)),
        ('download', 2, root + st(download, 0) + st(download, 1) + st(preview, 2) + st(clock_long, 10)),
        ('sync', 4, st(sync) + st(clock_long, 40)),
        ('delete', 0, root + st(rm, 0) + st(rm, 1) + st(clock, 10)),
        ('upload-each', 0, up(2, 0) + st(clock, 10) + up(2, 1) + st(clock, 10) + up(1, 2) + st(clock, 10) + up(0, 3)
         + st(clock_long, 10)),
        ('upload-late-announcement', 0, slow(storing, 29999) + up(2, 0) + st(clock_long, 80)),
        # Blocks answered past their limit go again; this device closes the upload at its last block.
        ('upload-slow-blocks', 1, st(delay_all, ms[751]) + up(2, 1) + st(clock_long, 40)),
        ('upload-cancelled', 1, root + up(2, 0) + st(cancel) + st(clock_long, 20)),
        # Cancel late in a slow upload, just after the last block's copy was answered.
        ('upload-cancelled-late', 1, st(delay_all, ms[1000]) + up(2, 1) + st(clock_long, 17) + st(clock, 40) + st(cancel)
         + st(clock_long, 20)),
        # A delete cancelled while the device takes its time, and the next one with a delay of its own.
        ('delete-cancelled', 0, root + slow(removal, 4900) + st(rm, 0) + st(clock, 2) + st(cancel) + slow(removal, 0)
         + st(rm, 1) + st(clock_long, 20)),
        ('download-cancelled', 0, root + st(download, 1) + st(clock, 1) + st(cancel) + st(download, 0) + st(clock_long, 10)),
        # A listing answered past two limits, a folder expanded meanwhile, an upload.
        ('listing-late', 0, root + slow(listing, 16000) + st(expand, 3) + st(clock_long, 12) + st(expand, 1) + up(0, 0)
         + st(clock_long, 60)),
        ('slow-device', 2, st(delay_all, ms[5600]) + root + st(download, 1) + st(rm, 0) + st(clock_long, 30)),
        ('relink', 0, root + st(download, 0) + st(relink) + root + st(clock, 10)),
    ]:
        write('file_order', f'seed-{name}.bin', bytes([kind]) + steps)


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
    # A masked key under another name of a listed address.
    write('key_table', 'seed-masked-007.bin', head + b'{"007": {"active": "******"}}')
    # The device reports a pending key for address 3.
    write('key_table', 'seed-pending-listed.bin', bytes([2, 0, 3, 0, 7, 3, 0, 9]) + tables[2].encode('utf-8'))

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
file_order_seeds()
