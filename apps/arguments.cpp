// The batch regridding tool's option parser and usage text.
#include "apps/arguments.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/fatal.h"
#include "vek.h"
#include "vektool.h"

namespace {

constexpr char kUsage[] =
    "\n Usage: vekmap "
    "\n      -f input_list_filename"
    "\n      -o output_filename"
    "\n      -t outfile_type{fits:class}"
    "\n      -wt ref_weight_mode{equal:biased}"
    "\n      -cell cell_size (in arcsecs)"
    "\n     OPTIONAL ARGUMENTS"
    "\n      -mask horn_1,horn_2,...horn_n, default=all horns"
    "\n      -kopt convolve_function {1:4}, default=1"
    "\n      -base {yes:no}, default=no"
    "\n      -order order, default=0"
    "\n      -windtype {channel:velocity}"
    "\n      -wind {xl1:xu1,xl2:xu2, ... xl5:xu5}"
    "\n      -flatfield {yes:no}, default=no"
    "\n      -calfile cal_filename, default=NULL"
    "\n      -rmsweight {yes:no}, default=no"
    "\n      -tsysweight {yes:no}, default=no"
    "\n      -rmsthreshold threshold, default=1.0e+35"
    "\n      -includemargin {yes:no}, default=no"
    "\n      -l linename\n\n";

constexpr int kMaxOrder = 5;    // highest baseline order
constexpr int kMaxWindows = 5;  // baseline windows W1/W2 can hold
constexpr int kStatusRefused = 2;
constexpr int kStatusIncomplete = 1;

[[noreturn]] void refuse(int status, const char* message) { vek_fatal(status, "%s", message); }

[[noreturn]] void refuse_with_usage(int status, const char* message) {
  vek_fatal(status, "%s%s", message, kUsage);
}

[[noreturn]] void refuse_value(const char* option, const std::string& value) {
  vek_fatal(kStatusRefused, "\n Illegal value %s for option %s\n", value.c_str(), option);
}

// True when text begins with prefix (lower case), in any case: the words of the options are
// taken as "yes", "YES" or "Yes" alike.
bool starts_with(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// 1 when text begins with first, 2 when it begins with second (in any case); any other text is
// refused with refusal and the usage text.
int choice_of_two(const std::string& text, const char* first, const char* second,
                  const char* refusal) {
  if (starts_with(text, first)) return 1;
  if (starts_with(text, second)) return 2;
  refuse_with_usage(kStatusRefused, refusal);
}

// A whole text as a base-10 whole number; false when it is not one or does not fit a long.
bool parse_whole(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// The leading decimal number of text as a float; *end points after it. False when text does
// not begin with a number that a float holds.
bool parse_leading_real(const char* text, float* value, const char** end) {
  char* stop = nullptr;
  const double v = std::strtod(text, &stop);
  *end = stop;
  if (stop == text || !std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
  *value = static_cast<float>(v);
  return true;
}

// A whole text as a decimal number that a float holds.
bool parse_real(const std::string& text, float* value) {
  const char* end = nullptr;
  return parse_leading_real(text.c_str(), value, &end) && *end == '\0';
}

// One window "lo:hi": two numbers joined by one character.
bool parse_window(const std::string& text, float* lo, float* hi) {
  const char* join = nullptr;
  if (!parse_leading_real(text.c_str(), lo, &join) || *join == '\0') return false;
  const char* end = nullptr;
  return parse_leading_real(join + 1, hi, &end) && *end == '\0';
}

// The parts of text between the separators.
template <typename Each>
void for_each_part(const std::string& text, char separator, Each each) {
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type stop = text.find(separator, start);
    each(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    if (stop == std::string::npos) return;
    start = stop + 1;
  }
}

class ArgumentReader {
 public:
  ArgumentReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  bool done() const { return next_ >= argc_; }
  const char* option() { return argv_[next_++]; }

  // The first word of the argument after option, which it consumes. An option at the end of
  // the command line has no value and is refused.
  std::string value(const char* option) {
    if (done()) vek_fatal(kStatusRefused, "\n Option %s needs a value\n%s", option, kUsage);
    const char* text = argv_[next_++];
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
    const char* end = text;
    while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) ++end;
    return std::string(text, end);
  }

  float real(const char* option) {
    const std::string text = value(option);
    float v = 0.0f;
    if (!parse_real(text, &v)) refuse_value(option, text);
    return v;
  }

  long whole(const char* option) {
    const std::string text = value(option);
    long v = 0;
    if (!parse_whole(text, &v)) refuse_value(option, text);
    return v;
  }

  // A word that is neither yes nor no is refused: taken as no, it would drop what was asked for
  // without a word.
  short yes_no(const char* option) {
    const std::string text = value(option);
    if (starts_with(text, "yes")) return 1;
    if (starts_with(text, "no")) return 0;
    refuse_value(option, text);
  }

 private:
  int argc_;
  const char* const* argv_;
  int next_ = 1;
};

void read_mask(const std::string& horns) {
  CmdLineMASK = 0;
  for_each_part(horns, ',', [](const std::string& part) {
    long n = 0;
    // Horn 0 has no bit and cannot be masked.
    if (!parse_whole(part, &n) || n == 0 || n < -32 || n > 32)
      refuse(kStatusRefused, "\n Illegal horn to mask\n");
    CmdLineMASK |= 1L << (std::labs(n) - 1);
  });
}

void read_windows(const std::string& windows) {
  int count = 0;
  for_each_part(windows, ',', [&count](const std::string& part) {
    if (count == kMaxWindows)
      vek_fatal(kStatusRefused, "\n Too many windows defined. MAX=%2d\n", kMaxWindows);
    if (!parse_window(part, &W1[count], &W2[count]))
      vek_fatal(kStatusRefused, "\n Window %s is not two numbers lo:hi\n", part.c_str());
    ++count;
  });
  NWIND = static_cast<short>(count);
}

}  // namespace

void Usage() { std::fputs(kUsage, stderr); }

void ParseArguments(int argc, const char* const* argv, std::string* vekfile, std::string* outfile) {
  bool type_given = false;
  std::string order_text;
  ArgumentReader args(argc, argv);
  while (!args.done()) {
    const char* option = args.option();
    if (!std::strcmp(option, "-cell")) {
      THETA_N = args.real(option);
      if (THETA_N < 0.0f) refuse(kStatusRefused, "\n Grid size must be greater than 0\n");
    } else if (!std::strcmp(option, "-o")) {
      *outfile = args.value(option);
    } else if (!std::strcmp(option, "-t")) {
      out_type = choice_of_two(args.value(option), "fi", "cl", "\n Unknown output filetype \n");
      type_given = true;
    } else if (!std::strcmp(option, "-wt")) {
      const std::string mode = args.value(option);
      if (!starts_with(mode, "eq") && !starts_with(mode, "bi"))
        refuse(kStatusRefused, "\n Unknown REF weighting option\n");
      WTmode = lower_case(mode);
    } else if (!std::strcmp(option, "-f")) {
      *vekfile = args.value(option);
    } else if (!std::strcmp(option, "-calfile")) {
      const std::string name = args.value(option);
      if (name.size() > static_cast<std::size_t>(kMaxCalFile))
        vek_fatal(kStatusRefused, "\n Calibration file name longer than %d characters\n",
                  kMaxCalFile);
      calfile = name;
    } else if (!std::strcmp(option, "-kopt")) {
      const long code = args.whole(option);
      if (code < 1 || code > 4) refuse(kStatusRefused, "\n kopt value is out of range\n");
      kopt = static_cast<int>(code);
    } else if (!std::strcmp(option, "-mask")) {
      read_mask(args.value(option));
    } else if (!std::strcmp(option, "-h")) {
      vek_fatal(0, "%s", kUsage);
    } else if (!std::strcmp(option, "-order")) {
      const std::string text = args.value(option);
      long order = 0;
      if (!parse_whole(text, &order) || order < SHRT_MIN) refuse_value(option, text);
      order_text = text;
      if (order > kMaxOrder)
        vek_fatal(kStatusRefused, "\n Max. allowed Baseline order is %d\n", kMaxOrder);
      ORDER = static_cast<short>(order);
    } else if (!std::strcmp(option, "-rmsthreshold")) {
      rmsthreshold = args.real(option);
      if (rmsthreshold <= 0.0f) refuse(kStatusRefused, "\n rms threshold must be greater than 0\n");
    } else if (!std::strcmp(option, "-windtype")) {
      wind_type = static_cast<short>(
          choice_of_two(args.value(option), "ch", "ve", "\n Unknown  window type \n"));
    } else if (!std::strcmp(option, "-wind")) {
      read_windows(args.value(option));
    } else if (!std::strcmp(option, "-flatfield")) {
      flatfield = args.yes_no(option);
    } else if (!std::strcmp(option, "-base")) {
      base = args.yes_no(option);
    } else if (!std::strcmp(option, "-rmsweight")) {
      rmsweight = args.yes_no(option);
      if (rmsweight) noise_weight = 1;
    } else if (!std::strcmp(option, "-includemargin")) {
      include_margin = args.yes_no(option);
    } else if (!std::strcmp(option, "-tsysweight")) {
      tsysweight = args.yes_no(option);
      if (tsysweight) noise_weight = 1;
    } else if (!std::strcmp(option, "-l")) {
      const std::string name = args.value(option);
      if (name.size() > static_cast<std::size_t>(kMaxLineName))
        vek_fatal(kStatusRefused, "\n Line name longer than %d characters\n", kMaxLineName);
      linename = name;
    } else {
      std::fprintf(stderr, "\n  %s is not an option", option);
    }
  }

  if (outfile->empty())
    refuse_with_usage(kStatusIncomplete, "\n Command line must contain output file option\n");
  if (vekfile->empty())
    refuse_with_usage(kStatusIncomplete, "\n Command line must contain in_file_list option\n");
  if (THETA_N == 0.0f)
    refuse_with_usage(kStatusIncomplete, "\n Command line must contain cellsize option\n");
  if (!type_given)
    refuse_with_usage(kStatusIncomplete, "\n Command line must contain outfile_type option\n");
  if (rmsweight == 1 && tsysweight == 1)
    refuse_with_usage(kStatusIncomplete, "\n Can NOT noise weight by both tsys AND rms \n");
  // Without windows the noise that an rms threshold compares is measured over the line as well,
  // and the brightest spectra are the ones it drops.
  const bool threshold = rmsthreshold < kValidSampleLimit;
  if (base || rmsweight || threshold) {
    if (NWIND == 0) {
      refuse_with_usage(kStatusIncomplete,
                        base || rmsweight
                            ? "\n Baseline Windows must be set for baseline subtraction or rms "
                              "noise weighting\n"
                            : "\n Baseline Windows must be set for an rms threshold: without "
                              "them the noise includes the line\n");
    }
    if (wind_type == 0)
      refuse_with_usage(kStatusIncomplete, "\n Window type not defined (channel | velocity) \n");
  }
  // A fit of no term removes nothing: the cube would be the one without baselines.
  if (base && ORDER < 0) {
    vek_fatal(kStatusRefused, "\n Baseline order %s is below 0: a baseline needs order 0 to %d\n",
              order_text.c_str(), kMaxOrder);
  }
}

void start_batch_settings() {
  settings_set_startup_values();
  THETA_N = 0.0f;
  out_type = 0;
  kopt = 1;
  rmsthreshold = 1.0e35f;
  ORDER = 0;
  NWIND = 0;
  wind_type = 0;
  for (int i = 0; i < 5; ++i) W1[i] = W2[i] = -1000.0f;
  flatfield = base = include_margin = 0;
  noise_weight = rmsweight = tsysweight = 0;
  log_mode = 0;
  CmdLineMASK = -1;
  WTmode = "equal";
  calfile.clear();
  linename.clear();
}
