// Keyword configuration files: a parser and writer driven by a table that binds each parameter
// name to a value type and to the caller's storage.
//
// Two formats. The simple format holds one "NAME = value" line per parameter. The ini format
// groups such lines under "[section]" headers, and every table entry then keeps one value per
// section in a std::vector. In both, '#' begins a comment, a value may be quoted with "..." or
// '...' (no escapes), and "NAME = {" followed by one value per line and a closing "}" line gives
// a block of values (each overwrites the previous one; a list gains one element per value).
//
// Every error is reported once through the hook cfgFatal (default: cfgFatalFunc, which prints on
// the standard error stream) and the public calls return -1. Numbers are read and written in the
// "C" locale whatever the process locale.
#ifndef VEK_CONFIG_PARSECFG_H
#define VEK_CONFIG_PARSECFG_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Value types of table entries.
enum cfgValueType {
  CFG_END = 0,          // end of the table
  CFG_BOOL = 1,         // int32_t: 1 true, 0 false; in ini arrays -1 = no line gave a value
  CFG_STRING = 2,       // std::string (ini: std::optional<std::string>, empty = no text)
  CFG_INT = 3,          // int32_t
  CFG_SHORT = 4,        // int16_t
  CFG_UINT = 5,         // uint32_t
  CFG_LONG = 6,         // long
  CFG_ULONG = 7,        // unsigned long
  CFG_STRING_LIST = 8,  // std::unique_ptr<cfgList>: first node; null = empty list
  CFG_FLOAT = 9,        // float
  CFG_DOUBLE = 10       // double
};

enum cfgFileType { CFG_SIMPLE = 0, CFG_INI = 1 };

// The kind of word being read from a line.
enum cfgKeywordValue { CFG_PARAMETER = 0, CFG_VALUE = 1, CFG_SECTION = 2 };

enum cfgQuote { CFG_NO_QUOTE = 0, CFG_SINGLE_QUOTE = 1, CFG_DOUBLE_QUOTE = 2 };

enum cfgErrorCode {
  CFG_NO_ERROR = 0,
  // The reports of these two carry the reason as their line text, except for a missing file.
  CFG_OPEN_FAIL = 1,
  CFG_CREATE_FAIL = 2,  // also: a write, the close or the final rename failed
  CFG_SYNTAX_ERROR = 3,
  CFG_WRONG_PARAMETER = 4,
  CFG_INTERNAL_ERROR = 5,
  CFG_INVALID_NUMBER = 6,
  CFG_OUT_OF_RANGE = 7,
  CFG_MEM_ALLOC_FAIL = 8,
  CFG_BOOL_ERROR = 9,
  CFG_USED_SECTION = 10,
  CFG_NO_CLOSING_BRACE = 11,
  CFG_JUST_RETURN_WITHOUT_MSG = 12,  // an error already reported; never passed to the hook
  // The writer left out a text that no form can make read back (a line break, or both quote
  // characters together with a blank, a tab, a '#', a leading quote or '{', or a final carriage
  // return); the line text names the parameter.
  CFG_UNQUOTABLE_TEXT = 13,
  // The file could not be read to its end; the line number is that of the last line read, the
  // line text the system's reason.
  CFG_READ_FAIL = 14
};

// One element of a CFG_STRING_LIST; the list owns its nodes.
struct cfgList_tag {
  std::string str;
  std::unique_ptr<cfgList_tag> next;  // null at the end
  // Frees the following nodes one by one, so long lists do not recurse deeply.
  ~cfgList_tag();
};
typedef cfgList_tag cfgList;

// One table entry. Build entries with cfg_entry / cfg_ini_entry, which check the storage type
// at compile time, and end a table with cfg_end().
struct cfgStruct {
  const char* parameterName;  // name as written in files; matched ignoring case
  cfgValueType type;
  void* value;  // simple: the variable; ini: the std::vector of one element per section
};

// Storage of one value of each type (see cfgValueType), indexed by the type's value.
using cfgStorageTypes = std::tuple<void, int32_t, std::string, int32_t, int16_t, uint32_t, long,
                                   unsigned long, std::unique_ptr<cfgList>, float, double>;
template <cfgValueType T>
struct cfgStorage {
  using type = std::tuple_element_t<T, cfgStorageTypes>;
};

// Element of an ini array: as above, except that a text may be absent.
template <cfgValueType T>
struct cfgIniElement {
  using type = typename cfgStorage<T>::type;
};
template <>
struct cfgIniElement<CFG_STRING> {
  using type = std::optional<std::string>;
};

