"""Checks the engine's maps of a survey of a known sky against the sky itself.

The sky is a sum of elliptical Gaussian clumps (in units of lambda/D) times a factor per channel;
the scans sample it with noise. The reference is the sky as the kernel itself smooths it: the
analytic sky sampled densely and without noise over the area the survey observed, each pixel the
kernel-weighted mean of those samples (the kernel at the truncated radius, as tabulated).
Beside it, this script regrids the survey's own samples in double precision under the rule a
map had before any weight rule (a pixel counts when its weight sum is positive and a kernel value
above 0.25 reached it) and under the rule of half the kernel's share sum w / sum |w|, and of
that share with a tenth as its largest value, for the table of what each rule keeps.

A value is sound when it lies within TOLERANCE of the reference and its noise is at most three
times one sample's (sqrt(sum w^2) / sum w). Checks, for each kernel's engine output:
 - no kept value (pixel and channel) lies beyond the range of the sky (that of the samples and
   of the reference) by more than its span;
 - with "keep_sound" set, or with the jinc*gaussian or the gaussian kernel, every pixel that the
   bare rule keeps with sound values in every channel is kept.

usage: known_sky_check.py CONFIG_JSON
CONFIG_JSON: {"scans": [paths], "theta_n": arcsec, "clumps": [[u, v, fwhm_u, fwhm_v, peak], ...]
              (lambda/D from the map centre, K), "factors": [per channel], "keep_sound": 0|1,
              "case": name, "outputs": {"kopt": engine output path, ...}}
Engine outputs as for regrid_oracle.py. Prints one table line per kernel; exit status 0 when
every check holds.
"""
import json
import sys

import numpy as np

import regrid_oracle as ro

TOLERANCE = 0.5  # K
STEP = 0.01171875


def lambda_over_d(fsky):
    """The beam's scale, arcminutes."""
    return (2.99792458e10 / float(fsky) / 1e9) * 206264.81 / 1370.0 / 60.0


def sky(clumps, u, v):
    total = np.zeros(np.broadcast(u, v).shape)
    for u0, v0, fu, fv, peak in clumps:
        total += peak * np.exp(-4.0 * np.log(2.0) * (((u - u0) / fu) ** 2 + ((v - v0) / fv) ** 2))
    return total


def kernel(table, r):
    """The table at the truncated radius r (lambda/D), 0 from radius 3 on."""
    index = np.minimum((r / STEP).astype(np.int64), 255)
    return np.where(r < 3.0, table[index].astype(np.float64), 0.0)


