// The CLASS library's default settings as the program sets them before a run.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "writers/class_writer.h"

namespace {

// Four characters held in an integer field of the records ("ANY ", "1A  ").
int32_t four_chars(const char (&text)[5]) {
  int32_t value;
  std::memcpy(&value, text, sizeof value);
  return value;
}

// The settings both forms of the set-up share.
void common_defaults() {
  class_text_field(sascet_.SLINE, sizeof sascet_.SLINE, "*");
  class_text_field(sascet_.SSOURC, sizeof sascet_.SSOURC, "*");
  class_text_field(sascet_.STELES, sizeof sascet_.STELES, "*");
  sascet_.SALIGN = 'C';
  sascet_.SALIG2 = 'I';
  sascet_.SANGLE = 'M';
  sascet_.SHEADE = 'B';
  sascet_.SMODEX = 'A';
  sascet_.SMODEY = 'A';
  sascet_.SPLOT = 'N';
  sascet_.SUNITX = 'V';
  sascet_.SWEIGH = 'T';
  sascet_.SUNITX_UP = 'V';
  sascet_.SBAD = 'O';
  class_text_field(sascet_.DEFEXT, sizeof sascet_.DEFEXT, ".BUR");
  class_text_field(sascet_.SMETHOD, sizeof sascet_.SMETHOD, "GAUSS");

  const int32_t any = four_chars("ANY ");  // the library's mark for "any value"
  sasset_.SOFFS1 = any;
  sasset_.SOFFL1 = any;
  sasset_.SOFFL2 = any;
  sasset_.SBASE = 1;
  sasset_.SSCAN1 = 0;
  sasset_.SSCAN2 = 2147483647;
  sasset_.SNUME1 = 0;
  sasset_.SNUME2 = 2147483647;
  sasset_.SNWIND = 0;
  sasset_.SPOSA1 = -1.0e7f;
  sasset_.SPOSA2 = 1.0e7f;
  sasset_.SOBSE1 = -32768;
  sasset_.SOBSE2 = 32767;
  sasset_.SREDU1 = -32768;
  sasset_.SREDU2 = 32767;
  sasset_.STOLE = 1.0e-5f;
  sasset_.SBEAMT = 0.02f;
  sasset_.SGAINT = 0;
  sasset_.SMATCH = 1;
  sasset_.SCURSO = 0;
  sasset_.SCOORD = 0;
  sasset_.SVELOC = -1;
  sasset_.FANGLE = 3437.7467707849396;  // arcminutes per radian
  sasset_.SQUAL1 = 0;
  sasset_.SQUAL2 = 8;

  ltitle_.T_POSITION = 1;
  ltitle_.T_QUALITY = 1;
  ltitle_.T_SPECTRAL = 1;
  ltitle_.T_CALIBRATION = 0;
  ltitle_.T_ATMOSPHERE = 0;
  ltitle_.T_ORIGIN = 0;
  ltitle_.S_ORIGIN = 0;

  const int level = 1;
  message_level__(&level);
}

}  // namespace

void las_setup2__() {
  common_defaults();
  sasset_.SEPOCH = 1950.0f;
  sasset_.LBASE = -1;
  sasset_.DO_SORT = 0;
  sasset_.DO_SCAN = 1;
  ltitle_.T_CONTINUUM = 1;

  static const char* const kConversions[8] = {
      " [Old VAX Format]", " [Native]",      " [VAX to IEEE]",  " [IEEE to VAX]",
      " [VAX to EEEI]",    " [EEEI to VAX]", " [IEEE to EEEI]", " [EEEI to IEEE]"};
  for (int k = 0; k < 8; ++k) {
    class_text_field(class_conv__.NAMES[k], sizeof class_conv__.NAMES[k], kConversions[k]);
  }

  // The line a Fortran list-directed WRITE of the text and the integer gives: a leading blank,
  // the text, the integer right-aligned in 12 columns.
  std::printf(" INSPEC = %12d\n", com_.INSPEC);
  std::fflush(stdout);
  com_.INSPEC = 1;
  com_.ONSPEC = 1;
  com_.CODE1 = four_chars("1A  ");
  com_.CODE2 = four_chars("2   ");
  com_.CODE3 = four_chars("3   ");
}

void setdef2_(const char* /*line*/, ClassLogical* /*error*/, int /*line_len*/) {
  common_defaults();
  sasset_.SOFFS2 = four_chars("ANY ");
}
