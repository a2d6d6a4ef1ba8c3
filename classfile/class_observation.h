// The bytes of one CLASS observation and its index entry, made from the observation header
// and data records.
#ifndef VEK_CLASSFILE_CLASS_OBSERVATION_H
#define VEK_CLASSFILE_CLASS_OBSERVATION_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "classfile/class_bytes.h"
#include "classfile/class_library.h"

// Section codes of the observation.
constexpr int32_t kSectionGeneral = -2;
constexpr int32_t kSectionPosition = -3;
constexpr int32_t kSectionSpectro = -4;
constexpr int32_t kSectionHistory = -6;
constexpr int32_t kSectionPlot = -7;
constexpr int32_t kSectionCalibration = -14;

// Fills records with the observation: descriptor, the sections general, position,
// spectroscopic, plot, history (when h.RNSEQ > 0, at most kClassMaxRuns runs) and calibration,
// then the h.RNCHAN channels of d.RDATAY, zero-padded to whole records. False (with a reason in
// error) when h.RNCHAN lies outside 0 .. kClassMaxChannels.
bool class_encode_observation(const CRPAR_DEF& h, const CRDATA_DEF& d,
                              std::vector<uint8_t>* records, std::string* error);

// Index entry of the observation, with bloc and version left 0 (the file fills them) and the
// reduction date reduction_day (day number).
std::array<uint8_t, kClassEntryBytes> class_encode_entry(const CRPAR_DEF& h, int32_t reduction_day);

#endif  // VEK_CLASSFILE_CLASS_OBSERVATION_H
