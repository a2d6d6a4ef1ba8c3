#include "config/parsecfg.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <locale.h>

#include "messages/safe_file.h"
#include "messages/text.h"

cfgFatalFunction cfgFatal = cfgFatalFunc;
std::vector<std::string> parsecfg_section_name;
int parsecfg_maximum_section = 0;

cfgList_tag::~cfgList_tag() {
  std::unique_ptr<cfgList_tag> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

namespace {

// ---- Small helpers ------------------------------------------------------------------------

// Switches the calling thread to the "C" locale for number conversions while it lives, so a
// user locale with a decimal comma neither writes "0,000000" nor misreads "0.5".
class CNumberLocale {
 public:
  CNumberLocale() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale != static_cast<locale_t>(0)) previous_ = uselocale(c_locale);
  }
  ~CNumberLocale() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  CNumberLocale(const CNumberLocale&) = delete;
  CNumberLocale& operator=(const CNumberLocale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

std::string format_number(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format_number(const char* fmt, ...) {
  CNumberLocale c_locale;
  va_list args;
  va_start(args, fmt);
  std::string text = vformat_text(fmt, args);
  va_end(args);
  return text;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const std::string& a, const char* b) {
  if (b == nullptr) return false;
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Position of the first character at or after pos that is not a blank or a tab.
size_t rm_first_spaces(const std::string& s, size_t pos) {
  while (pos < s.size() && is_blank(s[pos])) ++pos;
  return pos;
}

// True when only blanks, tabs and possibly a comment follow pos.
bool rest_is_comment(const std::string& s, size_t pos) {
  pos = rm_first_spaces(s, pos);
  return pos >= s.size() || s[pos] == '#';
}

// What the parse running in this thread took and where it stopped, when its caller asked
// (null otherwise), and the parameter of the line being read (empty when it has none yet).
thread_local cfgParseOutcome* t_outcome = nullptr;
thread_local std::string t_line_parameter;

// Reports an error through the hook; errors already reported are not passed on again. The first
// error of a parse is also kept in its outcome.
void report(cfgErrorCode code, const char* file, int line, const char* text) {
  if (code == CFG_NO_ERROR || code == CFG_JUST_RETURN_WITHOUT_MSG) return;
  if (t_outcome != nullptr && t_outcome->error == CFG_NO_ERROR) {
    t_outcome->error = code;
    t_outcome->line = line;
    if (text != nullptr) t_outcome->text = text;
    t_outcome->parameter = t_line_parameter;
  }
  cfgFatal(code, file, line, text);
}

struct FileCloser {
  void operator()(FILE* fp) const { fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// ---- Lines and words ----------------------------------------------------------------------

// One line of any length without its line end: the newline, or a carriage return and a newline
// (a file written on Windows; the writer never ends a line with a carriage return, and quotes a
// text that ends with one). A last line without a newline loses a final carriage return too.
// False at the end of the file with nothing pending, after a read error (*read_error then holds
// its errno, else 0) or a failed allocation.
bool dynamic_fgets(FILE* fp, std::string* line, int* read_error) {
  line->clear();
  *read_error = 0;
  try {
    int c;
    bool pending = false;
    errno = 0;
    auto drop_carriage_return = [line] {
      if (!line->empty() && line->back() == '\r') line->pop_back();
    };
    while ((c = getc(fp)) != EOF) {
      pending = true;
      if (c == '\n') {
        drop_carriage_return();
        return true;
      }
      line->push_back(static_cast<char>(c));
    }
    if (ferror(fp)) {
      // What was read of a line that the error cut short is not a line.
      *read_error = errno != 0 ? errno : EIO;
      return false;
    }
    drop_carriage_return();
    return pending;
  } catch (const std::bad_alloc&) {
    cfgFatalFunc(CFG_MEM_ALLOC_FAIL, "unknown", 0, "");
    return false;
  }
}

// Reads the meaningful lines of a file: empty lines and comment lines are skipped but counted.
class LineReader {
 public:
  explicit LineReader(FILE* fp) : fp_(fp) {}

  // Moves to the next meaningful line; false at the end of the file, or after a read error
  // (read_error()) or a failed allocation.
  bool get_single_line_without_first_spaces() {
    while (!ended_) {
      if (!dynamic_fgets(fp_, &text_, &read_error_)) {
        ended_ = true;
        break;
      }
      ++line_;
      // Editors on Windows may begin a file with the byte-order mark of UTF-8: it is no part of
      // the first line's text.
      if (line_ == 1 && text_.compare(0, 3, "\xEF\xBB\xBF") == 0) text_.erase(0, 3);
      start_ = rm_first_spaces(text_, 0);
      if (start_ < text_.size() && text_[start_] != '#') return true;
    }
    return false;
  }

  int line() const { return line_; }                 // number of the last line read, from 1
  const std::string& text() const { return text_; }  // the whole line, for messages
  size_t start() const { return start_; }            // first character after the indent
  // errno of the read error that ended the reading; 0 when none did.
  int read_error() const { return read_error_; }

 private:
  FILE* fp_;
  std::string text_;
  size_t start_ = 0;
  int line_ = 0;
  bool ended_ = false;
  int read_error_ = 0;
};

// Reports the read error that ended reader's reading; false when the reading reached the end of
// the file (or ended at a failed allocation, which was reported where it happened). A file that
// cannot be read to its end is not taken as read: the values after the error are missing.
bool report_read_error(const LineReader& reader, const char* file) {
  if (reader.read_error() == 0) return false;
  report(CFG_READ_FAIL, file, reader.line(), strerror(reader.read_error()));
  return true;
}

bool ends_unquoted_word(char c, cfgKeywordValue kind) {
  if (is_blank(c) || c == '#') return true;
  if (kind == CFG_PARAMETER) return c == '=';
  if (kind == CFG_SECTION) return c == ']';
  return false;
}

// Reads one word of the given kind at *pos and what must follow it: '=' after a parameter
// (reading goes on after it and its blanks), the end of the line or a comment after a value, ']'
// after a section name (reading goes on after it). Nothing when the word or its follower is
// missing.
std::optional<std::string> parse_word(const std::string& s, size_t* pos, cfgKeywordValue kind) {
  try {
    size_t p = *pos;
    std::string word;
    if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
      // No escapes: the word runs to the next occurrence of the same quote.
      size_t close = s.find(s[p], p + 1);
      if (close == std::string::npos) return std::nullopt;
      word.assign(s, p + 1, close - p - 1);
      p = close + 1;
    } else {
      size_t end = p;
      while (end < s.size() && !ends_unquoted_word(s[end], kind)) ++end;
      word.assign(s, p, end - p);
      p = end;
    }
    p = rm_first_spaces(s, p);
    switch (kind) {
      case CFG_PARAMETER:
        if (p >= s.size() || s[p] != '=') return std::nullopt;
        p = rm_first_spaces(s, p + 1);
        break;
      case CFG_VALUE:
        if (p < s.size() && s[p] != '#') return std::nullopt;
        break;
      case CFG_SECTION:
        if (p >= s.size() || s[p] != ']') return std::nullopt;
        ++p;
        break;
    }
    *pos = p;
    return word;
  } catch (const std::bad_alloc&) {
    cfgFatalFunc(CFG_MEM_ALLOC_FAIL, "unknown", 0, "");
    return std::nullopt;
  }
}

// ---- Storage ------------------------------------------------------------------------------

template <cfgValueType T>
using TypeTag = std::integral_constant<cfgValueType, T>;

// Calls fn with the tag of type (CFG_BOOL to CFG_DOUBLE); false for a type that holds no value.
template <typename Fn, int... kIndex>
bool with_type(cfgValueType type, Fn&& fn, std::integer_sequence<int, kIndex...>) {
  return ((type == kIndex + 1 && (fn(TypeTag<static_cast<cfgValueType>(kIndex + 1)>{}), true)) ||
          ...);
}
template <typename Fn>
bool with_type(cfgValueType type, Fn&& fn) {
  return with_type(type, fn, std::make_integer_sequence<int, CFG_DOUBLE>{});
}

template <cfgValueType T>
std::vector<typename cfgIniElement<T>::type>* ini_array(const cfgStruct& entry) {
  return static_cast<std::vector<typename cfgIniElement<T>::type>*>(entry.value);
}

// Where the value of entry lives: the variable itself (simple format) or the element of the
// section (ini). Null for an unknown type or a section outside the entry's array.
void* value_slot(const cfgStruct& entry, cfgFileType type, int section) {
  if (type == CFG_SIMPLE)
    return entry.type > CFG_END && entry.type <= CFG_DOUBLE ? entry.value : nullptr;
  void* slot = nullptr;
  with_type(entry.type, [&](auto tag) {
    auto* array = ini_array<decltype(tag)::value>(entry);
    if (section >= 0 && static_cast<size_t>(section) < array->size()) slot = &(*array)[section];
  });
  return slot;
}

// One more element, holding the type's empty value, in every array of the table for section
// (at section 0 the arrays start afresh).
cfgErrorCode alloc_for_new_section(const cfgStruct cfg[], int section) {
  try {
    for (const cfgStruct* entry = cfg; entry->type != CFG_END; ++entry) {
      bool known = with_type(entry->type, [&](auto tag) {
        constexpr cfgValueType kType = decltype(tag)::value;
        auto* array = ini_array<kType>(*entry);
        array->resize(section);
        array->emplace_back();
        if constexpr (kType == CFG_BOOL) array->back() = -1;  // no line gave a value yet
      });
      if (!known) return CFG_INTERNAL_ERROR;
    }
  } catch (const std::bad_alloc&) {
    return CFG_MEM_ALLOC_FAIL;
  }
  return CFG_NO_ERROR;
}

const cfgStruct* find_entry(const cfgStruct cfg[], const std::string& name) {
  for (const cfgStruct* entry = cfg; entry->type != CFG_END; ++entry) {
    if (equal_ignoring_case(name, entry->parameterName)) return entry;
  }
  return nullptr;
}

cfgErrorCode convert_bool(const std::string& text, int32_t* out) {
  static const char* const kTrue[] = {"TRUE", "YES", "T", "Y", "1"};
  static const char* const kFalse[] = {"FALSE", "NO", "F", "N", "0"};
  for (const char* word : kTrue) {
    if (equal_ignoring_case(text, word)) return *out = 1, CFG_NO_ERROR;
  }
  for (const char* word : kFalse) {
    if (equal_ignoring_case(text, word)) return *out = 0, CFG_NO_ERROR;
  }
  return CFG_BOOL_ERROR;
}

// Signed whole numbers with the base taken from the text ("0x" hexadecimal, "0" octal); a value
// that T cannot hold is out of range rather than wrapped.
template <typename T>
cfgErrorCode store_signed(const std::string& text, void* slot) {
  CNumberLocale c_locale;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long value = strtol(begin, &end, 0);
  if (end != begin + text.size()) return CFG_INVALID_NUMBER;
  if (errno == ERANGE) return CFG_OUT_OF_RANGE;
  if constexpr (sizeof(T) < sizeof(long)) {
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      return CFG_OUT_OF_RANGE;
    }
  }
  *static_cast<T*>(slot) = static_cast<T>(value);
  return CFG_NO_ERROR;
}

// Unsigned whole numbers: as signed ones, and a leading '-' negates the value in unsigned
// arithmetic; a magnitude that T cannot hold is out of range.
template <typename T>
cfgErrorCode store_unsigned(const std::string& text, void* slot) {
  CNumberLocale c_locale;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long value = strtoul(begin, &end, 0);
  if (end != begin + text.size()) return CFG_INVALID_NUMBER;
  if (errno == ERANGE) return CFG_OUT_OF_RANGE;
  if constexpr (sizeof(T) < sizeof(unsigned long)) {
    size_t sign = 0;
    while (sign < text.size() && isspace(static_cast<unsigned char>(text[sign]))) ++sign;
    bool negated = sign < text.size() && text[sign] == '-';
    unsigned long magnitude = negated ? 0UL - value : value;
    if (magnitude > std::numeric_limits<T>::max()) return CFG_OUT_OF_RANGE;
  }
  *static_cast<T*>(slot) = static_cast<T>(value);
  return CFG_NO_ERROR;
}

// Floating-point numbers at double precision; overflow or underflow of double is out of range.
cfgErrorCode convert_real(const std::string& text, double* out) {
  CNumberLocale c_locale;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = strtod(begin, &end);
  if (end != begin + text.size()) return CFG_INVALID_NUMBER;
  if (errno == ERANGE) return CFG_OUT_OF_RANGE;
  *out = value;
  return CFG_NO_ERROR;
}

// Converts value by the type of entry and stores it; nothing is stored on error.
cfgErrorCode store_converted(const cfgStruct* entry, const std::string& value, cfgFileType type,
                             int section) {
  void* slot = value_slot(*entry, type, section);
  if (slot == nullptr) return CFG_INTERNAL_ERROR;
  try {
    switch (entry->type) {
      case CFG_BOOL:
        return convert_bool(value, static_cast<int32_t*>(slot));
      case CFG_STRING:
        if (type == CFG_INI) {
          *static_cast<std::optional<std::string>*>(slot) = value;
        } else {
          *static_cast<std::string*>(slot) = value;
        }
        return CFG_NO_ERROR;
      case CFG_INT:
        return store_signed<int32_t>(value, slot);
      case CFG_SHORT:
        return store_signed<int16_t>(value, slot);
      case CFG_LONG:
        return store_signed<long>(value, slot);
      case CFG_UINT:
        return store_unsigned<uint32_t>(value, slot);
      case CFG_ULONG:
        return store_unsigned<unsigned long>(value, slot);
      case CFG_STRING_LIST: {
        auto node = std::make_unique<cfgList>();
        node->str = value;
        auto* tail = static_cast<std::unique_ptr<cfgList>*>(slot);
        while (*tail) tail = &(*tail)->next;
        *tail = std::move(node);
        return CFG_NO_ERROR;
      }
      case CFG_FLOAT:
      case CFG_DOUBLE: {
        double number = 0.0;
        cfgErrorCode code = convert_real(value, &number);
        if (code != CFG_NO_ERROR) return code;
        if (entry->type == CFG_FLOAT) {
          *static_cast<float*>(slot) = static_cast<float>(number);  // beyond float: infinity
        } else {
          *static_cast<double*>(slot) = number;
        }
        return CFG_NO_ERROR;
      }
      default:
        return CFG_INTERNAL_ERROR;
    }
  } catch (const std::bad_alloc&) {
    return CFG_MEM_ALLOC_FAIL;
  }
}

// Converts value by the type of the parameter's entry and stores it; nothing is stored on error.
cfgErrorCode store_value(const cfgStruct cfg[], const std::string& parameter,
                         const std::string& value, cfgFileType type, int section) {
  const cfgStruct* entry = find_entry(cfg, parameter);
  if (entry == nullptr) return CFG_WRONG_PARAMETER;
  const cfgErrorCode code = store_converted(entry, value, type, section);
  if (code == CFG_NO_ERROR && t_outcome != nullptr) {
    try {
      std::vector<std::string>& taken = t_outcome->taken;
      if (std::find(taken.begin(), taken.end(), entry->parameterName) == taken.end())
        taken.push_back(entry->parameterName);
    } catch (const std::bad_alloc&) {
      return CFG_MEM_ALLOC_FAIL;
    }
  }
  return code;
}

// ---- Parsing ------------------------------------------------------------------------------

struct ParseContext {
  const char* file;
  const cfgStruct* cfg;
  cfgFileType type;  // where values go: the variables (simple) or the section's elements (ini)
  int section;       // current section, -1 before the first
  LineReader* reader;
};

// Reads the values of a block up to its closing "}" line and stores them for parameter. Reports
// its own errors and then returns CFG_JUST_RETURN_WITHOUT_MSG.
cfgErrorCode parse_values_between_braces(ParseContext& ctx, const std::string& parameter) {
  LineReader& reader = *ctx.reader;
  const int opening_line = reader.line();
  const std::string opening_text = reader.text().substr(reader.start());
  while (reader.get_single_line_without_first_spaces()) {
    const std::string& s = reader.text();
    size_t pos = reader.start();
    cfgErrorCode code = CFG_NO_ERROR;
    if (s[pos] == '}') {
      if (rest_is_comment(s, pos + 1)) return CFG_NO_ERROR;
      code = CFG_SYNTAX_ERROR;
    } else if (std::optional<std::string> value = parse_word(s, &pos, CFG_VALUE)) {
      code = store_value(ctx.cfg, parameter, *value, ctx.type, ctx.section);
      if (code == CFG_WRONG_PARAMETER) {
        report(code, ctx.file, opening_line, opening_text.c_str());
        return CFG_JUST_RETURN_WITHOUT_MSG;
      }
    } else {
      code = CFG_SYNTAX_ERROR;
    }
    if (code != CFG_NO_ERROR) {
      report(code, ctx.file, reader.line(), s.c_str());
      return CFG_JUST_RETURN_WITHOUT_MSG;
    }
  }
  if (!report_read_error(reader, ctx.file))
    report(CFG_NO_CLOSING_BRACE, ctx.file, reader.line(), nullptr);
  return CFG_JUST_RETURN_WITHOUT_MSG;
}

// Skips the block of a parameter that a look-up does not want, up to its closing line.
cfgErrorCode skip_block(ParseContext& ctx) {
  LineReader& reader = *ctx.reader;
  while (reader.get_single_line_without_first_spaces()) {
    const std::string& s = reader.text();
    if (s[reader.start()] != '}') continue;
    if (rest_is_comment(s, reader.start() + 1)) return CFG_NO_ERROR;
    report(CFG_SYNTAX_ERROR, ctx.file, reader.line(), s.c_str());
    return CFG_JUST_RETURN_WITHOUT_MSG;
  }
  if (!report_read_error(reader, ctx.file))
    report(CFG_NO_CLOSING_BRACE, ctx.file, reader.line(), nullptr);
  return CFG_JUST_RETURN_WITHOUT_MSG;
}

// True when a block begins at pos (just after a parameter's '=' and blanks).
bool opens_block(const std::string& s, size_t pos) {
  return pos < s.size() && s[pos] == '{' && rest_is_comment(s, pos + 1);
}

// The rest of a parameter line from pos: a block or one value, stored for parameter.
cfgErrorCode parse_after_parameter(ParseContext& ctx, const std::string& parameter, size_t pos) {
  const std::string& s = ctx.reader->text();
  if (pos < s.size() && s[pos] == '{') {
    if (!opens_block(s, pos)) return CFG_SYNTAX_ERROR;
    return parse_values_between_braces(ctx, parameter);
  }
  std::optional<std::string> value = parse_word(s, &pos, CFG_VALUE);
  if (!value) return CFG_SYNTAX_ERROR;
  return store_value(ctx.cfg, parameter, *value, ctx.type, ctx.section);
}

// One meaningful line of the simple format (or a parameter line of the ini format).
cfgErrorCode parse_simple(ParseContext& ctx) {
  size_t pos = ctx.reader->start();
  t_line_parameter.clear();
  std::optional<std::string> parameter = parse_word(ctx.reader->text(), &pos, CFG_PARAMETER);
  if (!parameter) return CFG_SYNTAX_ERROR;
  if (t_outcome != nullptr) t_line_parameter = *parameter;
  return parse_after_parameter(ctx, *parameter, pos);
}

// Reads a section header "[name]" at the reader's line; nothing when it is malformed.
std::optional<std::string> parse_section_header(const LineReader& reader) {
  const std::string& s = reader.text();
  size_t pos = rm_first_spaces(s, reader.start() + 1);
  std::optional<std::string> name = parse_word(s, &pos, CFG_SECTION);
  if (!name || !rest_is_comment(s, pos)) return std::nullopt;
  return name;
}

// One meaningful line of the ini format; names collects the section names of this parse.
cfgErrorCode parse_ini(ParseContext& ctx, std::vector<std::string>* names) {
  const LineReader& reader = *ctx.reader;
  if (reader.text()[reader.start()] != '[') {
    if (ctx.section < 0) return CFG_SYNTAX_ERROR;  // a parameter before the first section
    return parse_simple(ctx);
  }
  cfgErrorCode code = alloc_for_new_section(ctx.cfg, ctx.section + 1);
  if (code != CFG_NO_ERROR) return code;
  ++ctx.section;
  std::optional<std::string> name = parse_section_header(reader);
  if (!name) return CFG_SYNTAX_ERROR;
  for (const std::string& earlier : *names) {
    if (equal_ignoring_case(earlier, name->c_str())) return CFG_USED_SECTION;
  }
  try {
    names->push_back(*name);
  } catch (const std::bad_alloc&) {
    return CFG_MEM_ALLOC_FAIL;
  }
  return CFG_NO_ERROR;
}

// One line of a look-up: the wanted parameter is stored, another one skipped.
cfgErrorCode fetch_line(ParseContext& ctx, bool* found) {
  const std::string& s = ctx.reader->text();
  size_t pos = ctx.reader->start();
  std::optional<std::string> parameter = parse_word(s, &pos, CFG_PARAMETER);
  if (!parameter) return CFG_SYNTAX_ERROR;
  if (equal_ignoring_case(*parameter, ctx.cfg[0].parameterName)) {
    cfgErrorCode code = parse_after_parameter(ctx, *parameter, pos);
    if (code == CFG_NO_ERROR) *found = true;
    return code;
  }
  // The value of another parameter is not examined.
  return opens_block(s, pos) ? skip_block(ctx) : CFG_NO_ERROR;
}

cfgErrorCode fetch_simple(ParseContext& ctx, bool* found) {
  while (ctx.reader->get_single_line_without_first_spaces()) {
    cfgErrorCode code = fetch_line(ctx, found);
    if (code != CFG_NO_ERROR) return code;
  }
  return CFG_NO_ERROR;
}

cfgErrorCode fetch_ini(ParseContext& ctx, int section_num, const char* section_name, bool* found) {
  LineReader& reader = *ctx.reader;
  int number = 0;  // section headers counted from 1
  bool wanted = false;
  while (reader.get_single_line_without_first_spaces()) {
    if (reader.text()[reader.start()] == '[') {
      if (wanted) break;  // the wanted section has ended
      ++number;
      std::optional<std::string> name = parse_section_header(reader);
      if (!name) return CFG_JUST_RETURN_WITHOUT_MSG;  // ends the look-up without a message
      wanted = section_num > 0 ? number == section_num : equal_ignoring_case(*name, section_name);
      continue;
    }
    if (!wanted) continue;
    cfgErrorCode code = fetch_line(ctx, found);
    if (code != CFG_NO_ERROR) return code;
  }
  return CFG_NO_ERROR;
}

// ---- Writing ------------------------------------------------------------------------------

void append_line(std::string* out, const char* name, const std::string& value) {
  *out += name;
  *out += "\t= ";
  *out += value;
  *out += '\n';
}

std::string quoted(const std::string& text, cfgQuote quote) {
  const char* mark = quote == CFG_SINGLE_QUOTE ? "'" : quote == CFG_DOUBLE_QUOTE ? "\"" : "";
  return mark + text + mark;
}

// A text line, or a report when no quoting lets the parser read the text back.
void append_text(std::string* out, const char* file, const char* name, const std::string& text) {
  std::optional<cfgQuote> quote = single_or_double_quote(text);
  if (quote) {
    append_line(out, name, quoted(text, *quote));
  } else {
    report(CFG_UNQUOTABLE_TEXT, file, 0, name);
  }
}

// The line(s) of one value held at slot.
cfgErrorCode dump_value(const cfgStruct& entry, const void* slot, cfgFileType type,
                        const char* file, std::string* out) {
  const char* name = entry.parameterName;
  switch (entry.type) {
    case CFG_BOOL:
      append_line(out, name, *static_cast<const int32_t*>(slot) != 0 ? "True" : "False");
      return CFG_NO_ERROR;
    case CFG_STRING:
      if (type == CFG_INI) {
        const auto& text = *static_cast<const std::optional<std::string>*>(slot);
        if (text) append_text(out, file, name, *text);
      } else {
        append_text(out, file, name, *static_cast<const std::string*>(slot));
      }
      return CFG_NO_ERROR;
    case CFG_INT:
      append_line(out, name, format_number("%d", *static_cast<const int32_t*>(slot)));
      return CFG_NO_ERROR;
    case CFG_SHORT:
      append_line(out, name, format_number("%d", *static_cast<const int16_t*>(slot)));
      return CFG_NO_ERROR;
    case CFG_UINT:
      append_line(out, name, format_number("%u", *static_cast<const uint32_t*>(slot)));
      return CFG_NO_ERROR;
    case CFG_LONG:
      append_line(out, name, format_number("%ld", *static_cast<const long*>(slot)));
      return CFG_NO_ERROR;
    case CFG_ULONG:
      append_line(out, name, format_number("%lu", *static_cast<const unsigned long*>(slot)));
      return CFG_NO_ERROR;
    case CFG_STRING_LIST:
      for (const cfgList* node = static_cast<const std::unique_ptr<cfgList>*>(slot)->get();
           node != nullptr; node = node->next.get()) {
        append_text(out, file, name, node->str);
      }
      return CFG_NO_ERROR;
    case CFG_FLOAT:
      append_line(out, name, format_number("%f", *static_cast<const float*>(slot)));
      return CFG_NO_ERROR;
    case CFG_DOUBLE:
      append_line(out, name, format_number("%f", *static_cast<const double*>(slot)));
      return CFG_NO_ERROR;
    default:
      return CFG_INTERNAL_ERROR;
  }
}

cfgErrorCode dump_simple(const cfgStruct cfg[], const char* file, std::string* out) {
  for (const cfgStruct* entry = cfg; entry->type != CFG_END; ++entry) {
    const void* slot = value_slot(*entry, CFG_SIMPLE, -1);
    if (slot == nullptr) return CFG_INTERNAL_ERROR;
    cfgErrorCode code = dump_value(*entry, slot, CFG_SIMPLE, file, out);
    if (code != CFG_NO_ERROR) return code;
  }
  return CFG_NO_ERROR;
}

cfgErrorCode dump_ini(const cfgStruct cfg[], int max_section, const char* file, std::string* out) {
  for (int section = 0; section < max_section; ++section) {
    const char* name = cfgSectionNumberToName(section);
    if (name == nullptr) return CFG_INTERNAL_ERROR;
    // Unlike a value, an unquoted section name also ends at ']'.
    std::string text = name;
    std::optional<cfgQuote> quote = single_or_double_quote(text);
    if (quote == CFG_NO_QUOTE && text.find(']') != std::string::npos) {
      if (text.find('"') == std::string::npos) {
        quote = CFG_DOUBLE_QUOTE;
      } else if (text.find('\'') == std::string::npos) {
        quote = CFG_SINGLE_QUOTE;
      } else {
        quote = std::nullopt;
      }
    }
    if (!quote) {
      report(CFG_UNQUOTABLE_TEXT, file, 0, name);
      return CFG_JUST_RETURN_WITHOUT_MSG;
    }
    *out += "[" + quoted(text, *quote) + "]\n";
    for (const cfgStruct* entry = cfg; entry->type != CFG_END; ++entry) {
      const void* slot = value_slot(*entry, CFG_INI, section);
      if (slot == nullptr) return CFG_INTERNAL_ERROR;
      cfgErrorCode code = dump_value(*entry, slot, CFG_INI, file, out);
      if (code != CFG_NO_ERROR) return code;
    }
    *out += '\n';
  }
  return CFG_NO_ERROR;
}

}  // namespace

// ---- Public calls -------------------------------------------------------------------------

std::optional<cfgQuote> single_or_double_quote(const std::string& text) {
  // A line ends at its newline: no form holds one.
  if (text.find('\n') != std::string::npos) return std::nullopt;
  const bool has_double = text.find('"') != std::string::npos;
  const bool has_single = text.find('\'') != std::string::npos;
  const bool ends_a_plain_word = text.find_first_of("# \t") != std::string::npos;
  // Unquoted, a leading quote would open a quoted word and a leading '{' a block, and a final
  // carriage return would be read as part of the line end.
  const bool plain_start = text.empty() || (text[0] != '"' && text[0] != '\'' && text[0] != '{');
  const bool plain_end = text.empty() || text.back() != '\r';
  if (has_double && has_single) {
    // A quoted word has no escapes: only the plain form can hold both quote characters.
    if (!ends_a_plain_word && plain_start && plain_end) return CFG_NO_QUOTE;
    return std::nullopt;
  }
  if (has_double) return CFG_SINGLE_QUOTE;
  if (has_single || ends_a_plain_word || !plain_start || !plain_end) return CFG_DOUBLE_QUOTE;
  return CFG_NO_QUOTE;
}

namespace {

// Opens file for reading; null after the report. Only a plain file is opened (a pipe would make
// the open wait for a writer); any failure but a missing file says why.
FilePtr open_to_read(const char* file) {
  std::string refusal;
  FilePtr fp(file != nullptr ? open_plain_file(file, &refusal) : nullptr);
  if (!fp) {
    const int failure = errno;
    report(CFG_OPEN_FAIL, file, 0,
           file != nullptr && failure != ENOENT ? refusal.c_str() : nullptr);
    // The outcome says why in any case.
    if (t_outcome != nullptr && t_outcome->text.empty()) {
      t_outcome->text = !refusal.empty() ? refusal : strerror(failure != 0 ? failure : ENOENT);
    }
  }
  return fp;
}

// Keeps the outcome of the parse in this thread while it lives.
class OutcomeScope {
 public:
  explicit OutcomeScope(cfgParseOutcome* outcome) {
    if (outcome != nullptr) *outcome = cfgParseOutcome();
    t_outcome = outcome;
    t_line_parameter.clear();
  }
  ~OutcomeScope() { t_outcome = nullptr; }
  OutcomeScope(const OutcomeScope&) = delete;
  OutcomeScope& operator=(const OutcomeScope&) = delete;
};

}  // namespace

int cfgParse(const char* file, const cfgStruct cfg[], cfgFileType type, cfgParseOutcome* outcome) {
  OutcomeScope scope(outcome);
  FilePtr fp = open_to_read(file);
  if (!fp) return -1;
  if (type != CFG_SIMPLE && type != CFG_INI) {
    fp.reset();
    report(CFG_INTERNAL_ERROR, file, 0, nullptr);
    return -1;
  }
  LineReader reader(fp.get());
  ParseContext ctx{file, cfg, type, -1, &reader};
  std::vector<std::string> names;
  while (reader.get_single_line_without_first_spaces()) {
    cfgErrorCode code = type == CFG_SIMPLE ? parse_simple(ctx) : parse_ini(ctx, &names);
    if (code != CFG_NO_ERROR) {
      fp.reset();
      report(code, file, reader.line(), reader.text().c_str());
      return -1;
    }
  }
  if (report_read_error(reader, file)) return -1;
  if (type == CFG_SIMPLE) {
    parsecfg_maximum_section = 0;
    return 0;
  }
  parsecfg_section_name = std::move(names);
  parsecfg_maximum_section = ctx.section + 1;
  return parsecfg_maximum_section;
}

int cfgDump(const char* file, const cfgStruct cfg[], cfgFileType type, int max_section,
            std::string* reason) {
  if (file == nullptr) {
    report(CFG_CREATE_FAIL, file, 0, nullptr);
    return -1;
  }
  SafeFile out(file);
  auto create_failed = [&]() {
    report(CFG_CREATE_FAIL, file, 0, out.error().c_str());
    if (reason != nullptr) *reason = out.error();
    return -1;
  };
  if (!out.ok()) return create_failed();
  std::string text;
  cfgErrorCode code = CFG_INTERNAL_ERROR;
  try {
    if (type == CFG_SIMPLE) {
      code = dump_simple(cfg, file, &text);
    } else if (type == CFG_INI) {
      code = dump_ini(cfg, max_section, file, &text);
    }
  } catch (const std::bad_alloc&) {
    code = CFG_MEM_ALLOC_FAIL;
  }
  // Nothing replaces the earlier file unless the whole text was written.
  if (code != CFG_NO_ERROR) {
    report(code, "?", 0, nullptr);
    return -1;
  }
  out.write(text);
  if (!out.commit()) return create_failed();
  return 0;
}

int fetchVarFromCfgFile(const char* file, const char* parameter_name, void* result_value,
                        cfgValueType value_type, cfgFileType file_type, int section_num,
                        const char* section_name) {
  FilePtr fp = open_to_read(file);
  if (!fp) return -1;
  if (file_type != CFG_SIMPLE && file_type != CFG_INI) {
    report(CFG_INTERNAL_ERROR, file, 0, nullptr);
    return -1;
  }
  const cfgStruct table[] = {
      {parameter_name != nullptr ? parameter_name : "", value_type, result_value}, cfg_end()};
  LineReader reader(fp.get());
  // The storage holds one value whatever the file's format.
  ParseContext ctx{file, table, CFG_SIMPLE, -1, &reader};
  bool found = false;
  cfgErrorCode code = file_type == CFG_SIMPLE ? fetch_simple(ctx, &found)
                                              : fetch_ini(ctx, section_num, section_name, &found);
  if (code != CFG_NO_ERROR) {
    fp.reset();
    report(code, file, reader.line(), reader.text().c_str());
    return -1;
  }
  if (report_read_error(reader, file)) return -1;
  return found ? 0 : -1;
}

int cfgSectionNameToNumber(const char* section_name) {
  for (int i = 0; i < parsecfg_maximum_section; ++i) {
    if (equal_ignoring_case(parsecfg_section_name[i], section_name)) return i;
  }
  return -1;
}

const char* cfgSectionNumberToName(int section_num) {
  if (section_num < 0 || section_num >= parsecfg_maximum_section) return nullptr;
  return parsecfg_section_name[section_num].c_str();
}

int cfgAllocForNewSection(const cfgStruct cfg[], const char* name) {
  cfgErrorCode code = alloc_for_new_section(cfg, parsecfg_maximum_section);
  if (code == CFG_NO_ERROR) {
    try {
      parsecfg_section_name.resize(parsecfg_maximum_section);
      parsecfg_section_name.emplace_back(name != nullptr ? name : "");
    } catch (const std::bad_alloc&) {
      code = CFG_MEM_ALLOC_FAIL;
    }
  }
  if (code != CFG_NO_ERROR) {
    cfgFatalFunc(code, "unknown", 0, "");
    return -1;
  }
  return ++parsecfg_maximum_section;
}

int cfgStoreValue(const cfgStruct cfg[], const char* parameter_name, const char* value,
                  cfgFileType type, int section_num) {
  cfgErrorCode code = CFG_INTERNAL_ERROR;
  if (type == CFG_SIMPLE || type == CFG_INI) {
    try {
      code = store_value(cfg, parameter_name != nullptr ? parameter_name : "",
                         value != nullptr ? value : "", type, section_num);
    } catch (const std::bad_alloc&) {
      code = CFG_MEM_ALLOC_FAIL;
    }
  }
  if (code != CFG_NO_ERROR) {
    cfgFatalFunc(code, "unknown", 0, "");
    return -1;
  }
  return 0;
}

void cfgSetFatalFunc(cfgFatalFunction f) { cfgFatal = f; }

const char* cfgErrorReason(cfgErrorCode code) {
  switch (code) {
    case CFG_NO_ERROR:
    case CFG_JUST_RETURN_WITHOUT_MSG:
      return "";
    case CFG_OPEN_FAIL:
      return "Cannot open configuration file";
    case CFG_CREATE_FAIL:
      return "Cannot create configuration file";
    case CFG_READ_FAIL:
      return "Cannot read configuration file";
    case CFG_NO_CLOSING_BRACE:
      return "There is no closing brace.";
    case CFG_SYNTAX_ERROR:
      return "Syntax error";
    case CFG_WRONG_PARAMETER:
      return "Unrecognized parameter";
    case CFG_INTERNAL_ERROR:
      return "Internal error";
    case CFG_INVALID_NUMBER:
      return "Invalid number";
    case CFG_OUT_OF_RANGE:
      return "Out of range";
    case CFG_MEM_ALLOC_FAIL:
      return "Cannot allocate memory.";
    case CFG_BOOL_ERROR:
      return "It must be specified TRUE or FALSE.";
    case CFG_USED_SECTION:
      return "The section name is already used.";
    case CFG_UNQUOTABLE_TEXT:
      return "No form of the text reads back (a line break, or both quote characters with a "
             "blank, a tab, a '#', a leading quote or brace or a final carriage return); it is "
             "not written.";
  }
  return "Unexplained error";
}

void cfgFatalFunc(cfgErrorCode error_code, const char* file, int line, const char* str) {
  const char* name = file != nullptr ? file : "";
  const char* text = str != nullptr ? str : "";
  const char* reason = cfgErrorReason(error_code);
  switch (error_code) {
    case CFG_NO_ERROR:
    case CFG_JUST_RETURN_WITHOUT_MSG:
      return;
    case CFG_OPEN_FAIL:
    case CFG_CREATE_FAIL:
      if (*text != '\0') {
        fprintf(stderr, "%s `%s': %s.\n", reason, name, text);
      } else {
        fprintf(stderr, "%s `%s'.\n", reason, name);
      }
      return;
    case CFG_NO_CLOSING_BRACE:
      fprintf(stderr, "%s(%d)\n%s\n", name, line, reason);
      return;
    case CFG_READ_FAIL:
      if (line > 0) {
        fprintf(stderr, "%s `%s' after line %d: %s.\n", reason, name, line, text);
      } else {
        fprintf(stderr, "%s `%s': %s.\n", reason, name, text);
      }
      return;
    default:
      fprintf(stderr, "%s(%d): %s\n%s\n", name, line, text, reason);
      return;
  }
}
