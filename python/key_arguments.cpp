/*
 * Turns the arguments of Python calls into checked key settings, and one table of keywords into
 * defaults, signatures and help text. KeyKeywords builds that table once from keyer::kKeySettings;
 * a keyword's place in it is the index the other functions share: the key settings, then depth,
 * then premultiplied. BindArguments matches a call's arguments to names and fills in defaults, and
 * ReadKeyword checks one value and stores it in a KeyState, raising a Python exception before a
 * refused value is stored. ReadKeyArguments does the same reading for objects pybind11 has already
 * bound. Python objects are handled throughout, so callers must hold the GIL.
 */
#include "key_arguments.h"

#include <algorithm>
#include <string_view>

namespace py = pybind11;

namespace bandkey_python {

namespace {

// In the unnamed namespace because names.cpp defines a function of the same name and parameters in
// bandkey_python. Including names.h here would make the calls further down, outside this unnamed
// namespace, ambiguous.
std::string TypeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// A bool of Python's or of NumPy's (which has __index__, but True is no black point).
bool IsTruth(const py::handle& value) {
  if (PyBool_Check(value.ptr())) return true;
  // NumPy's bool is not a subclass of Python's, so it needs its own test. Once NumPy is loaded,
  // the import is only a lookup among the loaded modules.
  const py::object numpy = py::module_::import("numpy");
  return py::isinstance(value, numpy.attr("bool_"));
}

std::string ChannelNames() {
  std::string names;
  for (const std::string_view choice : keyer::kChannelNames)
    names.append(names.empty() ? "" : ", ").append(choice);
  return names;
}

// The reading keywords, which are no key setting: how the pixels are taken.
constexpr std::string_view kDepthHelp =
    "The module's pass, 8 or 16 (the host's 16-bit scale 0-32768); None: 8 for 8-bit samples, 16 "
    "for every other type, as bandkey render's --depth";
constexpr std::string_view kPremultipliedHelp =
    "The colour is stored multiplied by alpha; the result's is multiplied by the new alpha";

// Checks a value by the kind of its setting and returns the number the key stores: a channel's
// number, the whole number itself, or 0 or 1 for a switch. Raises TypeError or ValueError naming
// the setting.
std::int32_t Setting(const keyer::KeySetting& setting, const py::handle& value) {
  const std::string name(setting.name);
  switch (setting.kind) {
    case keyer::SettingKind::Choice: {
      if (!py::isinstance<py::str>(value))
        throw py::type_error(name + " must be a name (" + ChannelNames() + "), not " +
                             TypeName(value));
      const auto given = value.cast<std::string>();
      const std::optional<std::int32_t> choice = keyer::ChannelByName(given);
      if (!choice)
        throw py::value_error(name + " must be one of " + ChannelNames() + ", not '" + given + "'");
      return *choice;
    }
    case keyer::SettingKind::Whole:
      // WholeNumber has already held the value to the setting's own range, so the narrowing comes
      // after the check.
      return static_cast<std::int32_t>(WholeNumber(value, name.c_str(), setting.low, setting.high));
    case keyer::SettingKind::Switch:
      break;
  }
  return Switch(value, name.c_str()) ? 1 : 0;
}

// The default in the form a user would type, since it is shown in signatures and also bound as the
// argument itself. Channel numbers count from 1 and kChannelNames from 0, so a default of 1 is the
// name at place 0.
py::object SettingDefault(const keyer::KeySetting& setting) {
  switch (setting.kind) {
    case keyer::SettingKind::Choice:
      return py::str(std::string(keyer::kChannelNames[setting.byDefault - 1]));
    case keyer::SettingKind::Whole:
      return py::int_(setting.byDefault);
    case keyer::SettingKind::Switch:
      break;
  }
  return py::bool_(setting.byDefault != 0);
}

// Formats one entry of the docstring, with the default as Python's repr so that a string shows its
// quotes.
std::string Help(const Keyword& keyword) {
  std::string text = std::string("    ").append(keyword.name) + ": " + keyword.help + " (default " +
                     std::string(py::repr(keyword.byDefault)) + ").";
  // Wrapped at the docstrings' width, the rest indented under the name.
  std::string wrapped, line;
  std::size_t start = 0;
  // Each word is cut with the space before it, so joining words needs no separator. The four
  // leading spaces come through as words of their own, or as the start of the name, and so keep
  // the indent.
  while (start < text.size()) {
    std::size_t end = text.find(' ', start + 1);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // A line of 90 characters and a word of 7, its space included, make 97 and wrap. The new line
    // is seven spaces plus the word's own, which puts the text in the ninth column. A word is
    // never split, even if it is longer than a line.
    if (!line.empty() && line.size() + word.size() > 96) {
      wrapped += line + "\n";
      line = std::string("       ").append(word);
    } else {
      line += word;
    }
    start = end;
  }
  return wrapped + line;
}

}  // namespace

const std::vector<Keyword>& KeyKeywords() {
  // Never destroyed: its objects would outlive the interpreter.
  static const auto* const keywords = [] {
    auto* made = new std::vector<Keyword>;
    for (const keyer::KeySetting& setting : keyer::kKeySettings)
      made->push_back(
          {std::string(setting.name), SettingDefault(setting), std::string(setting.help)});
    // These two must follow the settings in this order, because kDepthKeyword and
    // kPremultipliedKeyword are fixed as the two places after the last setting.
    made->push_back({"depth", py::none(), std::string(kDepthHelp)});
    made->push_back({"premultiplied", py::bool_(false), std::string(kPremultipliedHelp)});
    return made;
  }();
  return *keywords;
}

// Each branch checks before it assigns, so a refused value leaves the state as it was.
void ReadKeyword(std::size_t index, const py::handle& value, KeyState& state) {
  if (index < kKeySettingCount) {
    // Index 0 is ParamChannel and the rest follow one by one, so kKeySettings must keep the order
    // of the parameter numbers.
    const int param = keyer::ParamChannel + static_cast<int>(index);
    const std::int32_t v = Setting(keyer::SettingOf(param), value);
    keyer::ValueOf(state.key.values, param) = v;
    // The channel is held twice, as a number in the values and as a name beside them. Both must
    // change together, since KeywordValue answers with the name.
    if (param == keyer::ParamChannel) state.key.channel = std::string(keyer::kChannelNames[v - 1]);
  } else if (index == kDepthKeyword) {
    if (value.is_none()) {
      // 0 stands for None, the depth that follows the sample type; KeywordValue turns it back into
      // None.
      state.key.depth = 0;
      return;
    }
    if (IsTruth(value) || !PyIndex_Check(value.ptr()))
      throw py::type_error("depth must be 8, 16 or None, not " + TypeName(value));
    // PyNumber_Index returns a new reference, which is stolen here so that it is released once.
    // Null means that __index__ raised, and that exception is passed on.
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long asked = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // An integer too large for long long, such as 2**70, only sets the overflow flag and raises
    // nothing, so it gets the same ValueError as 12 does.
    if (overflow != 0 || (asked != 8 && asked != 16))
      throw py::value_error("depth must be 8, 16 or None, not " + std::string(py::str(value)));
    state.key.depth = static_cast<int>(asked);
  } else {
    state.premultiplied = Switch(value, "premultiplied");
  }
}

// Checks nothing: the value was checked when it was read into the source state.
void CopyKeyword(std::size_t index, const KeyState& from, KeyState& to) {
  if (index < kKeySettingCount) {
    const int param = keyer::ParamChannel + static_cast<int>(index);
    keyer::ValueOf(to.key.values, param) = keyer::ValueOf(from.key.values, param);
    if (param == keyer::ParamChannel) to.key.channel = from.key.channel;
  } else if (index == kDepthKeyword) {
    to.key.depth = from.key.depth;
  } else {
    to.premultiplied = from.premultiplied;
  }
}

// The inverse of ReadKeyword: what it returns can be read back at the same index to give the same
// state.
py::object KeywordValue(std::size_t index, const KeyState& state) {
  if (index < kKeySettingCount) {
    const int param = keyer::ParamChannel + static_cast<int>(index);
    const keyer::KeySetting& setting = keyer::SettingOf(param);
    const std::int32_t v = keyer::ValueOf(state.key.values, param);
    if (setting.kind == keyer::SettingKind::Choice) return py::str(state.key.channel);
    if (setting.kind == keyer::SettingKind::Switch) return py::bool_(v != 0);
    return py::int_(v);
  }
  if (index == kDepthKeyword)
    return state.key.depth == 0 ? py::object(py::none()) : py::object(py::int_(state.key.depth));
  return py::bool_(state.premultiplied);
}

// Works in places: names holds the required parameters and then the keywords, and values runs
// parallel to it. With one required name and the eight keywords there are nine places, so a tenth
// positional argument is refused.
std::vector<py::object> BindArguments(const std::string& function,
                                      const std::vector<std::string>& required,
                                      const py::args& args, const py::kwargs& kwargs,
                                      bool withKeywords) {
  static const std::vector<Keyword> kNone;
  const std::vector<Keyword>& keywords = withKeywords ? KeyKeywords() : kNone;
  std::vector<std::string> names = required;
  for (const Keyword& keyword : keywords) names.push_back(keyword.name);
  std::string takes;
  for (const std::string& name : names) takes.append(takes.empty() ? "" : ", ").append(name);
  const std::string call = function + "()";
  if (args.size() > names.size())
    throw py::type_error(call + " takes at most " + std::to_string(names.size()) +
                         " positional arguments (" + std::to_string(args.size()) +
                         " given): " + takes);
  // The objects start as null, which means not given. That differs from None, which a caller may
  // pass and which is kept as a value.
  std::vector<py::object> values(names.size());
  for (std::size_t i = 0; i < args.size(); ++i) values[i] = args[i];
  for (const auto& [key, value] : kwargs) {
    // A keyword's name is said, never its value (an array's repr is the whole array).
    const std::string name = py::str(key);
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end())
      throw py::type_error(call + " got an unexpected keyword argument '" + name + "'; it takes " +
                           takes);
    const auto i = static_cast<std::size_t>(at - names.begin());
    // The place is already filled when an argument came both by position and by name.
    if (values[i]) throw py::type_error(call + " got multiple values for argument '" + name + "'");
    values[i] = py::reinterpret_borrow<py::object>(value);
  }
  for (std::size_t i = 0; i < required.size(); ++i)
    if (!values[i]) throw py::type_error(call + " missing required argument '" + required[i] + "'");
  // Place 7 with one required name is keyword 6, which is depth. Without keywords the two sizes
  // are equal and the loop does not run.
  for (std::size_t i = required.size(); i < names.size(); ++i)
    if (!values[i]) values[i] = keywords[i - required.size()].byDefault;
  return values;
}

