#include "arguments/usage.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace cli {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view WithoutDashes(std::string_view word) {
  return word.substr(std::min(word.find_first_not_of('-'), word.size()));
}

// Damerau-Levenshtein's optimal string alignment: insertions, deletions, substitutions and
// neighbours swapped each count one, case aside.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  const auto at = [&d, width](std::size_t i, std::size_t j) -> std::size_t& {
    return d[i * width + j];
  };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1]))
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  return at(a.size(), b.size());
}

bool BeginsWith(std::string_view name, std::string_view given) {
  if (given.size() > name.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i)
    if (Lower(name[i]) != Lower(given[i])) return false;
  return true;
}

bool IsOptionWord(const std::string& word) {
  // "-" is the standard input, "-5" a number.
  return word.size() > 1 && word[0] == '-' &&
         (word[1] == '-' || std::isalpha(static_cast<unsigned char>(word[1])) != 0);
}

// " for render"; nothing for the command itself.
std::string ForCommand(const std::string& path) {
  return path.empty() ? "" : " for " + path;
}

// "; did you mean 'render'?", or nothing.
std::string Suggestion(const std::string& given, const std::vector<std::string>& names) {
  const std::vector<std::string> nearest = NearestNames(given, names);
  if (nearest.empty()) return "";
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < nearest.size(); ++i)
    text.append(i == 0                    ? ""
                : i + 1 == nearest.size() ? " or "
                                          : ", ")
        .append("'" + nearest[i] + "'");
  return text + "?";
}

// The subcommands from the command down to `level`, as a user types them: "render".
std::string PathTo(const CLI::App* level) {
  std::string path;
  for (; level != nullptr && level->get_parent() != nullptr; level = level->get_parent())
    path = level->get_name() + (path.empty() ? "" : " ") + path;
  return path;
}

std::vector<std::string> OptionNames(const CLI::App& level) {
  std::vector<std::string> names;
  for (const CLI::Option* option : level.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

std::vector<std::string> SubcommandNames(const CLI::App& level) {
  std::vector<std::string> names;
  for (const CLI::App* sub : level.get_subcommands([](const CLI::App*) { return true; }))
    if (!sub->get_name().empty()) names.push_back(sub->get_name());
  return names;
}

}  // namespace

std::vector<std::string> NearestNames(std::string_view given,
                                      const std::vector<std::string>& names) {
  const std::string_view word = WithoutDashes(given);
  // Two letters are too few to guess from; a third of a word may be mistyped, two letters at most.
  if (word.size() < 3) return {};
  const std::size_t allowed = word.size() >= 6 ? 2 : 1;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> nearest;
  for (const std::string& name : names) {
    const std::string_view stem = WithoutDashes(name);
    std::size_t distance = EditDistance(word, stem);
    // Begun but not finished: as near as a slip may be.
    if (distance > allowed && BeginsWith(stem, word)) distance = allowed;
    // The name itself, had it been given, would have been taken.
    if (distance > allowed || distance > best || stem == word) continue;
    if (distance < best) nearest.clear();
    best = distance;
    if (std::find(nearest.begin(), nearest.end(), name) == nearest.end()) nearest.push_back(name);
  }
  return nearest;
}

std::string HelpPointer(std::string_view command) {
  std::string text = " (bandkey ";
  if (!command.empty()) text.append(command).append(" ");
  return text + "--help explains)";
}

std::string UsageLine(const CLI::App& app, const CLI::ParseError& error) {
  // The subcommands named, from the command down.
  std::vector<const CLI::App*> chain{&app};
  while (!chain.back()->get_subcommands().empty())
    chain.push_back(chain.back()->get_subcommands().front());
  // What the parser could not take is the mistake, whatever it tripped on after it (a required
  // option is missing once "--chanel" has taken nothing).
  for (const CLI::App* level : chain) {
    std::vector<std::string> extras = level->remaining(false);
    // The parser keeps the "--" that ends the options among them, though it is no mistake.
    extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
    if (extras.empty()) continue;
    const std::string path = PathTo(level), &word = extras.front();
    if (IsOptionWord(word)) {
      const std::string option = word.substr(0, word.find('='));
      return "unknown option '" + option + "'" + ForCommand(path) +
             Suggestion(option, OptionNames(*level)) + HelpPointer(path);
    }
    const std::vector<std::string> subcommands = SubcommandNames(*level);
    if (!subcommands.empty() && level->get_subcommands().empty()) {
      std::string text =
          "unknown subcommand '" + word + "'" + Suggestion(word, subcommands) + " (bandkey ";
      if (!path.empty()) text.append(path).append(" ");
      return text + "--help lists them)";
    }
    return "unexpected argument '" + word + "'" + ForCommand(path) + HelpPointer(path);
  }
  return error.what() + HelpPointer(PathTo(chain.back()));
}

void UsageMistake(const std::string& text) {
  throw CLI::ValidationError(text);
}

}  // namespace cli
