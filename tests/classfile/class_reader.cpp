/*
 * Loads a whole file into memory and decodes it by fixed byte offsets. read checks the header,
 * walks the index entries in number order and follows each entry's bloc to its observation, whose
 * section table decides which optional parts get filled. The bytes are reached through Bytes,
 * which yields zero or empty text outside the file, so it is the range checks in read and
 * read_observation that turn a damaged file into an error. dump works on the decoded structs alone
 * and relies on entries and observations having been filled in step.
 */
#include "tests/classfile/class_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace classread {
namespace {

// A record is 128 words of 4 bytes. Record numbers and word addresses in the file count from 1,
// hence the many "- 1" terms below.
constexpr size_t kRecord = 512;

// Bounds-checked little-endian access to the file's bytes.
class Bytes {
 public:
  explicit Bytes(std::vector<uint8_t> data) : data_(std::move(data)) {}
  // Comparing n with the bytes left, instead of adding at + n, keeps a huge offset from wrapping
  // round and passing the check.
  bool has(size_t at, size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
  int32_t i32(size_t at) const { return get<int32_t>(at); }
  float f32(size_t at) const { return get<float>(at); }
  double f64(size_t at) const { return get<double>(at); }
  std::string text(size_t at, size_t n) const {
    return has(at, n) ? std::string(reinterpret_cast<const char*>(&data_[at]), n) : "";
  }

 private:
  template <typename T>
  T get(size_t at) const {
    T v{};
    // Copying bytes allows fields at any alignment, such as the double 12 bytes into the -4
    // section. Out of range, v keeps its zero.
    if (has(at, sizeof v)) std::memcpy(&v, &data_[at], sizeof v);
    return v;
  }
  std::vector<uint8_t> data_;
};

// Record 3 starts at byte 1024. Record 0 turns into an offset near the top of size_t, which has()
// then rejects.
size_t record_start(int64_t record) { return static_cast<size_t>(record - 1) * kRecord; }

// An index entry takes 128 bytes, four to a record; the fields decoded here end at byte 88 and the
// rest is ignored.
Entry read_entry(const Bytes& b, size_t at) {
  Entry e;
  e.bloc = b.i32(at);
  e.num = b.i32(at + 4);
  e.ver = b.i32(at + 8);
  e.source = b.text(at + 12, 12);
  e.line = b.text(at + 24, 12);
  e.telescope = b.text(at + 36, 12);
  e.dobs = b.i32(at + 48);
  e.dred = b.i32(at + 52);
  e.off1 = b.f32(at + 56);
  e.off2 = b.f32(at + 60);
  e.typec = b.i32(at + 64);
  e.kind = b.i32(at + 68);
  e.qual = b.i32(at + 72);
  e.scan = b.i32(at + 76);
  e.posa = b.f32(at + 80);
  e.subscan = b.i32(at + 84);
  return e;
}

// Offsets count from the start of the section. The layout follows from the code alone; s.length is
// kept for the tests to compare.
void read_section(const Bytes& b, size_t at, const Section& s, Observation* o) {
  switch (s.code) {
    case -2:
      // The values are given in the order General declares its members, so reordering that struct
      // would silently mix up the fields.
      o->general = General{b.f64(at),      b.f64(at + 8),  b.f32(at + 16), b.f32(at + 20),
                           b.f32(at + 24), b.f32(at + 28), b.f32(at + 32)};
      break;
    case -3:
      o->position = Position{b.text(at, 12), b.f32(at + 12), b.f64(at + 16), b.f64(at + 24),
                             b.f32(at + 32), b.f32(at + 36), b.i32(at + 40)};
      break;
    case -4: {
      // The fields are packed without padding: restf starts at byte 12 and doppler at byte 60,
      // neither a multiple of 8.
      Spectro p;
      p.line = b.text(at, 12);
      p.restf = b.f64(at + 12);
      p.nchan = b.i32(at + 20);
      p.rchan = b.f32(at + 24);
      p.fres = b.f32(at + 28);
      p.foff = b.f32(at + 32);
      p.vres = b.f32(at + 36);
      p.voff = b.f32(at + 40);
      p.bad = b.f32(at + 44);
      p.image = b.f64(at + 48);
      p.vtype = b.i32(at + 56);
      p.doppler = b.f64(at + 60);
      o->spectro = p;
      break;
    }
    case -7:
      o->plot = Plot{b.f32(at), b.f32(at + 4), b.f32(at + 8), b.f32(at + 12)};
      break;
    case -6: {
      History h;
      // The section is a count, then all starts, then all ends. With n = 11 the starts begin at
      // byte 4 and the ends at byte 4 + 4 * 11 = 48. A zero or negative count leaves both lists
      // empty.
      const int32_t n = b.i32(at);
      for (int32_t k = 0; k < n && k < 100000; ++k) {
        h.start.push_back(b.i32(at + 4 + 4 * k));
        h.end.push_back(b.i32(at + 4 + 4 * (n + k)));
      }
      o->history = h;
      break;
    }
    case -14:
      o->calibration = Calibration{b.f32(at),      b.f32(at + 4),  b.f32(at + 8),
                                   b.f32(at + 12), b.f32(at + 16), b.f32(at + 20)};
      break;
    default:
      break;  // sections the tests do not look into
  }
}

// Appends to the vectors of *o, so the caller passes a fresh Observation each time and drops it
// when the result is false.
bool read_observation(const Bytes& b, int32_t bloc, Observation* o, std::string* error) {
  const size_t at = record_start(bloc);
  if (bloc < 1 || !b.has(at, 36)) {
    *error = "observation record " + std::to_string(bloc) + " outside the file";
    return false;
  }
  o->code = b.text(at, 4);
  o->nbl = b.i32(at + 4);
  o->nword = b.i32(at + 8);
  o->adata = b.i32(at + 16);
  o->ldata = b.i32(at + 20);
  o->nsec = b.i32(at + 28);
  o->number = b.i32(at + 32);
  // These limits come before the loops that use them. adata is a word number counted from 1, so
  // 358 puts the data 4 * 357 = 1428 bytes after the descriptor's start.
  if (o->nsec < 0 || o->nsec > 64 || o->ldata < 0 || o->adata < 1 ||
      !b.has(at + 36, 12 * static_cast<size_t>(o->nsec)) ||
      !b.has(at + 4 * static_cast<size_t>(o->adata - 1), 4 * static_cast<size_t>(o->ldata))) {
    *error = "bad observation descriptor at record " + std::to_string(bloc);
    return false;
  }
  // The section table is three arrays in a row, not one array of triples. With 7 sections the
  // codes start at byte 36, the lengths at 64 and the addresses at 92.
  for (int32_t i = 0; i < o->nsec; ++i) {
    Section s;
    s.code = b.i32(at + 36 + 4 * i);
    s.length = b.i32(at + 36 + 4 * (o->nsec + i));
    s.address = b.i32(at + 36 + 4 * (2 * o->nsec + i));
    o->sections.push_back(s);
    // Address 55 means byte 216 from the start of the observation, not of the file.
    read_section(b, at + 4 * static_cast<size_t>(s.address - 1), s, o);
  }
  for (int32_t c = 0; c < o->ldata; ++c) {
    o->data.push_back(b.f32(at + 4 * static_cast<size_t>(o->adata - 1 + c)));
  }
  return true;
}

// Nine significant digits tell any two floats apart, and seventeen do so for doubles in f64, so
// equal dumps mean equal values.
std::string f32(float v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

std::string f64(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

bool read(const std::string& path, File* file, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields no bytes and is then reported through the code check
  // below.
  const Bytes b(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  *file = File{};
  Header& h = file->header;
  h.code = b.text(0, 4);
  if (h.code != "1A  " && h.code != "9A  ") {
    *error = "not a Type-1 CLASS file: " + path;
    return false;
  }
  h.next = b.i32(4);
  h.lex = b.i32(8);
  h.nex = b.i32(12);
  h.xnext = b.i32(16);
  // The extension list starts at byte 20, so 251 values end at 20 + 4 * 251 = 1024, exactly the
  // end of the second record.
  if (h.lex < 1 || h.nex < 1 || h.nex > 251 || h.xnext < 1) {
    *error = "bad file header";
    return false;
  }
  for (int32_t e = 0; e < h.nex; ++e) h.aex.push_back(b.i32(20 + 4 * e));
  // xnext is the number the next entry will get, so the last one present is xnext - 1. With lex =
  // 384, entry 385 is slot 0 of the second extension.
  for (int32_t k = 1; k < h.xnext; ++k) {
    const int32_t e = (k - 1) / h.lex;
    const int32_t j = (k - 1) % h.lex;
    // SIZE_MAX marks an entry beyond the extensions in use, so aex is not indexed past its end.
    const size_t at = e < h.nex ? record_start(h.aex[e]) + 128 * static_cast<size_t>(j) : SIZE_MAX;
    if (at == SIZE_MAX || !b.has(at, 128)) {
      *error = "index entry " + std::to_string(k) + " outside the file";
      return false;
    }
    file->entries.push_back(read_entry(b, at));
    Observation o;
    // The entry is already stored at this point, so after a failure entries can be one longer than
    // observations and the file must not be dumped.
    if (!read_observation(b, file->entries.back().bloc, &o, error)) return false;
    file->observations.push_back(o);
  }
  return true;
}

std::string dump(const File& file) {
  std::ostringstream out;
  const Header& h = file.header;
  // A '|' closes each text so that its trailing blanks stay visible in a comparison.
  out << "header " << h.code << '|' << h.next << ' ' << h.lex << ' ' << h.nex << ' ' << h.xnext;
  for (int32_t a : h.aex) out << ' ' << a;
  out << '\n';
  for (size_t k = 0; k < file.entries.size(); ++k) {
    const Entry& e = file.entries[k];
    out << "entry " << e.bloc << ' ' << e.num << ' ' << e.ver << ' ' << e.source << '|' << e.line
        << '|' << e.telescope << '|' << e.dobs << ' ' << e.dred << ' ' << f32(e.off1) << ' '
        << f32(e.off2) << ' ' << e.typec << ' ' << e.kind << ' ' << e.qual << ' ' << e.scan << ' '
        << f32(e.posa) << ' ' << e.subscan << '\n';
    const Observation& o = file.observations[k];
    out << "descriptor " << o.code << '|' << o.nbl << ' ' << o.nword << ' ' << o.adata << ' '
        << o.ldata << ' ' << o.nsec << ' ' << o.number << '\n';
    out << "sections";
    for (const Section& s : o.sections) out << ' ' << s.code << ':' << s.length << ':' << s.address;
    out << '\n';
    // Optional parts print a line only when present, so a section missing from one reader shows up
    // as a missing line.
    if (o.general) {
      const General& g = *o.general;
      out << "general " << f64(g.ut) << ' ' << f64(g.st) << ' ' << f32(g.az) << ' ' << f32(g.el)
          << ' ' << f32(g.tau) << ' ' << f32(g.tsys) << ' ' << f32(g.time) << '\n';
    }
    if (o.position) {
      const Position& p = *o.position;
      out << "position " << p.source << '|' << f32(p.epoch) << ' ' << f64(p.lam) << ' '
          << f64(p.bet) << ' ' << f32(p.lamof) << ' ' << f32(p.betof) << ' ' << p.proj << '\n';
    }
    if (o.spectro) {
      const Spectro& s = *o.spectro;
      out << "spectro " << s.line << '|' << f64(s.restf) << ' ' << s.nchan << ' ' << f32(s.rchan)
          << ' ' << f32(s.fres) << ' ' << f32(s.foff) << ' ' << f32(s.vres) << ' ' << f32(s.voff)
          << ' ' << f32(s.bad) << ' ' << f64(s.image) << ' ' << s.vtype << ' ' << f64(s.doppler)
          << '\n';
    }
    if (o.plot) {
      out << "plot " << f32(o.plot->amin) << ' ' << f32(o.plot->amax) << ' ' << f32(o.plot->vmin)
          << ' ' << f32(o.plot->vmax) << '\n';
    }
    if (o.history) {
      out << "history " << o.history->start.size();
      for (size_t r = 0; r < o.history->start.size(); ++r) {
        out << ' ' << o.history->start[r] << '-' << o.history->end[r];
      }
      out << '\n';
    }
    if (o.calibration) {
      const Calibration& c = *o.calibration;
      out << "calibration " << f32(c.beeff) << ' ' << f32(c.foeff) << ' ' << f32(c.gaini) << ' '
          << f32(c.h2omm) << ' ' << f32(c.pamb) << ' ' << f32(c.tamb) << '\n';
    }
    out << "data";
    for (float v : o.data) out << ' ' << f32(v);
    out << '\n';
  }
  return out.str();
}

}  // namespace classread
