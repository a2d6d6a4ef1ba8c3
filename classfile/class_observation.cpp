/*
 * Turns an observation header and its channel data into the byte block and index entry that the
 * output code appends to a CLASS file. The observation encoder first lists the sections and gives
 * each a word address, then sizes a zeroed buffer from the result, and only then writes
 * descriptor, sections and data. The put_ helpers each write one section at a byte position handed
 * to them and check no bounds, so the lengths in the section list must match what they write.
 * Nothing is kept between calls, and the index entry is built separately from the same header.
 */
#include "classfile/class_observation.h"

#include <algorithm>

namespace {

// The first section starts at word 55, leaving the descriptor room for 15 sections, as
// CLASS itself writes observations.
constexpr int32_t kFirstSectionWord = 55;
// Words taken by the observation code and the eight integers after it. With 15 sections, three
// lists of 15 words follow, 9 + 45 = 54, which is why sections start at word 55.
constexpr int32_t kDescriptorWords = 9;

// One planned section: its code and its length in 4-byte words. The length sets where the next
// section starts, so a field added to a put_ helper needs a larger length here too.
struct Section {
  int32_t code;
  int32_t words;
};

// Byte offset of word address (counted from 1) within the observation.
size_t word_byte(int32_t word) { return static_cast<size_t>(word - 1) * kClassWordBytes; }

void put_general(std::vector<uint8_t>& b, size_t at, const CRPAR_DEF& h) {
  class_put<double>(b, at + 0, h.RUT);
  class_put<double>(b, at + 8, h.RST);
  class_put<float>(b, at + 16, h.RAZ);
  class_put<float>(b, at + 20, h.REL);
  class_put<float>(b, at + 24, h.RTAU);
  class_put<float>(b, at + 28, h.RTSYS);
  class_put<float>(b, at + 32, h.RTIME);
}

void put_position(std::vector<uint8_t>& b, size_t at, const CRPAR_DEF& h) {
  class_put_text(b, at + 0, h.SOURCENAME, 12);
  class_put<float>(b, at + 12, h.REPOCH);
  class_put<double>(b, at + 16, h.RLAM);
  class_put<double>(b, at + 24, h.RBET);
  class_put<float>(b, at + 32, h.RLAMOF);
  class_put<float>(b, at + 36, h.RBETOF);
  class_put<int32_t>(b, at + 40, h.RPROJ);
  // Bytes 44 to 67: three projection terms, zero for the radio projection.
}

// Offsets are packed without alignment gaps: the double RRESTF sits at byte 12, so a struct copy
// would not give this layout. The last double ends at byte 68, the 17 words reserved.
void put_spectro(std::vector<uint8_t>& b, size_t at, const CRPAR_DEF& h) {
  class_put_text(b, at + 0, h.LINENAME, 12);
  class_put<double>(b, at + 12, h.RRESTF);
  class_put<int32_t>(b, at + 20, h.RNCHAN);
  class_put<float>(b, at + 24, h.RRCHAN);
  class_put<float>(b, at + 28, h.RFRES);
  class_put<float>(b, at + 32, h.RFOFF);
  class_put<float>(b, at + 36, h.RVRES);
  class_put<float>(b, at + 40, h.RVOFF);
  class_put<float>(b, at + 44, h.RBAD);
  class_put<double>(b, at + 48, h.RIMAGE);
  class_put<int32_t>(b, at + 56, h.RVTYPE);
  class_put<double>(b, at + 60, h.RDOPPL);
}

void put_plot(std::vector<uint8_t>& b, size_t at, const CRPAR_DEF& h) {
  class_put<float>(b, at + 0, h.RAMIN);
  class_put<float>(b, at + 4, h.RAMAX);
  class_put<float>(b, at + 8, h.RVMIN);
  class_put<float>(b, at + 12, h.RVMAX);
}

// All first scans come before all last scans, so the position of REND depends on runs. With 2 runs
// the count is at byte 0, the starts at 4 and 8, the ends at 12 and 16. Takes the clamped count,
// not h.RNSEQ.
void put_history(std::vector<uint8_t>& b, size_t at, const CRPAR_DEF& h, int32_t runs) {
  class_put<int32_t>(b, at, runs);
  for (int32_t k = 0; k < runs; ++k) {
    class_put<int32_t>(b, at + 4 + 4 * k, h.RSTART[k]);
    class_put<int32_t>(b, at + 4 + 4 * (runs + k), h.REND[k]);
  }
}

void put_calibration(std::vector<uint8_t>& b, size_t at, const CRPAR_DEF& h) {
  // The order of this array is the order in the file: 13 floats fill bytes 0 to 51, right up to
  // RCMODE at 52.
  const float first[] = {h.RBEEFF, h.RFOEFF, h.RGAINI, h.RH2OMM, h.RPAMB,  h.RTAMB, h.RTATMS,
                         h.RTCHOP, h.RTCOLD, h.RTAUS,  h.RTAUI,  h.RTATMI, h.RTREC};
  for (size_t i = 0; i < std::size(first); ++i) class_put<float>(b, at + 4 * i, first[i]);
  class_put<int32_t>(b, at + 52, h.RCMODE);
  class_put<float>(b, at + 56, h.RATFAC);
  class_put<float>(b, at + 60, h.RALTI);
  for (int i = 0; i < 3; ++i) class_put<float>(b, at + 64 + 4 * i, h.RCOUNT[i]);
  class_put<float>(b, at + 76, h.RLCALOF);
  class_put<float>(b, at + 80, h.RBCALOF);
  class_put<double>(b, at + 84, h.RGEOLONG);
  class_put<double>(b, at + 92, h.RGEOLAT);
}

}  // namespace

