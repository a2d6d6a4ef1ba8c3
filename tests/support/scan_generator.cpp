/*
 * Builds a raw scan file in memory from a ScanSpec and writes it to disk. scan_bytes starts from
 * header_bytes, pads up to the first block, fills the positions and dumps from the spec's
 * callbacks or the defaults, and applies truncate_at last. Both sizing and writing take their
 * offsets from block_start and dump_start, so the two stay in step. The put helpers copy values in
 * the host's byte order and check no bounds, so the buffer must be large enough beforehand.
 */
#include "tests/support/scan_generator.h"

#include <cstdio>
#include <cstring>

namespace scangen {

namespace {

constexpr int64_t kDataStart = 4096;
constexpr int64_t kPositionsBytes = 12288;
constexpr int kPositionEntries = 1024;
constexpr float kUnreadEntry = -777.0f;  // positions entries beyond a block's dumps

// Clears the whole field first, so short text is padded with zeros; text of width bytes or more
// fills it without a terminator.
void put_text(std::vector<uint8_t>& buf, size_t offset, size_t width, const std::string& text) {
  memset(buf.data() + offset, 0, width);
  memcpy(buf.data() + offset, text.data(), text.size() < width ? text.size() : width);
}

template <typename T>
void put(std::vector<uint8_t>& buf, size_t offset, T value) {
  memcpy(buf.data() + offset, &value, sizeof value);
}

template <typename T, size_t N>
void put_array(std::vector<uint8_t>& buf, size_t offset, const std::array<T, N>& values) {
  memcpy(buf.data() + offset, values.data(), sizeof(T) * N);
}

// Guards the body code: a block size of at least 1 keeps the divisions in dump_start valid, and at
// least one dump makes nsample - 1 a real index.
bool has_body(const ScanSpec& s) {
  return s.nhorns >= 1 && s.nhorns <= 32 && s.nchan >= 1 && s.nsample >= 1 &&
         effective_blksize(s) >= 1;
}

}  // namespace

ScanSpec::ScanSpec() {
  for (int i = 0; i < 19; ++i) ddum[i] = 100.5 + i;
  for (int i = 0; i < 9; ++i) rdum[i] = 0.5f + static_cast<float>(i);
  for (int h = 0; h < 32; ++h) {
    tsys[h] = static_cast<short>(150 + 3 * h);
    gain[h] = static_cast<short>(900 + 7 * h);
    // Horns sit on a grid four wide, with a small shift per horn: horn 5 gets 250 + 55 = 305 here
    // and 250 - 25 = 225 in DYHORNS.
    DXHORNS[h] = static_cast<short>(250 * (h % 4) + 11 * h);
    DYHORNS[h] = static_cast<short>(250 * (h / 4) - 5 * h);
    hornID[h] = static_cast<short>(101 + h);
  }
  for (int i = 0; i < 72; ++i) idum[i] = static_cast<short>(300 + i);
}

int effective_blksize(const ScanSpec& spec) {
  return spec.blksize == -1 ? spec.nsample : spec.blksize;
}

int effective_nblock(const ScanSpec& spec) {
  int blksize = effective_blksize(spec);
  if (blksize < 1 || spec.nsample < 1) return 0;
  // Rounds up: 12 dumps in blocks of 5 give 11 / 5 + 1 = 3 blocks.
  return (spec.nsample - 1) / blksize + 1;
}

int64_t block_start(const ScanSpec& spec, int block) {
  int64_t dump_bytes = int64_t{4} * spec.nhorns * spec.nchan;
  // Earlier blocks count at full size, since only the last can be short. With 4 horns, 16 channels
  // and 12 dumps per block, a dump takes 256 bytes and block 1 starts at 4096 + 12288 + 3072 =
  // 19456.
  return kDataStart + block * (kPositionsBytes + effective_blksize(spec) * dump_bytes);
}

int64_t dump_start(const ScanSpec& spec, int d) {
  int blksize = effective_blksize(spec);
  int block = d / blksize;
  int entry = d % blksize;
  return block_start(spec, block) + kPositionsBytes + int64_t{4} * spec.nhorns * spec.nchan * entry;
}

DumpPosition default_position(const ScanSpec& spec, int d) {
  if (d < spec.caltype) return {0.0f, 30000.0f, 30000.0f};
  // The calibration test comes first, so a last dump below caltype keeps the 30000 mark.
  if (d == spec.caltype || d == spec.nsample - 1) return {0.0f, 25000.0f, 25000.0f};
  return {0.125f + 0.0625f * static_cast<float>(d), -5.0f + 0.5f * static_cast<float>(d),
          1.5f + 0.25f * static_cast<float>(d)};
}

float default_sample(const ScanSpec& spec, int d, int h, int c) {
  // Numbers the samples in file order: with 16 channels and 4 horns, dump 1, horn 2, channel 3
  // gives 1 + 3 + 16 * 6 = 100.
  return 1.0f + static_cast<float>(c + spec.nchan * (h + spec.nhorns * d));
}

// Each put writes as many bytes as the field's type has, so changing a type in ScanSpec also means
// changing the offsets here.
std::vector<uint8_t> header_bytes(const ScanSpec& s) {
  std::vector<uint8_t> b(1024, 0);
  put_text(b, 0, 16, s.veklab);
  put_text(b, 16, 8, s.floatopt);
  put_text(b, 24, 16, s.name);
  put_text(b, 40, 16, s.bunit);
  put_text(b, 56, 16, s.vlabel);
  put_text(b, 72, 16, s.xlabel);
  put_text(b, 88, 16, s.ylabel);
  put_text(b, 104, 8, s.observer);
  put_text(b, 112, 16, s.cdum);
  put(b, 128, s.utd);
  put(b, 136, s.f0);
  put(b, 144, s.fsky);
  put(b, 152, s.azs);
  put(b, 160, s.els);
  put(b, 168, s.XCEN);
  put(b, 176, s.YCEN);
  put(b, 184, s.xvel1);
  put(b, 192, s.xfr1);
  put(b, 200, s.dveldin);
  put(b, 208, s.dfrdin);
  put(b, 216, s.fr1);
  put(b, 224, s.fr2);
  put_array(b, 232, s.ddum);
  put(b, 384, s.tsid);
  put(b, 388, s.utc);
  put(b, 392, s.targetrms);
  put(b, 396, s.tdump);
  put(b, 400, s.tref);
  put(b, 404, s.telrate);
  put(b, 408, s.epoch);
  put(b, 412, s.bw);
  put(b, 416, s.vlsr);
  put(b, 420, s.vclsr);
  put(b, 424, s.vcsun);
  put(b, 428, s.NOS);
  put(b, 432, s.tau);
  put(b, 436, s.h2omm);
  put(b, 440, s.pamb);
  put(b, 444, s.tamb);
  put(b, 448, s.rotang);
  put(b, 452, s.XSIZE);
  put(b, 456, s.YSIZE);
  put(b, 460, s.XOFFMAP);
  put(b, 464, s.YOFFMAP);
  put(b, 468, s.XRAMP);
  put(b, 472, s.YRAMP);
  put_array(b, 476, s.rdum);
  put(b, 512, s.iscan);
  put(b, 514, s.nhorns);
  put(b, 516, s.nchan);
  put(b, 518, s.nsample);
  // A given nblock reaches the header only; the body still follows effective_nblock, so a test can
  // make the two disagree.
  put(b, 520, s.nblock == -1 ? static_cast<short>(effective_nblock(s)) : s.nblock);
  put(b, 522, static_cast<short>(effective_blksize(s)));
  put(b, 524, s.telcoord);
  put(b, 526, s.kx);
  put(b, 528, s.ky);
  put(b, 530, s.klo);
  put(b, 532, s.khm);
  put(b, 534, s.harm);
  put(b, 536, s.krecv);
  put(b, 538, s.khorn);
  put(b, 540, s.caltype);
  put(b, 542, s.calscan);
  put(b, 544, s.cfact);
  put(b, 546, s.etab);
  put(b, 548, s.kmap);
  put(b, 550, s.raoff);
  put(b, 552, s.decoff);
  put(b, 554, s.fsrate);
  put(b, 556, s.stype);
  put(b, 558, s.iconf);
  put_array(b, 560, s.tsys);
  put_array(b, 624, s.gain);
  put_array(b, 688, s.DXHORNS);
  put_array(b, 752, s.DYHORNS);
  put_array(b, 816, s.hornID);
  put_array(b, 880, s.idum);
  return b;
}

std::vector<uint8_t> scan_bytes(const ScanSpec& s) {
  std::vector<uint8_t> file = header_bytes(s);
  // The unused area holds a pattern, not zeros, so that a reader looking there notices.
  file.resize(kDataStart, 0x5A);
  if (has_body(s)) {
    const int blksize = effective_blksize(s);
    const int nblock = effective_nblock(s);
    // Room for full blocks first, as the loops below write in place; the surplus of a short last
    // block is cut afterwards.
    file.resize(block_start(s, nblock), 0);
    for (int block = 0; block < nblock; ++block) {
      int64_t at = block_start(s, block);
      for (int k = 0; k < kPositionEntries; ++k) {
        int d = block * blksize + k;
        DumpPosition p{kUnreadEntry, kUnreadEntry, kUnreadEntry};
        // With 12 dumps in blocks of 5, block 2 holds dumps 10 and 11, so its entries from 2 on
        // keep the unread mark.
        if (k < blksize && d < s.nsample) p = s.position ? s.position(d) : default_position(s, d);
        put(file, at + 4 * k, p.angle);
        put(file, at + 4096 + 4 * k, p.xoff);
        put(file, at + 8192 + 4 * k, p.yoff);
      }
    }
    for (int d = 0; d < s.nsample; ++d) {
      int64_t at = dump_start(s, d);
      for (int h = 0; h < s.nhorns; ++h) {
        for (int c = 0; c < s.nchan; ++c) {
          float v = s.sample ? s.sample(d, h, c) : default_sample(s, d, h, c);
          put(file, at + 4 * (c + static_cast<int64_t>(h) * s.nchan), v);
        }
      }
    }
    // A short last block ends after its last dump.
    file.resize(dump_start(s, s.nsample - 1) + int64_t{4} * s.nhorns * s.nchan);
  }
  // Only ever shortens: a limit at or past the end changes nothing, and 0 leaves an empty file.
  if (s.truncate_at >= 0 && static_cast<size_t>(s.truncate_at) < file.size()) {
    file.resize(s.truncate_at);
  }
  return file;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  // fclose comes first so that it runs even after a short write; its result counts because
  // buffered bytes may fail to reach the file only then.
  return fclose(fp) == 0 && ok;
}

ScanSpec constant_sky_row(short iscan, short nsample, float x_first, float x_step, float y,
                          float sky) {
  ScanSpec spec;
  spec.iscan = iscan;
  spec.nsample = nsample;
  spec.caltype = 0;
  spec.kmap = 2;
  spec.rotang = 0.0f;
  spec.XOFFMAP = 0.0f;
  spec.YOFFMAP = 0.0f;
  for (int h = 0; h < 32; ++h) spec.tsys[h] = static_cast<short>(150 + 10 * h);
  const int last = nsample - 1;
  spec.position = [=](int d) -> DumpPosition {
    if (d == 0 || d == last) return {0.0f, 25000.0f, 25000.0f};
    return {0.0f, x_first + x_step * static_cast<float>(d - 1), y};
  };
  // The callbacks hold copies, so they stay valid after this function returns, but later changes
  // to spec.tsys do not reach the samples.
  const std::array<short, 32> tsys = spec.tsys;
  spec.sample = [=](int d, int h, int) {
    if (d == 0 || d == last) return 100.0f;
    // For horn 5, Tsys is 200, so a sky of 10 gives 100 * (1 + 10 / 200) = 105 counts.
    return static_cast<float>(100.0 * (1.0 + sky / tsys[h]));
  };
  return spec;
}

bool write_scan(const std::string& path, const ScanSpec& spec) {
  return write_bytes(path, scan_bytes(spec));
}

}  // namespace scangen
