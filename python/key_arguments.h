// The key's keywords as Python gives them, checked as the command's options are: the channel by
// name, each point and softness a whole number in its range, the pass 8 or 16. Names, defaults,
// ranges and help come from keyer::kKeySettings; the two reading keywords (depth, premultiplied)
// are defined here, once.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "keyer/parameters.h"

namespace bandkey_python {

struct KeyArguments {
  std::string channel =
      std::string(keyer::kChannelNames[keyer::SettingOf(keyer::ParamChannel).byDefault - 1]);
  keyer::KeyValues values;
  int depth = 0;  // 0: by the sample type, as the command's default
};

// What bandkey.key and an Effect key with: the key and how the pixels are read.
struct KeyState {
  KeyArguments key;
  bool premultiplied = false;
};

// The keywords of bandkey.key and bandkey.Effect, in order: each key setting, then depth and
// premultiplied.
struct Keyword {
  std::string name;
  pybind11::object byDefault;
  std::string help;
};
const std::vector<Keyword>& KeyKeywords();

// Keyword `index` of KeyKeywords() into `state`: TypeError for a value of the wrong type and
// ValueError for one out of range, naming the keyword and what it takes.
void ReadKeyword(std::size_t index, const pybind11::handle& value, KeyState& state);
// Keyword `index` as `from` has it into `to`, the rest of `to` as it was.
void CopyKeyword(std::size_t index, const KeyState& from, KeyState& to);
// Its value in `state`, as a user gives it.
pybind11::object KeywordValue(std::size_t index, const KeyState& state);

// Python's binding of a call's arguments to `parameters` (positional or keyword, `required`
// first, without defaults; then, with `keywords`, KeyKeywords(), their defaults where not given):
// the values in parameter order, absent ones None. TypeError for too many, a duplicate, a missing
// or an unknown one, naming the function and what it takes, never the values given.
std::vector<pybind11::object> BindArguments(const std::string& function,
                                            const std::vector<std::string>& required,
                                            const pybind11::args& args,
                                            const pybind11::kwargs& kwargs, bool keywords = true);

// "name(pixels, channel='luminance', ...)\n--\n\n": the text signature CPython reads from the
// start of a docstring. `self` first for a method.
std::string TextSignature(const std::string& function, const std::vector<std::string>& required,
                          bool keywords, bool self = false);

// What each keyword does, for the docstrings.
std::string KeyKeywordsHelp();

// For bandkey.render and bandkey.histogram: the key settings and depth as their seven objects.
KeyArguments ReadKeyArguments(const pybind11::object& channel, const pybind11::object& blackPoint,
                              const pybind11::object& whitePoint,
                              const pybind11::object& blackSoftness,
                              const pybind11::object& whiteSoftness, const pybind11::object& invert,
                              const pybind11::object& depth);

// A whole number within [low, high] for the keyword `name`: an int or anything with __index__
// (NumPy's integers), not a bool.
long long WholeNumber(const pybind11::handle& value, const char* name, long long low,
                      long long high);

// Python's truth of a bool (NumPy's too) or of a whole number 0 or 1; TypeError for anything
// else, so that a string such as "no" is not taken for true.
bool Switch(const pybind11::handle& value, const char* name);

// Keyword `index` of KeyKeywords() as a pybind11 argument with its default.
pybind11::arg_v ArgumentOf(std::size_t index);

// The key settings and depth as pybind11 arguments, for the functions whose arguments pybind11
// binds, in ReadKeyArguments' order.
#define BANDKEY_KEY_ARGUMENTS                                           \
  ::bandkey_python::ArgumentOf(0), ::bandkey_python::ArgumentOf(1),     \
      ::bandkey_python::ArgumentOf(2), ::bandkey_python::ArgumentOf(3), \
      ::bandkey_python::ArgumentOf(4), ::bandkey_python::ArgumentOf(5), \
      ::bandkey_python::ArgumentOf(::bandkey_python::kDepthKeyword)

// Their help, for those docstrings.
extern const char* const kKeyArgumentsHelp;

inline constexpr std::size_t kKeySettingCount = std::size(keyer::kKeySettings);
inline constexpr std::size_t kDepthKeyword = kKeySettingCount;
inline constexpr std::size_t kPremultipliedKeyword = kKeySettingCount + 1;

}  // namespace bandkey_python
