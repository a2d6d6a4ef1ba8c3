#!/usr/bin/python3
"""Independent noise of the scan editor's baseline key, with numpy.

Usage: editor_noise_oracle.py SCAN NHORNS NCHAN NSAMPLE CALTYPE HORN TSYS ORDER W1 W2
Reads the raw scan's dumps straight from the file (one block: dumps from byte 16384, nhorns x
nchan little-endian floats each), calibrates horn HORN of every map dump caltype+1..nsample-2
against the mean of the two reference dumps (caltype and nsample-1) as (ON - REF) x TSYS / REF in
single precision, fits a least-squares polynomial of ORDER to the channels outside the window
W1..W2 (inclusive) and prints "<dump> <sample deviation of the residual over those channels>".
"""
import sys

import numpy as np

scan, nhorns, nchan, nsample, caltype, horn, tsys, order, w1, w2 = sys.argv[1:]
nhorns, nchan, nsample, caltype, horn, order, w1, w2 = map(
    int, (nhorns, nchan, nsample, caltype, horn, order, w1, w2))
tsys = np.float32(tsys)

data = np.fromfile(scan, dtype='<f4', offset=16384, count=nsample * nhorns * nchan)
dumps = data.reshape(nsample, nhorns, nchan)[:, horn, :]
ref = np.float32(0.5) * dumps[caltype] + np.float32(0.5) * dumps[nsample - 1]

channels = np.arange(nchan)
use = (channels < w1) | (channels > w2)
x = channels[use] / (nchan - 1.0)
for d in range(caltype + 1, nsample - 1):
    on = dumps[d]
    spectrum = ((on - ref) * tsys / ref).astype(np.float32)
    y = spectrum[use].astype(np.float64)
    coef = np.polyfit(x, y, order)
    residual = (spectrum[use] - np.polyval(coef, x).astype(np.float32)).astype(np.float64)
    print(d, repr(float(np.std(residual, ddof=1))))
