"""Independent reference regrid in numpy, compared with the engine's output.

Reads the raw scans itself (byte offsets of the file format), calibrates, applies the
coefficients and the flat field, removes least-squares polynomial baselines outside the windows
(a spectrum with too few channels for its fit is left out), measures the noise, drops spectra
above the threshold, weighs, convolves and normalises in float32 with the engine's order of
operations, the kernels computed from scipy's Bessel function. A calibration scale or a sample of
either reference dump that is not a positive number below 1e30 calibrates its channel to blank.
Samples that are blank, or whose calibration is not a number below 1e30 in magnitude, carry no
weight: each channel of a pixel is the mean of the valid samples that reached it. With a kernel
that has negative values a weight sum counts only when it is positive and its share sum w / sum |w|
is at least half the one the kernel has over its whole disc, or a tenth where that is less:
pixels and channels whose weights cancel
are blank. Prints how many of the pixels (and channels of valid pixels) that data reached with a
kernel value above 0.25 that leaves blank.

usage: regrid_oracle.py CONFIG_JSON ENGINE_OUTPUT
CONFIG_JSON: {"scans": [paths], "theta_n": arcsec, "kopt": 1..4, "wtmode": "equal"|"biased",
              "flatfield": 0|1, "rmsweight": 0|1, "tsysweight": 0|1, "noise_weight": 0|1,
              "factors": [coefficients by horn] or null, "hornmask": int,
              optional: "base": 0|1, "order": 0..5, "windows": [[first, last] channels],
              "threshold": rms threshold (default 1e35), "margin": 0|1 (the grid over the
              observed positions instead of the requested map boxes), "xfiles": 0|1 (each
              scan's extension file, its base name + ".X" in the working folder, gives that
              scan's dump masks, baseline order and windows when the scan's own number, a
              window count and an order of 0 to 5 let it be taken)}
A window's edges count in either order.
ENGINE_OUTPUT: int64 nchan, nx, ny; float32 cube[ny][nx][nchan]; uint8 valid[ny][nx];
               float32 tsys[ny][nx]; float32 int_time[ny][nx].
Exit status 0 when they agree.
"""
import json
import math
import os
import sys

import numpy as np
from scipy.special import j1

f32 = np.float32
VALID = f32(1.0e30)
BLANK = f32(1.0e35)
STEP = 0.01171875


def header(raw):
    def f64(o):
        return np.frombuffer(raw, '<f8', 1, o)[0]

    def fl(o):
        return np.frombuffer(raw, '<f4', 1, o)[0]

    def i16(o, n=1):
        v = np.frombuffer(raw, '<i2', n, o)
        return v if n > 1 else int(v[0])

    return dict(fsky=f64(144), xvel1=f64(184), dveldin=f64(200), tdump=fl(396), bw=fl(412),
                rotang=fl(448), XSIZE=fl(452), YSIZE=fl(456), XOFFMAP=fl(460), YOFFMAP=fl(464),
                iscan=i16(512), nhorns=i16(514), nchan=i16(516), nsample=i16(518),
                blksize=i16(522), khorn=i16(538), caltype=i16(540), kmap=i16(548),
                tsys=i16(560, 32), gain=i16(624, 32), DX=i16(688, 32), DY=i16(752, 32))


def read_scan(path):
    raw = open(path, 'rb').read()
    h = header(raw)
    assert h['blksize'] == h['nsample'] and h['kmap'] == 2, 'one block, kmap 2'
    n, nh, nc = h['nsample'], h['nhorns'], h['nchan']
    angle = np.frombuffer(raw, '<f4', n, 4096)
    xoff = np.frombuffer(raw, '<f4', n, 4096 + 4096)
    yoff = np.frombuffer(raw, '<f4', n, 4096 + 8192)
    h['yoff'] = yoff
    dumps = np.frombuffer(raw, '<f4', n * nh * nc, 4096 + 12288).reshape(n, nh, nc)
    # Sky offsets of every horn (kmap 2, no latitude correction), double, stored as float.
    r = h['khorn'] - 1
    xpos = np.empty((nh, n), f32)
    ypos = np.empty((nh, n), f32)
    for i in range(nh):
        dx = (int(h['DX'][i]) - int(h['DX'][r])) * 60.0 / 10000.0
        dy = (int(h['DY'][i]) - int(h['DY'][r])) * 60.0 / 10000.0
        a = angle.astype(np.float64)
        xpos[i] = (xoff.astype(np.float64) + (dy * np.sin(a) - dx * np.cos(a))).astype(f32)
        ypos[i] = (yoff.astype(np.float64) + dx * np.sin(a) + dy * np.cos(a)).astype(f32)
    return h, xoff, dumps, xpos, ypos