std::string TextSignature(const std::string& function, const std::vector<std::string>& required,
                          bool keywords, bool self) {
  std::string text = function + "(";
  // Not CPython's "$self": pybind11's functions are bound to their records, so inspect would
  // take that for self and drop the first parameter.
  std::string parameters = self ? "self" : "";
  for (const std::string& name : required)
    parameters.append(parameters.empty() ? "" : ", ").append(name);
  if (self && !keywords && required.empty()) parameters += ", /";
  // The defaults are written as their repr because inspect parses the signature as Python source;
  // a default whose repr is no literal would spoil it.
  if (keywords)
    for (const Keyword& keyword : KeyKeywords())
      parameters.append(parameters.empty() ? "" : ", ")
          .append(keyword.name)
          .append("=")
          .append(std::string(py::repr(keyword.byDefault)));
  return text + parameters + ")\n--\n\n";
}

std::string KeyKeywordsHelp() {
  std::string help;
  for (const Keyword& keyword : KeyKeywords()) help.append("\n").append(Help(keyword));
  return help;
}

namespace {

const std::string& RenderKeywordsHelp() {
  static const std::string help = [] {
    std::string text;
    // Stops after depth, leaving premultiplied out, because ReadKeyArguments does not take it.
    for (std::size_t i = 0; i <= kDepthKeyword; ++i)
      text.append("\n").append(Help(KeyKeywords()[i]));
    return text;
  }();
  return help;
}

}  // namespace

