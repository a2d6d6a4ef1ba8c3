// Map extent of the scan list: the smallest and largest sky offsets that the listed scans
// cover, over which the output grid is laid.
#ifndef VEK_REGRID_MAP_EXTENT_H
#define VEK_REGRID_MAP_EXTENT_H

#include <string>
#include <vector>

#include "vek.h"

constexpr float kExtentStartMin = 1.0e30f;   // xmin and ymin before any point widened them
constexpr float kExtentStartMax = -1.0e30f;  // xmax and ymax before any point widened them
constexpr float kMaxScanRate = 3.0f;  // arcminutes per dump above which a ramp dump is left out

// The centre of a map or scan: XCEN, YCEN (radians) and the epoch of their coordinates.
struct MapCentre {
  double XCEN = 0.0;
  double YCEN = 0.0;
  float epoch = 0.0f;
};
MapCentre centre_of(const VEKHeader_t& header);

// Why a scan centred at scan is not of the map centred at map ("" when it is): another epoch,
// or a centre an arcsecond or more away on the sky. Its offsets, taken from its own centre,
// would put its spectra at the wrong places of the map. Names both centres: "it is centred at
// 84.37667 -5.39000 deg (epoch 2000), the map at 83.81000 -5.39000 deg (epoch 2000)".
std::string other_field(const MapCentre& scan, const MapCentre& map);

// True when the channels of header h lie at the velocities of an axis of nchan channels from
// xvel1 in steps of dveldin (km/s): the same channel count, and headers written with other
// rounding differ by less than a thousandth of a channel over the whole band (the difference of
// two linear axes is largest at one of the ends).
bool same_velocity_axis(const VEKHeader_t& h, int nchan, double xvel1, double dveldin);

// True when the scans of headers a and b can be mapped together: the same field
// (other_field), channel count and velocity axis (same_velocity_axis).
bool same_map(const VEKHeader_t& a, const VEKHeader_t& b);

// Reads the header and extension record of every scan of the list infile/nfiles on vekfp and
// widens the extent (arcminutes from the map centre) by the requested map box of each scan,
// rotated by its map angle (include_margin 0), or by the sky offsets of every unmasked horn at
// every map dump that moves no faster than 3 arcminutes per dump (include_margin set; such a
// dump is marked without sky position in the scan's positions in memory). Warns when the
// source names differ from the first scan's. The map is the one most scans share (same_map:
// field, channels and velocity axis; of two as common, the later scan's), so that one damaged
// or foreign scan, wherever it stands in the list, is the one left out; a scan of another map
// does not widen the extent, and the run leaves it out by name. A file listed again (the same
// path, another path to it, a link) is passed by. Shows its progress on row 0.
// A scan whose header cannot be read is left out with a red log line; the header left in
// memory, from which the run sizes its buffers and takes the map's centre, is that of the last
// scan of the map's field (that of the last scan read successfully when no scan widened it).
// The four results are set to 1.0e30 / -1.0e30 first and receive the extent on success.
// 0: done. -1: a scan cannot be opened, the rate buffer cannot be allocated, or no point
// widened the extent (an empty list, or no admitted position); a red log line says which.
int GetXYLimits(float* xmin, float* xmax, float* ymin, float* ymax);

// The part of the extent (arcminutes) that one scan of the map's field gave the last
// GetXYLimits.
struct ScanExtentPart {
  std::string path;
  float xmin, xmax, ymin, ymax;
};
// Those parts, in list order, when the last GetXYLimits delivered exactly the extent xmin..xmax,
// ymin..ymax; empty otherwise.
std::vector<ScanExtentPart> extent_parts(float xmin, float xmax, float ymin, float ymax);

// True when every scan of the map that the last GetXYLimits found (the scans whose parts
// extent_parts gives, those the run works) has its own baseline windows: an extension file that the reader takes. Otherwise false, with *path
// the first of them in list order that is worked with the pages' windows and *xrefusal why its
// extension file is refused ("" when it has none); also false, with both "", before any search
// and after one that found no scan of the map.
bool extent_scans_have_own_windows(std::string* path, std::string* xrefusal);

// True when header is the one the last GetXYLimits left in memory, with *path set to the scan
// it was read from (the scan that sizes the run's buffers); false when the search read no
// header or header is another one.
bool extent_header_scan(const VEKHeader_t& header, std::string* path);

#endif  // VEK_REGRID_MAP_EXTENT_H
