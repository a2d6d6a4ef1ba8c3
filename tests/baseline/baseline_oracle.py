#!/usr/bin/python3
"""Independent baselines and noise for the baseline tests, with numpy's least squares.

Usage: baseline_oracle.py fit FILE   -- FILE holds records of three lines:
           "<order> <nchan>", the channel mask (nchan integers), the values (nchan floats).
       Prints per record one line: the values after removing the least-squares polynomial
       of that order in x = k / (nchan - 1), fitted to the channels with mask != 0 and
       |value| < 1e30 and subtracted from every channel with |value| < 1e30 (others printed
       as given), followed by the sample deviation of the fitted channels afterwards.

       baseline_oracle.py scans FILE -- FILE is JSON (see statistics_test.cpp): raw scan
       files with their layout, the horn mask, per-dump masks, order, windows and the noise
       threshold. Prints JSON: per file and horn the accepted noise values, and the means and
       deviations per file and horn, per horn, per file and overall.
"""
import json
import sys

import numpy as np
from numpy.polynomial import polynomial as P

VALID = 1.0e30
BLANK = 1.0e35


def remove_baseline(y, mask, order):
    """Residual (float64) of y after the polynomial fit; None where the fit is impossible."""
    y = np.asarray(y, dtype=np.float32)
    n = y.size
    x = np.arange(n, dtype=np.float64) / (n - 1)
    valid = np.abs(y) < VALID
    use = valid & (np.asarray(mask) != 0)
    if use.sum() < order + 1:
        return None
    coef, *_ = np.linalg.lstsq(P.polyvander(x[use], order), y[use].astype(np.float64), rcond=None)
    out = y.astype(np.float64)
    out[valid] = out[valid] - P.polyval(x[valid], coef)
    return out


def noise(values, mask):
    use = (np.asarray(mask) != 0) & (values < VALID)
    if use.sum() < 2:
        return BLANK
    return float(np.std(values[use], ddof=1))


def fit_records(path):
    lines = open(path).read().split("\n")
    out = []
    for i in range(0, len(lines) - 2, 3):
        if not lines[i].strip():
            continue
        order, nchan = map(int, lines[i].split())
        mask = np.array([int(v) for v in lines[i + 1].split()])
        y = np.array([float(v) for v in lines[i + 2].split()], dtype=np.float32)
        assert mask.size == nchan and y.size == nchan
        r = remove_baseline(y, mask, order)
        if r is None:
            out.append("singular")
            continue
        out.append(" ".join("%.17g" % v for v in r) + " %.17g" % noise(r, mask))
    print("\n".join(out))


def stats(values):
    """Mean and sample deviation of a list, None where undefined."""
    a = np.array(values, dtype=np.float64)
    mean = float(a.mean()) if a.size else None
    sd = float(a.std(ddof=1)) if a.size > 1 else None
    return mean, sd


def channel_mask(nchan, windows):
    mask = np.ones(nchan, dtype=int)
    for first, last in windows:
        lo, hi = max(int(np.trunc(first)), 0), min(int(np.trunc(last)), nchan - 1)
        if lo <= hi:
            mask[lo:hi + 1] = 0
    return mask


def scan_records(path):
    spec = json.load(open(path))
    threshold = spec["rmsthreshold"]
    horn_mask = spec["horn_mask"]
    files = []
    for f in spec["files"]:
        nh, nc, ns, cal = f["nhorns"], f["nchan"], f["nsample"], f["caltype"]
        raw = np.fromfile(f["path"], dtype=np.float32, offset=16384, count=ns * nh * nc)
        dumps = raw.reshape(ns, nh, nc)
        xoff = np.fromfile(f["path"], dtype=np.float32, offset=4096 + 4096, count=ns)
        ref = dumps[cal]  # both references are equal in these scans
        assert np.array_equal(ref, dumps[ns - 1])
        mask = channel_mask(nc, f["windows"])
        masked = {tuple(m) for m in f["masked"]}  # (dump, horn)
        accepted = []
        for h in range(nh):
            # Calibration dump 0 when the scan has calibration dumps, else the system temperature.
            scale = dumps[0, h] if cal else np.full(nc, f["tsys"][h], dtype=np.float32)
            values = []
            for d in range(cal + 1, ns - 1):
                if (d, h) in masked or not (horn_mask >> h) & 1 or not xoff[d] < 21600:
                    continue
                m, r = dumps[d, h], ref[h]
                ta = np.where((np.abs(m) < VALID) & (np.abs(r) < VALID) & (r != 0),
                              scale * (m - r) / r, np.float32(BLANK)).astype(np.float32)
                res = remove_baseline(ta, mask, f["order"])
                v = noise(ta.astype(np.float64) if res is None else res, mask)
                if v != 0 and v < threshold and v < VALID:
                    values.append(v)
            accepted.append(values)
        files.append(accepted)
    nh = spec["files"][-1]["nhorns"]  # the statistics use the horn count of the last scan
    result = {
        "values": files,
        "ave_sd": [[stats(v) for v in f] for f in files],
        "horn": [stats(sum((f[h] for f in files if h < len(f)), [])) for h in range(nh)],
        "file": [stats(sum(f[:nh], [])) for f in files],
        "all": stats(sum((sum(f, []) for f in files), [])),
    }
    print(json.dumps(result))


if __name__ == "__main__":
    {"fit": fit_records, "scans": scan_records}[sys.argv[1]](sys.argv[2])