// A simple-format entry bound to one variable.
template <cfgValueType T>
constexpr cfgStruct cfg_entry(const char* name, typename cfgStorage<T>::type* storage) {
  return cfgStruct{name, T, storage};
}
// An ini-format entry bound to an array of one element per section.
template <cfgValueType T>
constexpr cfgStruct cfg_ini_entry(const char* name,
                                  std::vector<typename cfgIniElement<T>::type>* storage) {
  return cfgStruct{name, T, storage};
}
// The entry that ends a table.
constexpr cfgStruct cfg_end() { return cfgStruct{nullptr, CFG_END, nullptr}; }

// The error-reporting hook: (code, file name, line number from 1 or 0, line text or null).
typedef void (*cfgFatalFunction)(cfgErrorCode, const char*, int, const char*);
extern cfgFatalFunction cfgFatal;

// Section names of the last successful ini parse (and of sections added with
// cfgAllocForNewSection), by section number from 0.
extern std::vector<std::string> parsecfg_section_name;
// Number of sections of the last successful parse; 0 after a simple-format parse.
extern int parsecfg_maximum_section;

// What a parse took and where it stopped, for telling the user.
struct cfgParseOutcome {
  // The parameters stored, by their names in the table, each once, in the order first stored.
  std::vector<std::string> taken;
  cfgErrorCode error = CFG_NO_ERROR;  // the error that stopped the parse; CFG_NO_ERROR: none
  int line = 0;                       // its line number from 1; 0 when it concerns no line
  // The line's text as read (without its line end); for a file that cannot be opened or read to
  // its end, the reason.
  std::string text;
  std::string parameter;  // the parameter named on that line, as written; empty when none
};

// Reads file into the table's storage; only a plain file is read (a pipe, a device or a folder
// is refused as a file that cannot be opened). Returns the number of sections read (0 for the
// simple format), or -1 after a reported error; values stored from lines before the error stay.
// When outcome is given, it receives what was taken and where the parse stopped.
int cfgParse(const char* file, const cfgStruct cfg[], cfgFileType type,
             cfgParseOutcome* outcome = nullptr);

// The reason that the default reporter gives for an error code, without the line end
// ("Unrecognized parameter", "Out of range", ...).
const char* cfgErrorReason(cfgErrorCode code);

// Writes the table's values to file (ini: sections 0 to max_section-1; max_section <= 0 writes
// an empty file). The file is written safely (messages/safe_file.h: under a temporary name
// renamed into place, through a symbolic link, never onto what is not a plain file), so on
// failure the earlier file is untouched. Returns 0, or -1 after a reported error; when the file
// could not be written, *reason (may be null) says why, as the report does.
int cfgDump(const char* file, const cfgStruct cfg[], cfgFileType type, int max_section,
            std::string* reason = nullptr);

// Reads one parameter of file into value (storage of one value of type, in both formats). In
// the ini format the section is section_num when positive (counted from 1), otherwise the first
// one named section_name (ignoring case). The last occurrence wins; a list collects every value.
// Returns 0 when found and stored, -1 when not found or after a reported error.
int fetchVarFromCfgFile(const char* file, const char* parameter_name, void* result_value,
                        cfgValueType value_type, cfgFileType file_type, int section_num,
                        const char* section_name);

// Index of the first section of the last parse named section_name (ignoring case); -1 if none.
int cfgSectionNameToNumber(const char* section_name);

// Name of section section_num (from 0); null when out of range. Valid until the sections change.
const char* cfgSectionNumberToName(int section_num);

// Appends one section to every array of the table (each gains the type's empty value: -1 for
// booleans, 0, no text, empty list) and to the section names. Returns the new section count, or
// -1 after reporting to cfgFatalFunc.
int cfgAllocForNewSection(const cfgStruct cfg[], const char* name);

// Stores value for parameter_name exactly as a file line would (ini: into section
// section_num). Returns 0, or -1 after reporting to cfgFatalFunc.
int cfgStoreValue(const cfgStruct cfg[], const char* parameter_name, const char* value,
                  cfgFileType type, int section_num);

// Replaces the hook cfgFatal.
void cfgSetFatalFunc(cfgFatalFunction f);

// The default reporter: prints the code's message on the standard error stream.
void cfgFatalFunc(cfgErrorCode error_code, const char* file, int line, const char* str);

// How the writer quotes text so that the parser reads it back; nullopt when no form can (a line
// break, or both quote characters in a text that cannot stand unquoted: one with a blank, a tab
// or '#', beginning with a quote or '{', or ending with a carriage return).
std::optional<cfgQuote> single_or_double_quote(const std::string& text);

#endif  // VEK_CONFIG_PARSECFG_H