bool class_encode_observation(const CRPAR_DEF& h, const CRDATA_DEF& d,
                              std::vector<uint8_t>* records, std::string* error) {
  // Checked before records is touched, since the count sizes the buffer and bounds the read of
  // RDATAY.
  if (h.RNCHAN < 0 || h.RNCHAN > kClassMaxChannels) {
    *error = "channel count " + std::to_string(h.RNCHAN) + " outside 0 to " +
             std::to_string(kClassMaxChannels);
    return false;
  }
  // A negative count becomes 0 and drops the section; 150 becomes 100, which keeps the reads
  // within RSTART and REND.
  const int32_t runs = std::clamp(h.RNSEQ, 0, kClassMaxRuns);
  // Calibration last: some readers take the data to start after the last section they know.
  std::vector<Section> sections = {
      {kSectionGeneral, 9}, {kSectionPosition, 17}, {kSectionSpectro, 17}, {kSectionPlot, 4}};
  if (runs > 0) sections.push_back({kSectionHistory, 1 + 2 * runs});
  sections.push_back({kSectionCalibration, 25});

  const int32_t nsec = static_cast<int32_t>(sections.size());
  std::vector<int32_t> address(sections.size());
  int32_t word = kFirstSectionWord;
  // Without history the sections start at words 55, 64, 81, 98 and 102, and the data at 127. Two
  // runs insert 5 words at 102, moving calibration to 107 and the data to 132.
  for (int32_t i = 0; i < nsec; ++i) {
    address[i] = word;
    word += sections[i].words;
  }
  const int32_t adata = word;
  const int32_t ldata = h.RNCHAN;
  const int32_t nword = adata + ldata - 1;
  // Rounds up to whole 128-word records: 1024 channels from word 127 end at word 1150, giving 9
  // records (1152 words).
  const int32_t nbl = (nword + 127) / 128;

  std::vector<uint8_t>& b = *records;
  // Replaces whatever the vector held; the zeros also serve as the content of every word not
  // written below, such as the gap before word 55 and the tail of the last record.
  b.assign(static_cast<size_t>(nbl) * kClassRecordBytes, 0);
  static const char kObservationCode[4] = {'2', ' ', ' ', ' '};
  std::copy(kObservationCode, kObservationCode + 4, b.begin());
  const int32_t descriptor[] = {nbl, nword, 0, adata, ldata, 0, nsec, h.RNUM};
  for (size_t i = 0; i < std::size(descriptor); ++i)
    class_put<int32_t>(b, 4 + 4 * i, descriptor[i]);
  // Three parallel lists of codes, lengths and addresses, each nsec long. Five sections put them
  // at words 10, 15 and 20.
  for (int32_t i = 0; i < nsec; ++i) {
    class_put<int32_t>(b, word_byte(kDescriptorWords + 1 + i), sections[i].code);
    class_put<int32_t>(b, word_byte(kDescriptorWords + 1 + nsec + i), sections[i].words);
    class_put<int32_t>(b, word_byte(kDescriptorWords + 1 + 2 * nsec + i), address[i]);
  }
  for (int32_t i = 0; i < nsec; ++i) {
    const size_t at = word_byte(address[i]);
    switch (sections[i].code) {
      case kSectionGeneral:
        put_general(b, at, h);
        break;
      case kSectionPosition:
        put_position(b, at, h);
        break;
      case kSectionSpectro:
        put_spectro(b, at, h);
        break;
      case kSectionPlot:
        put_plot(b, at, h);
        break;
      case kSectionHistory:
        put_history(b, at, h, runs);
        break;
      case kSectionCalibration:
        put_calibration(b, at, h);
        break;
    }
  }
  // Channels go out as they lie in memory, blanked ones still holding their RBAD value; with no
  // channels nothing is copied.
  std::copy_n(reinterpret_cast<const uint8_t*>(d.RDATAY), static_cast<size_t>(ldata) * 4,
              b.begin() + word_byte(adata));
  return true;
}

std::array<uint8_t, kClassEntryBytes> class_encode_entry(const CRPAR_DEF& h,
                                                         int32_t reduction_day) {
  // Bytes 0 to 3 and 8 to 11 stay zero for the file to fill in. The reduction day comes from the
  // argument, so h.RDRED is not used.
  std::vector<uint8_t> b(kClassEntryBytes, 0);
  class_put<int32_t>(b, 4, h.RNUM);
  class_put_text(b, 12, h.SOURCENAME, 12);
  class_put_text(b, 24, h.LINENAME, 12);
  class_put_text(b, 36, h.TELNAME, 12);
  class_put<int32_t>(b, 48, h.RDOBS);
  class_put<int32_t>(b, 52, reduction_day);
  class_put<float>(b, 56, h.RLAMOF);
  class_put<float>(b, 60, h.RBETOF);
  class_put<int32_t>(b, 64, h.RTYPEC);
  class_put<int32_t>(b, 68, h.RKIND);
  class_put<int32_t>(b, 72, h.RQUAL);
  class_put<int32_t>(b, 76, h.RSCAN);
  class_put<float>(b, 80, h.RPOSA);
  class_put<int32_t>(b, 84, 1);  // subscan: one per observation
  std::array<uint8_t, kClassEntryBytes> entry;
  std::copy(b.begin(), b.end(), entry.begin());
  return entry;
}
