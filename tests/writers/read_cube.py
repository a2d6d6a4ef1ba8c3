"""Dumps a FITS cube as astropy reads it, for the C++ tests to compare with what they expect.

    /usr/bin/python3 read_cube.py <cube.fits> [x y]...

Prints, one item per line (tab-separated):
  SHAPE <naxis3> <naxis2> <naxis1>         as numpy sees the data
  KEY <keyword> <str|float|int|bool> <value repr> <comment>   every card but HISTORY, in order
  HISTORY <text>                           every HISTORY card, in order
  PIXEL <x> <y> <channel values...>        the spectrum of each requested pixel (x, y from 0)
  VALUES <count> <zeros> <non-finite> <min> <max>   over all data; min and max of the non-zero
                                           finite values (0 0 when there are none)
"""
import sys

import numpy

from astropy.io import fits


def main():
    path = sys.argv[1]
    pixels = [(int(sys.argv[i]), int(sys.argv[i + 1])) for i in range(2, len(sys.argv), 2)]
    with fits.open(path, mode="readonly", memmap=False) as hdus:
        if len(hdus) != 1:
            print("HDUS\t%d" % len(hdus))
        hdu = hdus[0]
        data = hdu.data
        print("SHAPE\t%s" % "\t".join(str(n) for n in data.shape))
        for card in hdu.header.cards:
            if card.keyword == "HISTORY":
                print("HISTORY\t%s" % card.value)
                continue
            value = card.value
            kind = type(value).__name__
            text = repr(value) if isinstance(value, float) else str(value)
            print("KEY\t%s\t%s\t%s\t%s" % (card.keyword, kind, text, card.comment))
        for x, y in pixels:
            print("PIXEL\t%d\t%d\t%s" % (x, y, "\t".join(repr(float(v)) for v in data[y, x, :])))
        finite = data[numpy.isfinite(data)]
        nonzero = finite[finite != 0]
        print("VALUES\t%d\t%d\t%d\t%r\t%r" % (
            data.size, numpy.count_nonzero(finite == 0), data.size - finite.size,
            float(nonzero.min()) if nonzero.size else 0.0,
            float(nonzero.max()) if nonzero.size else 0.0))


if __name__ == "__main__":
    main()
