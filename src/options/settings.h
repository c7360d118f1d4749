// The options of lx: the option table and the settings of a run.
//
// Every behaviour the user can change is an option with a three-letter,
// case-significant name. `settings` holds the value of every option for the
// run; it is filled by `reset_settings`, the default option files and the
// command line, in that order, and only read afterwards. The table drives
// the parser, the option-file writer and the help.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lx {

enum class OptionKind { kSwitch, kChoice, kNumber, kText, kAction };

struct Settings {
  // 1: header with total information
  std::int16_t iti = 1, clt = 1, cel = 1, coc = 1, clc = 1, cfu = 1, cco = 1;
  // 2: register of functions
  std::int16_t ifr = 1, fso = 1;
  // 3: list of function calls
  std::int16_t ilf = 0;
  std::string slf;
  std::int16_t fln = 1;
  // 4: list of identifiers
  std::int16_t iil = 0;
  std::string sli;
  std::int16_t iln = 1;
  // 5: list of calling sequences
  std::int16_t csi = 1, csg = 0, csf = 1, cwi = 5, cir = 1;
  std::string cdt = "main";
  // 6: source lines information
  std::int16_t ili = 1, lll = 1, rbi = 1, lcl = 1;
  // 7: information about each function
  std::int16_t lfi = 1, LLF = 0, LEF = 0, LCF = 0, LCO = 0, LCC = 0, LLC = 1;
  // 8: various
  std::string NPs;
  std::int16_t NPS = 0, NFU = 0, NFI = 0, cse = 1, dtu = 1, gcb = 1, tab = 8, dis = 2;
  // 9: how and what to generate
  std::int16_t gen = 1, met = 2;
  std::string pof = "./", pmf = "./", ptf = "./";

  std::int16_t slf_given = 0;
  std::int16_t sli_given = 0;
};

struct OptionInfo {
  const char* name;
  int group;  // 1 to 9; 0 for the actions
  OptionKind kind;
  const char* digits;  // the accepted digits of a choice
  int max_length;      // the longest accepted value of a text
  const char* description;
  std::int16_t Settings::*number;  // switch, choice and number options
  std::string Settings::*text;     // text options
};

inline constexpr int kOptionCount = 51;
inline constexpr int kStoredOptionCount = 46;
inline constexpr int kGroupCount = 9;

extern const std::array<OptionInfo, kOptionCount> kOptionTable;
extern const std::array<const char*, kGroupCount> kGroupHeadings;

// Indexes of the options that other code names directly.
enum OptionIndex : int {
  kOptUpf = 46,
  kOptUof = 47,
  kOptWof = 48,
  kOptRes = 49,
  kOptHlp = 50,
};

// Fixed parts of file names.
inline constexpr std::string_view kSourceExtension = ".c";
inline constexpr std::string_view kOptionExtension = ".opt";
inline constexpr std::string_view kDefaultOptionName = "default";
inline constexpr std::string_view kObjectExtension = ".lxo";
inline constexpr std::string_view kMapExtension = ".lx";
inline constexpr std::string_view kTempExtension = ".tmp";

// The settings of the run.
extern Settings settings;

// Every option to its default.
void reset_settings();
// Index of the option named exactly `name`, or -1.
int find_option(std::string_view name);

}  // namespace lx