def kernel_table(kopt):
    r = np.arange(256) * STEP
    lobe = 6.28318531 * r / 1.1
    with np.errstate(invalid='ignore', divide='ignore'):
        jinc = np.where(lobe == 0, 0.5, j1(lobe) / lobe)
        x2 = 3.831706 * r / 3.0
        jinc2 = np.where(x2 == 0, 0.5, j1(x2) / x2)
        s = np.where(r == 0, 1.0, np.sin(lobe) / lobe)
    taper = np.exp(-(2.0 * r / 4.75) ** 2)
    table = {1: 2 * jinc * taper * 2 * jinc2, 2: taper * s, 3: s,
             4: np.exp(-2.77258872 * r * r)}[kopt]
    return table.astype(f32)


def map_boxes(scans):
    """The requested map box of every scan, rotated by its map angle: X and Y of the corners."""
    xs, ys = [], []
    for h in (s[0] for s in scans):
        a = float(h['rotang']) * np.pi / 180
        for sx in (-1, 1):
            for sy in (-1, 1):
                x = float(h['XOFFMAP']) + sx * float(h['XSIZE']) / 2
                y = float(h['YOFFMAP']) + sy * float(h['YSIZE']) / 2
                xs.append(f32(x * np.cos(a) + y * np.sin(a)))
                ys.append(f32(y * np.cos(a) - x * np.sin(a)))
    return xs, ys


def observed_positions(scans, hornmask):
    """The sky offsets of every horn of the mask at every map dump that moves no faster than
    3 arcminutes per dump along the scan (Y for kmap 2)."""
    xs, ys = [], []
    for h, xoff, _, xpos, ypos in scans:
        first, last = h['caltype'] + 1, h['nsample'] - 2
        P = h['yoff']  # kmap 2 scans along Y
        rate = np.zeros(h['nsample'], f32)
        if last - first >= 1:
            rate[first] = P[first + 1] - P[first]
            for d in range(first + 1, last):
                rate[d] = (P[d + 1] - P[d - 1]) * f32(0.5)
            rate[last] = P[last] - P[last - 1]
        for d in range(h['nsample']):
            if not xoff[d] < f32(21600) or abs(rate[d]) > 3:
                continue
            for k in range(h['nhorns']):
                if (hornmask >> k) & 1:
                    xs.append(xpos[k, d])
                    ys.append(ypos[k, d])
    return xs, ys


def grid_geometry(xs, ys, theta):
    """Axis 2 from the largest X cut to whole cells, axis 3 from the smallest Y."""
    xmin, xmax, ymin, ymax = min(xs), max(xs), min(ys), max(ys)
    w = theta / 60.0
    crval2 = f32(np.sign(xmax) * np.trunc(abs(float(xmax)) / w) * theta / 3600.0)
    crval3 = f32(np.sign(ymin) * np.trunc(abs(float(ymin)) / w) * theta / 3600.0)
    nx = int(np.trunc((float(f32(60) * crval2) - float(xmin)) / w + 1))
    ny = int(np.trunc((float(ymax) - float(f32(60) * crval3)) / w + 1))
    return crval2, crval3, nx, ny


def usable(x):
    """A reference that calibrates: a positive number below 1e30."""
    with np.errstate(invalid='ignore'):
        return (x > 0) & (x < VALID)


def plausible_scale(x):
    """A calibration scale a receiver gives: 1 K to 1e5 K."""
    with np.errstate(invalid='ignore'):
        return (x >= 1) & (x <= 1e5)