def main():
    cfg = json.loads(sys.argv[1])
    scans = [ro.read_scan(p) for p in cfg['scans']]
    lod = lambda_over_d(scans[0][0]['fsky'])
    xs, ys = ro.observed_positions(scans, -1)
    crval2, crval3, nx, ny = ro.grid_geometry(xs, ys, float(cfg['theta_n']))
    cell = float(cfg['theta_n']) / 60.0
    px = 60.0 * float(crval2) - np.arange(nx) * cell
    py = 60.0 * float(crval3) + np.arange(ny) * cell
    PX, PY = np.meshgrid(px, py)  # [iy][ix], arcminutes
    PX, PY = PX.ravel() / lod, PY.ravel() / lod
    factors = np.array(cfg['factors'], np.float64)
    nchan = len(factors)

    # The samples: calibrated as the scans were written (a calibration dump of 2, references
    # of 1), each with the channels it holds.
    su, sv, sz = [], [], []
    for h, xoff, dumps, xpos, ypos in scans:
        n, c = h['nsample'], h['caltype']
        R = 0.5 * (dumps[c].astype(np.float64) + dumps[n - 1].astype(np.float64))
        for d in range(n):
            if not xoff[d] < np.float32(21600):
                continue
            for k in range(h['nhorns']):
                m = dumps[d, k].astype(np.float64)
                with np.errstate(all='ignore'):
                    z = np.where((R[k] > 0) & (np.abs(m) < 1e30), 2.0 * (m - R[k]) / R[k], np.nan)
                if np.isnan(z).all():
                    continue
                su.append(float(xpos[k, d]) / lod)
                sv.append(float(ypos[k, d]) / lod)
                sz.append(z)
    su, sv, sz = np.array(su), np.array(sv), np.array(sz)
    have = ~np.isnan(sz)
    truth_samples = sky(cfg['clumps'], su, sv)[:, None] * factors[None, :]
    sky_lo, sky_hi = truth_samples[have].min(), truth_samples[have].max()

    # The area observed: the box of the sample positions.
    box = (su.min(), su.max(), sv.min(), sv.max())
    q = np.arange(-3.0, 3.0 + 1e-9, 0.04)
    QU, QV = [a.ravel() for a in np.meshgrid(q, q)]
    # The pixel and its horizontal offset in the grid's frame run opposite to X: the kernel is
    # round, so the sign does not matter.
    dx = PX[:, None] - su[None, :]
    dy = PY[:, None] - sv[None, :]
    r = np.sqrt(dx * dx + dy * dy)

    kopts = sorted(int(k) for k in cfg['outputs'])
    tables = {k: ro.kernel_table(k) for k in kopts}
    # The dense references of every kernel, pixel by pixel.
    wq = np.array([kernel(tables[k], np.sqrt(QU * QU + QV * QV)) for k in kopts])
    truths = np.empty((len(kopts), PX.size, nchan))
    for p in range(PX.size):
        u, v = PX[p] + QU, PY[p] + QV
        inside = (u >= box[0]) & (u <= box[1]) & (v >= box[2]) & (v <= box[3])
        k = wq * inside[None, :]
        truths[:, p, :] = ((k @ sky(cfg['clumps'], u, v)) / k.sum(axis=1))[:, None] * factors

    problems = []
    for at, kopt in enumerate(kopts):
        path = cfg['outputs'][str(kopt)]
        table = tables[kopt]
        ring = 2.0 * np.arange(256) + 1.0
        kernel_share = (ring * table).sum() / (ring * np.abs(table)).sum()
        w = kernel(table, r)  # [pixel][sample]
        truth = truths[at]
        # Per channel: sums over the samples that hold it.
        W = w @ have
        NEG = np.minimum(w, 0) @ have
        W2 = (w * w) @ have
        T = w @ np.where(have, sz, 0.0)
        near = ((w > 0.25)[:, :, None] & have[None, :, :]).any(axis=1)
        reached = (w > 0.25).any(axis=1)
        with np.errstate(all='ignore'):
            value = T / W
            gain = np.sqrt(W2) / W
            share = W / (W - 2.0 * NEG)
        error = np.abs(value - truth)
        bare = reached[:, None] & near & (W > 0)
        rules = {'bare': bare, 'half share': bare & (share >= 0.5 * kernel_share),
                 'at most a tenth': bare & (share >= min(0.5 * kernel_share, 0.1))}
        sound = bare & (error <= TOLERANCE) & (gain <= 3.0)
        sound_pixel = bare.any(axis=1) & (sound | ~bare).all(axis=1) & bare[:, 0]

        raw = open(path, 'rb').read()
        enc, enx, eny = np.frombuffer(raw, '<i8', 3, 0)
        if (enc, enx, eny) != (nchan, nx, ny):
            print('grid differs: engine', (enc, enx, eny), 'reference', (nchan, nx, ny))
            return 1
        cube = np.frombuffer(raw, '<f4', nchan * nx * ny, 24).reshape(nx * ny, nchan)
        evalid = np.frombuffer(raw, 'u1', nx * ny, 24 + 4 * nchan * nx * ny).astype(bool)
        kept = evalid[:, None] & (cube != 0.0)
        rules['engine'] = kept
        line = '%s kernel %d:' % (cfg['case'], kopt)
        for name, m in rules.items():
            v = np.where(m, value if name != 'engine' else cube, 0.0)
            err = np.abs(v - truth)[m]
            line += ' %s %d px %d ch err %.2f K;' % (name, m.any(axis=1).sum(), m.sum(),
                                                     err.max() if err.size else 0.0)
        lost = sound_pixel & ~evalid
        line += ' sound pixels lost %d of %d' % (lost.sum(), sound_pixel.sum())
        print(line)
        # The sky's range: that of the samples' sky, and of the kernel's own smoothing of it,
        # which overshoots a compact core where the kernel has negative values.
        lo, hi = min(sky_lo, truth.min()), max(sky_hi, truth.max())
        values = cube[kept]
        beyond = max(0.0, values.max() - hi, lo - values.min()) if values.size else 0.0
        if beyond > hi - lo:
            problems.append('kernel %d keeps a value %.2f K beyond the sky (%.2f to %.2f K)' %
                            (kopt, beyond, lo, hi))
        if (cfg['keep_sound'] or kopt in (1, 4)) and lost.any():
            where = np.argwhere(lost.reshape(ny, nx))[:5].tolist()
            problems.append('kernel %d blanks %d sound pixels, at [iy, ix] %s' %
                            (kopt, lost.sum(), where))
        if not evalid.any():
            problems.append('kernel %d: no valid pixel' % kopt)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