// Initialised as the extension is loaded, which builds the keyword table and its Python objects
// then, so the interpreter must already be running. The pointer stays good because the string
// behind it is static and never changed.
const char* const kKeyArgumentsHelp = RenderKeywordsHelp().c_str();

// py::arg_v keeps the name's pointer, not a copy. It stays valid because the keyword table is
// neither changed nor destroyed.
py::arg_v ArgumentOf(std::size_t index) {
  const Keyword& keyword = KeyKeywords()[index];
  return py::arg_v(keyword.name.c_str(), keyword.byDefault);
}

long long WholeNumber(const py::handle& value, const char* name, long long low, long long high) {
  // A bool is an int to Python, but True for a black point is a mistake.
  if (IsTruth(value) || !PyIndex_Check(value.ptr()))
    throw py::type_error(std::string(name) + " must be a whole number " + std::to_string(low) +
                         "-" + std::to_string(high) + ", not " + TypeName(value));
  const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long whole = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // Both ends are allowed. The overflow flag is tested first because the number returned with it
  // is not the one given.
  if (overflow != 0 || whole < low || whole > high)
    throw py::value_error(std::string(name) + " must be " + std::to_string(low) + "-" +
                          std::to_string(high) + ", not " + std::string(py::str(value)));
  return whole;
}

// Bools are taken before the number test because WholeNumber refuses them. 1 is true and 0 false,
// 2 is a ValueError from WholeNumber, and a string is a TypeError.
bool Switch(const py::handle& value, const char* name) {
  if (IsTruth(value)) return PyObject_IsTrue(value.ptr()) == 1;
  if (PyIndex_Check(value.ptr())) return WholeNumber(value, name, 0, 1) == 1;
  throw py::type_error(std::string(name) + " must be True or False, not " + TypeName(value));
}

KeyArguments ReadKeyArguments(const py::object& channel, const py::object& blackPoint,
                              const py::object& whitePoint, const py::object& blackSoftness,
                              const py::object& whiteSoftness, const py::object& invert,
                              const py::object& depth) {
  KeyState state;
  // Borrowed handles, alive as long as the caller's arguments. Their order must be that of the
  // keyword table: the assertion below catches a wrong count but not two entries exchanged.
  const py::handle given[] = {channel,       blackPoint, whitePoint, blackSoftness,
                              whiteSoftness, invert,     depth};
  static_assert(std::size(given) == kDepthKeyword + 1);
  for (std::size_t i = 0; i < std::size(given); ++i) ReadKeyword(i, given[i], state);
  return state.key;
}

}  // namespace bandkey_python
