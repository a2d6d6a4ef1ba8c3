#!/usr/bin/python3
"""Independent reader of Type-1 CLASS files ("1A  ", "9A  ") for the tests.

Prints the file in the fixed text form of the C++ test reader (f32 as %.9g, f64 as %.17g),
decoding the bytes with numpy and struct only. Usage: class_dump.py FILE
"""
import struct
import sys

import numpy as np

RECORD = 512


def f32(v):
    return '%.9g' % float(np.float32(v))


def f64(v):
    return '%.17g' % v


def main(path):
    raw = open(path, 'rb').read()
    words = np.frombuffer(raw[:len(raw) // 4 * 4], dtype='<i4')
    code = raw[0:4].decode('ascii')
    if code not in ('1A  ', '9A  '):
        sys.exit('not a Type-1 CLASS file')
    nxt, lex, nex, xnext = (int(v) for v in words[1:5])
    aex = [int(v) for v in words[5:5 + nex]]
    out = ['header %s|%d %d %d %d%s' % (code, nxt, lex, nex, xnext,
                                        ''.join(' %d' % a for a in aex))]
    for k in range(1, xnext):
        e, j = divmod(k - 1, lex)
        at = (aex[e] - 1) * RECORD + 128 * j
        ent = raw[at:at + 128]
        bloc, num, ver = struct.unpack_from('<3i', ent, 0)
        texts = [ent[o:o + 12].decode('latin-1') for o in (12, 24, 36)]
        dobs, dred, off1, off2, typec, kind, qual, scan, posa, subscan = struct.unpack_from(
            '<2i2f4ifi', ent, 48)
        out.append('entry %d %d %d %s|%s|%s|%d %d %s %s %d %d %d %d %s %d' % (
            bloc, num, ver, texts[0], texts[1], texts[2], dobs, dred, f32(off1), f32(off2),
            typec, kind, qual, scan, f32(posa), subscan))

        obs = (bloc - 1) * RECORD
        ocode = raw[obs:obs + 4].decode('latin-1')
        nbl, nword, _, adata, ldata, _, nsec, number = struct.unpack_from('<8i', raw, obs + 4)
        out.append('descriptor %s|%d %d %d %d %d %d' % (ocode, nbl, nword, adata, ldata, nsec,
                                                         number))
        table = np.frombuffer(raw, dtype='<i4', count=3 * nsec, offset=obs + 36)
        codes, lengths, addrs = table[:nsec], table[nsec:2 * nsec], table[2 * nsec:]
        out.append('sections' + ''.join(' %d:%d:%d' % s for s in zip(codes, lengths, addrs)))
        lines = {}
        for c, a in zip(codes, addrs):
            s = obs + 4 * (int(a) - 1)
            if c == -2:
                ut, st, az, el, tau, tsys, time = struct.unpack_from('<2d5f', raw, s)
                lines[c] = 'general %s %s %s %s %s %s %s' % (
                    f64(ut), f64(st), f32(az), f32(el), f32(tau), f32(tsys), f32(time))
            elif c == -3:
                src = raw[s:s + 12].decode('latin-1')
                epoch, lam, bet, lamof, betof, proj = struct.unpack_from('<f2d2fi', raw, s + 12)
                lines[c] = 'position %s|%s %s %s %s %s %d' % (
                    src, f32(epoch), f64(lam), f64(bet), f32(lamof), f32(betof), proj)
            elif c == -4:
                line = raw[s:s + 12].decode('latin-1')
                restf, = struct.unpack_from('<d', raw, s + 12)
                nchan, = struct.unpack_from('<i', raw, s + 20)
                rchan, fres, foff, vres, voff, bad = struct.unpack_from('<6f', raw, s + 24)
                image, = struct.unpack_from('<d', raw, s + 48)
                vtype, = struct.unpack_from('<i', raw, s + 56)
                doppler, = struct.unpack_from('<d', raw, s + 60)
                lines[c] = 'spectro %s|%s %d %s %s %s %s %s %s %s %d %s' % (
                    line, f64(restf), nchan, f32(rchan), f32(fres), f32(foff), f32(vres),
                    f32(voff), f32(bad), f64(image), vtype, f64(doppler))
            elif c == -7:
                lines[c] = 'plot ' + ' '.join(f32(v) for v in struct.unpack_from('<4f', raw, s))
            elif c == -6:
                n, = struct.unpack_from('<i', raw, s)
                runs = np.frombuffer(raw, dtype='<i4', count=2 * n, offset=s + 4)
                lines[c] = 'history %d%s' % (n, ''.join(' %d-%d' % (runs[r], runs[n + r])
                                                        for r in range(n)))
            elif c == -14:
                lines[c] = 'calibration ' + ' '.join(
                    f32(v) for v in struct.unpack_from('<6f', raw, s))
        for c in (-2, -3, -4, -7, -6, -14):
            if c in lines:
                out.append(lines[c])
        data = np.frombuffer(raw, dtype='<f4', count=ldata, offset=obs + 4 * (adata - 1))
        out.append('data' + ''.join(' ' + f32(v) for v in data))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main(sys.argv[1])
