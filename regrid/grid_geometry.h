// Output grid geometry: the axis description of the cube (vek.h, "Regridding") laid over the
// map extent with square cells of THETA_N arcseconds.
#ifndef VEK_REGRID_GRID_GEOMETRY_H
#define VEK_REGRID_GRID_GEOMETRY_H

// Sets naxes, crval1..3, cdelt1..3, crpix1..3 and ctype1..3 for the extent xmin..xmax,
// ymin..ymax (arcminutes from the map centre), the cell size THETA_N and the header H in
// memory (channels, velocity axis, axis labels), and logs them. Pixel 0 of axis 2 lies at the
// largest X, cut toward zero to whole cells; pixel 0 of axis 3 at the smallest Y, likewise. An
// axis whose extent lies wholly within the strip so cut gets one pixel.
// 0: done. -1: the grid would hold more than 122500 spatial pixels (logged and shown in the
// "Error!" dialog; the axis description is then set but must not be used), or it cannot be
// computed: an extent that is not finite or has a minimum above its maximum (as left by a
// search that found no point), or a cell size that is not a positive number (red log line).
int SetFITSHEADERS(float xmin, float xmax, float ymin, float ymax);

#endif  // VEK_REGRID_GRID_GEOMETRY_H