def read_extension(path, h):
    """The extension record of the scan at path: (masks, order, windows), or None when the scan
    has no file or the record cannot be taken for it."""
    try:
        raw = open(os.path.basename(path) + '.X', 'rb').read()
    except OSError:
        return None
    if len(raw) < 5120:
        return None
    masks = np.frombuffer(raw, '<u4', 1024, 0)
    iscan, order = (int(v) for v in np.frombuffer(raw, '<i2', 2, 4096))
    w1 = np.frombuffer(raw, '<i2', 5, 4100)
    w2 = np.frombuffer(raw, '<i2', 5, 4110)
    nwind = int(np.frombuffer(raw, '<i2', 1, 4120)[0])
    if iscan != h['iscan'] or not 0 <= nwind <= 5 or not 0 <= order <= 5:
        return None
    return masks, order, [(int(w1[i]), int(w2[i])) for i in range(nwind)]


def window_mask(windows, nchan):
    """True for the channels outside every window (edges cut toward zero, in either order)."""
    mask = np.ones(nchan, bool)
    for first, last in windows:
        lo, hi = math.trunc(min(first, last)), math.trunc(max(first, last))
        mask[max(lo, 0):max(min(hi, nchan - 1) + 1, 0)] = False
    return mask


def valid_or_blank(z):
    with np.errstate(invalid='ignore'):
        return np.where(np.abs(z) < VALID, z, BLANK).astype(f32)


def remove_baseline(z, mask, order):
    """Least squares over the channels outside the windows that hold a value; None when they
    are fewer than the polynomial's terms (no fit: the spectrum is left out)."""
    use = mask & (np.abs(z) < VALID)
    if use.sum() < order + 1:
        return None
    x = np.arange(len(z)) / (len(z) - 1.0)
    coef = np.polynomial.polynomial.polyfit(x[use], z[use].astype(np.float64), order)
    fitted = np.polynomial.polynomial.polyval(x, coef)
    keep = np.abs(z) < VALID
    return np.where(keep, (z.astype(np.float64) - fitted).astype(f32), z).astype(f32)


def get_rms(z, mask):
    use = (z < VALID) & mask & np.isfinite(z)
    n = int(use.sum())
    if n <= 1:
        return BLANK
    v = z[use].astype(np.float64)
    s, q = v.sum(), (v * v).sum()
    var = (q - s * s / n) / (n - 1)
    return f32(np.sqrt(max(var, 0.0)))


