// The main thread's scan context and the scan list, with the layout checks of the file records.
#include <cstddef>

#include "vek.h"

// The records are read and written as raw bytes: every field must sit at its file offset.
static_assert(sizeof(VEKHeader_t) == 1024, "scan header is 1024 bytes");
// The size check alone would pass if two fields of equal width were swapped; these offsets stop
// the build instead. A field's place is checked against the next one: veklab at 0 and floatopt at
// 16 leave 16 bytes for veklab.
static_assert(offsetof(VEKHeader_t, veklab) == 0);
static_assert(offsetof(VEKHeader_t, floatopt) == 16);
static_assert(offsetof(VEKHeader_t, name) == 24);
static_assert(offsetof(VEKHeader_t, bunit) == 40);
static_assert(offsetof(VEKHeader_t, vlabel) == 56);
static_assert(offsetof(VEKHeader_t, xlabel) == 72);
static_assert(offsetof(VEKHeader_t, ylabel) == 88);
static_assert(offsetof(VEKHeader_t, observer) == 104);
static_assert(offsetof(VEKHeader_t, cdum) == 112);
static_assert(offsetof(VEKHeader_t, utd) == 128);
static_assert(offsetof(VEKHeader_t, f0) == 136);
static_assert(offsetof(VEKHeader_t, fsky) == 144);
static_assert(offsetof(VEKHeader_t, azs) == 152);
static_assert(offsetof(VEKHeader_t, els) == 160);
static_assert(offsetof(VEKHeader_t, XCEN) == 168);
static_assert(offsetof(VEKHeader_t, YCEN) == 176);
static_assert(offsetof(VEKHeader_t, xvel1) == 184);
static_assert(offsetof(VEKHeader_t, xfr1) == 192);
static_assert(offsetof(VEKHeader_t, dveldin) == 200);
static_assert(offsetof(VEKHeader_t, dfrdin) == 208);
static_assert(offsetof(VEKHeader_t, fr1) == 216);
static_assert(offsetof(VEKHeader_t, fr2) == 224);
// From here to tsid at 384 lie 152 bytes, so resizing ddum moves the fields behind it.
static_assert(offsetof(VEKHeader_t, ddum) == 232);
static_assert(offsetof(VEKHeader_t, tsid) == 384);
static_assert(offsetof(VEKHeader_t, utc) == 388);
static_assert(offsetof(VEKHeader_t, targetrms) == 392);
static_assert(offsetof(VEKHeader_t, tdump) == 396);
static_assert(offsetof(VEKHeader_t, tref) == 400);
static_assert(offsetof(VEKHeader_t, telrate) == 404);
static_assert(offsetof(VEKHeader_t, epoch) == 408);
static_assert(offsetof(VEKHeader_t, bw) == 412);
static_assert(offsetof(VEKHeader_t, vlsr) == 416);
static_assert(offsetof(VEKHeader_t, vclsr) == 420);
static_assert(offsetof(VEKHeader_t, vcsun) == 424);
static_assert(offsetof(VEKHeader_t, NOS) == 428);
static_assert(offsetof(VEKHeader_t, tau) == 432);
static_assert(offsetof(VEKHeader_t, h2omm) == 436);
static_assert(offsetof(VEKHeader_t, pamb) == 440);
static_assert(offsetof(VEKHeader_t, tamb) == 444);
static_assert(offsetof(VEKHeader_t, rotang) == 448);
static_assert(offsetof(VEKHeader_t, XSIZE) == 452);
static_assert(offsetof(VEKHeader_t, YSIZE) == 456);
static_assert(offsetof(VEKHeader_t, XOFFMAP) == 460);
static_assert(offsetof(VEKHeader_t, YOFFMAP) == 464);
static_assert(offsetof(VEKHeader_t, XRAMP) == 468);
static_assert(offsetof(VEKHeader_t, YRAMP) == 472);
static_assert(offsetof(VEKHeader_t, rdum) == 476);
// Two-byte steps start here and run to tsys at 560. ReadXHeader compares this iscan with the one
// in the extension record.
static_assert(offsetof(VEKHeader_t, iscan) == 512);
static_assert(offsetof(VEKHeader_t, nhorns) == 514);
static_assert(offsetof(VEKHeader_t, nchan) == 516);
static_assert(offsetof(VEKHeader_t, nsample) == 518);
static_assert(offsetof(VEKHeader_t, nblock) == 520);
static_assert(offsetof(VEKHeader_t, blksize) == 522);
static_assert(offsetof(VEKHeader_t, telcoord) == 524);
static_assert(offsetof(VEKHeader_t, kx) == 526);
static_assert(offsetof(VEKHeader_t, ky) == 528);
static_assert(offsetof(VEKHeader_t, klo) == 530);
static_assert(offsetof(VEKHeader_t, khm) == 532);
static_assert(offsetof(VEKHeader_t, harm) == 534);
static_assert(offsetof(VEKHeader_t, krecv) == 536);
static_assert(offsetof(VEKHeader_t, khorn) == 538);
static_assert(offsetof(VEKHeader_t, caltype) == 540);
static_assert(offsetof(VEKHeader_t, calscan) == 542);
static_assert(offsetof(VEKHeader_t, cfact) == 544);
static_assert(offsetof(VEKHeader_t, etab) == 546);
static_assert(offsetof(VEKHeader_t, kmap) == 548);
static_assert(offsetof(VEKHeader_t, raoff) == 550);
static_assert(offsetof(VEKHeader_t, decoff) == 552);
static_assert(offsetof(VEKHeader_t, fsrate) == 554);
static_assert(offsetof(VEKHeader_t, stype) == 556);
static_assert(offsetof(VEKHeader_t, iconf) == 558);
// The arrays from here to idum start 64 bytes apart, room for 16 four-byte values each: 560 + 64 =
// 624, and so on up to 880.
static_assert(offsetof(VEKHeader_t, tsys) == 560);
static_assert(offsetof(VEKHeader_t, gain) == 624);
static_assert(offsetof(VEKHeader_t, DXHORNS) == 688);
static_assert(offsetof(VEKHeader_t, DYHORNS) == 752);
static_assert(offsetof(VEKHeader_t, hornID) == 816);
static_assert(offsetof(VEKHeader_t, idum) == 880);

