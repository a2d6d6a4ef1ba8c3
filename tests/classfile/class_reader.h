// An independent reader of Type-1 CLASS files ("1A  " and the single-version "9A  ") for the
// tests: it decodes the bytes itself, sharing no code with the library that writes them.
#ifndef VEK_TESTS_CLASSFILE_CLASS_READER_H
#define VEK_TESTS_CLASSFILE_CLASS_READER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace classread {

struct Header {
  std::string code;          // 4 characters
  int32_t next = 0;          // first free record
  int32_t lex = 0;           // entries per index extension
  int32_t nex = 0;           // extensions in use
  int32_t xnext = 0;         // number of the next entry
  std::vector<int32_t> aex;  // first record of the extensions in use (nex values)
};

struct Entry {
  int32_t bloc = 0, num = 0, ver = 0;
  std::string source, line, telescope;  // 12 characters each
  int32_t dobs = 0, dred = 0;
  float off1 = 0, off2 = 0;
  int32_t typec = 0, kind = 0, qual = 0, scan = 0;
  float posa = 0;
  int32_t subscan = 0;
};

struct General {
  double ut = 0, st = 0;
  float az = 0, el = 0, tau = 0, tsys = 0, time = 0;
};

struct Position {
  std::string source;
  float epoch = 0;
  double lam = 0, bet = 0;
  float lamof = 0, betof = 0;
  int32_t proj = 0;
};

struct Spectro {
  std::string line;
  double restf = 0;
  int32_t nchan = 0;
  float rchan = 0, fres = 0, foff = 0, vres = 0, voff = 0, bad = 0;
  double image = 0;
  int32_t vtype = 0;
  double doppler = 0;
};

struct Plot {
  float amin = 0, amax = 0, vmin = 0, vmax = 0;
};

struct History {
  std::vector<int32_t> start, end;
};

struct Calibration {
  float beeff = 0, foeff = 0, gaini = 0, h2omm = 0, pamb = 0, tamb = 0;
};

struct Section {
  int32_t code = 0, length = 0, address = 0;
};

struct Observation {
  std::string code;  // descriptor code, "2   "
  int32_t nbl = 0, nword = 0, adata = 0, ldata = 0, nsec = 0, number = 0;
  std::vector<Section> sections;
  std::optional<General> general;
  std::optional<Position> position;
  std::optional<Spectro> spectro;
  std::optional<Plot> plot;
  std::optional<History> history;
  std::optional<Calibration> calibration;
  std::vector<float> data;  // ldata values
};

struct File {
  Header header;
  std::vector<Entry> entries;             // entries 1 .. xnext-1
  std::vector<Observation> observations;  // one per entry
};

// Reads the whole file; false with a reason when it is not a readable CLASS file.
bool read(const std::string& path, File* file, std::string* error);

// One line per item in a fixed text form (f32 as %.9g, f64 as %.17g), the same that
// class_dump.py prints, so the two readers can be compared.
std::string dump(const File& file);

}  // namespace classread

#endif  // VEK_TESTS_CLASSFILE_CLASS_READER_H