def main():
    cfg = json.loads(sys.argv[1])
    scans = [read_scan(p) for p in cfg['scans']]
    theta = float(cfg['theta_n'])
    if cfg.get('margin', 0):
        xs, ys = observed_positions(scans, cfg['hornmask'])
    else:
        xs, ys = map_boxes(scans)
    crval2, crval3, nx, ny = grid_geometry(xs, ys, theta)
    nchan = scans[-1][0]['nchan']
    weights = kernel_table(cfg['kopt'])
    # The least share sum w / sum |w| of a weight sum that is divided by: half the
    # kernel's own over its disc, entry i weighing the ring of radii i to i + 1 steps, and
    # never more than a tenth.
    ring = 2.0 * np.arange(256) + 1.0
    min_share = 0.0
    if (weights < 0).any():
        min_share = min(0.5 * (ring * weights).sum() / (ring * np.abs(weights)).sum(), 0.1)
    T = np.zeros((ny, nx, nchan), f32)
    WT = np.zeros((ny, nx), f32)
    TSYS = np.zeros((ny, nx), f32)
    INT = np.zeros((ny, nx), f32)
    MAXWT = np.full((ny, nx), f32(-1e30), f32)
    CHWT = np.zeros((ny, nx, nchan), f32)  # weight sums of each channel's valid samples
    CHKER = np.zeros((ny, nx, nchan), bool)  # a valid sample came with a kernel above 0.25
    NEG = np.zeros((ny, nx), f32)  # sums of the negative weights, in float32
    CHNEG = np.zeros((ny, nx, nchan), f32)
    base = cfg.get('base', 0)
    page_order = cfg.get('order', 0)
    threshold = f32(cfg.get('threshold', 1e35))
    page_windows = cfg.get('windows', [])
    noise_needed = base or cfg['noise_weight'] * cfg['rmsweight'] != 0 or threshold < VALID
    factors = cfg['factors']
    data_scale = 0.0  # largest calibrated sample before a baseline is removed
    scans_reached = set()  # the scans some spectrum of which reached a pixel
    for scan, (h, xoff, dumps, xpos, ypos) in enumerate(scans):
        n, c = h['nsample'], h['caltype']
        extension = read_extension(cfg['scans'][scan], h) if cfg.get('xfiles', 0) else None
        if extension is None:
            dump_masks, order, mask = None, page_order, window_mask(page_windows, nchan)
        else:
            dump_masks, order, windows = extension
            mask = window_mask(windows, nchan)
        R1, R2 = dumps[c], dumps[n - 1]
        lod = f32((2.99792458e10 / float(h['fsky']) / 1e9) * 206264.81 / 1370.0)
        step = f32(theta) / lod
        x0, y0 = f32(60) * crval2, f32(60) * crval3
        for d in range(n):
            if not xoff[d] < f32(21600):
                continue
            if cfg['wtmode'].startswith('bi'):
                span = n - 1 - c
                t = (d - c - 1) / span if span else 0.0
                wt1 = f32(1.0 - t)
                wt2 = f32(1.0 - float(wt1))
            else:
                wt1 = wt2 = f32(0.5)
            R = np.where(usable(R1) & usable(R2), wt1 * R1 + wt2 * R2, BLANK).astype(f32)
            for k in range(h['nhorns']):
                if not (cfg['hornmask'] >> k) & 1:
                    continue
                if dump_masks is not None and not (int(dump_masks[d]) >> k) & 1:
                    continue
                M, Rk = dumps[d, k], R[k]
                f = dumps[0, k] if c != 0 else np.full(nchan, f32(h['tsys'][k]), f32)
                ok = (np.abs(M) < VALID) & usable(Rk) & plausible_scale(f)
                with np.errstate(all='ignore'):
                    Z = valid_or_blank(np.where(ok, f * (M - Rk) / Rk, BLANK).astype(f32))
                    if factors is not None:
                        fac = f32(factors[k]) if k < len(factors) else f32(1.0)
                        if not 0.01 <= fac <= 100:
                            continue  # a coefficient no horn has: its spectra left out
                        Z = valid_or_blank(np.where(np.abs(Z) < VALID, Z / fac, Z).astype(f32))
                    if cfg['flatfield']:
                        g = int(h['gain'][k]) * 0.001
                        Z = valid_or_blank(
                            np.where(np.abs(Z) < VALID, (Z.astype(np.float64) / g).astype(f32), Z))
                if base:
                    calibrated = np.abs(Z[np.abs(Z) < VALID])
                    if calibrated.size:
                        data_scale = max(data_scale, float(calibrated.max()))
                    Z = remove_baseline(Z, mask, order)
                    if Z is None:
                        continue
                rms = get_rms(Z, mask) if noise_needed else f32(0)
                zmask = Z < VALID
                if not zmask.any() or (threshold < VALID and rms > threshold):
                    continue
                b = 1.0
                if cfg['noise_weight'] * cfg['rmsweight'] and rms != 0:
                    b = 1.0 / (float(rms) * float(rms))
                if cfg['noise_weight'] * cfg['tsysweight']:
                    b = 1.0 / float(int(h['tsys'][k])) ** 2
                px = f32(60) * (x0 - xpos[k, d]) / lod
                py = f32(60) * (ypos[k, d] - y0) / lod
                iy0 = max(0, int(np.trunc((py - f32(3)) / step + f32(1))))
                iy1 = min(ny, int(np.trunc((py + f32(3)) / step + f32(1))))
                ix0 = max(0, int(np.trunc((px - f32(3)) / step + f32(1))))
                ix1 = min(nx, int(np.trunc((px + f32(3)) / step + f32(1))))
                for iy in range(iy0, iy1):
                    dy = f32(iy) * step - py
                    for ix in range(ix0, ix1):
                        dx = px - f32(ix) * step
                        r2 = dy * dy + dx * dx
                        if r2 >= f32(9):
                            continue
                        w = weights[int(np.sqrt(float(r2)) / STEP)]
                        scans_reached.add(scan)
                        cw = b * float(w)
                        WT[iy, ix] = f32(float(WT[iy, ix]) + cw)
                        if cw < 0:
                            NEG[iy, ix] += f32(cw)
                        TSYS[iy, ix] = f32(float(TSYS[iy, ix]) + cw * int(h['tsys'][k]))
                        INT[iy, ix] = f32(float(INT[iy, ix]) + cw * float(h['tdump']))
                        MAXWT[iy, ix] = max(MAXWT[iy, ix], w)
                        T[iy, ix, zmask] += f32(cw) * Z[zmask]
                        CHWT[iy, ix, zmask] = (CHWT[iy, ix, zmask].astype(np.float64) +
                                               cw).astype(f32)
                        if cw < 0:
                            CHNEG[iy, ix, zmask] += f32(cw)
                        if w > f32(0.25):
                            CHKER[iy, ix, zmask] = True
    reached = MAXWT > f32(0.25)

    # A positive sum of at least min_share of the weights' magnitudes, wt - 2 negative.
    def sound(wt, negative):
        w = wt.astype(np.float64)
        return (wt > 0) & (w >= min_share * (w - 2.0 * negative.astype(np.float64)))

    valid = sound(WT, NEG) & reached
    channel_valid = valid[:, :, None] & sound(CHWT, CHNEG) & CHKER & (T < VALID)
    # What the rule leaves blank where data reached: pixels, and channels of valid pixels.
    cancel_pixels = int((reached & ~sound(WT, NEG)).sum())
    reached_pixels = int(reached.sum())
    reached_channels = valid[:, :, None] & CHKER
    cancel_channels = int((reached_channels & ~sound(CHWT, CHNEG)).sum())
    with np.errstate(all='ignore'):
        cube = np.where(channel_valid, T / CHWT, f32(0)).astype(f32)
        tsys = np.where(valid, TSYS / WT, BLANK).astype(f32)
    itime = np.where(valid, INT, f32(0)).astype(f32)

    raw = open(sys.argv[2], 'rb').read()
    enc, enx, eny = np.frombuffer(raw, '<i8', 3, 0)
    problems = []
    if (enc, enx, eny) != (nchan, nx, ny):
        print('grid differs: engine', (enc, enx, eny), 'oracle', (nchan, nx, ny))
        return 1
    o = 24
    ecube = np.frombuffer(raw, '<f4', nchan * nx * ny, o).reshape(ny, nx, nchan)
    o += 4 * nchan * nx * ny
    evalid = np.frombuffer(raw, 'u1', nx * ny, o).reshape(ny, nx).astype(bool)
    o += nx * ny
    etsys = np.frombuffer(raw, '<f4', nx * ny, o).reshape(ny, nx)
    o += 4 * nx * ny
    eint = np.frombuffer(raw, '<f4', nx * ny, o).reshape(ny, nx)
    if not valid.any():
        problems.append('the oracle has no valid pixel: the case tests nothing')
    if not np.isfinite(ecube).all():
        problems.append('the engine\'s cube holds values that are not finite numbers')
    if (evalid != valid).any():
        problems.append('valid pixels differ at %s' % np.argwhere(evalid != valid)[:5].tolist())
    scale = np.abs(cube).max()
    # Both round in float32 what they subtract: after a baseline that takes nearly all of the
    # data, the cube is rounding noise of the calibrated spectra's size.
    for name, e, o_, rtol, atol in (('cube', ecube, cube, 1e-5, 1e-5 * max(scale, data_scale)),
                                    ('tsys', etsys[valid], tsys[valid], 1e-5, 0),
                                    ('int_time', eint, itime, 1e-5, 1e-6)):
        diff = np.abs(e.astype(np.float64) - o_)
        if diff.size:
            print('%s: max difference %g' % (name, diff.max()))
        if not np.allclose(e, o_, rtol=rtol, atol=atol):
            problems.append('%s differs: max difference %g at %s' %
                            (name, diff.max(), np.unravel_index(diff.argmax(), diff.shape)))
    print('valid pixels %d of %d, blank channels in them %d, max |cube| %g' %
          (valid.sum(), valid.size, (valid[:, :, None] & ~channel_valid).sum(), scale))
    print('weights that cancel: %d of %d pixels, %d of %d channels' %
          (cancel_pixels, reached_pixels, cancel_channels, int(reached_channels.sum())))
    print('scans that reached the grid: %d' % len(scans_reached))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