// Three blocks of 4096 bytes, each room for 1024 four-byte values, make up the 12288.
static_assert(sizeof(VEKPositions_t) == kPositionsBytes, "positions record is 12288 bytes");
static_assert(offsetof(VEKPositions_t, ANGLE) == 0);
static_assert(offsetof(VEKPositions_t, XOFF) == 4096);
static_assert(offsetof(VEKPositions_t, YOFF) == 8192);

// WriteXHeader writes the record through ebuf while ReadXHeader checks its fields through XH, so
// both types must span the same 5120 bytes.
static_assert(sizeof(XHEADER) == 5120 && sizeof(XVEKHEADER) == 5120, "extension record");
static_assert(offsetof(XHEADER, MASK) == 0);
static_assert(offsetof(XHEADER, iscan) == 4096);
static_assert(offsetof(XHEADER, order) == 4098);
// The record's windows take ten bytes per array, five two-byte channels: 4100 + 10 = 4110, then
// 4120. The working windows are floats, so they are cut to whole channels before they are stored
// here.
static_assert(offsetof(XHEADER, w1) == 4100);
static_assert(offsetof(XHEADER, w2) == 4110);
static_assert(offsetof(XHEADER, nwind) == 4120);
static_assert(offsetof(XHEADER, modified) == 4122);
static_assert(offsetof(XHEADER, idum) == 4124);

static_assert(sizeof(float) == 4 && sizeof(double) == 8 && sizeof(short) == 2,
              "raw scans hold 32-bit floats, 64-bit doubles and 16-bit shorts");

ScanContext main_scan_context;

// These names are references into main_scan_context, not copies: a change to H is a change to
// main_scan_context.header. Work on another ScanContext does not show through them.
FILE*& vekfp = main_scan_context.fp;
VEKHeader_t& H = main_scan_context.header;
VEKPositions_t& VEKPOS = main_scan_context.positions;
HornOffsets& XPOS = main_scan_context.xpos;
HornOffsets& YPOS = main_scan_context.ypos;
XVEKHEADER& xvek = main_scan_context.xheader;
// The working order and window count are separate from the fields of the same name in xvek.XH.
// WriteXHeader saves only the record, so a change made here reaches the file only once it is
// copied there too.
short& order = main_scan_context.order;
short& nwind = main_scan_context.nwind;
// References to whole arrays keep the length 5 in the type. ReadXHeader fills only the first nwind
// entries, so later ones may still hold an earlier scan's windows.
float (&w1)[5] = main_scan_context.w1;
float (&w2)[5] = main_scan_context.w2;

std::vector<std::string> infile;
// Kept equal to infile.size() by ReadList; code that changes the list elsewhere must update both.
int nfiles = 0;
