// The host's string service: opens a module's keyed text table and answers each index with a
// translation from the table a test supplies, or with the entry's default text.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bandkey/abi/records.h"

namespace hostsim {

class StringService {
 public:
  using Translations = std::map<std::string, std::string>;  // key -> text

  void SetTranslations(Translations translations) { translations_ = std::move(translations); }

  std::int32_t Open(bandkey::StringTableRef* table, std::int32_t id);
  const char* Get(bandkey::StringTableRef table, std::int32_t index, std::int32_t a,
                  std::int32_t b);
  void Close(bandkey::StringTableRef* table);

  int OpenCount() const;
  const std::vector<std::string>& Errors() const { return errors_; }
  // Keys of the entries of the last table opened, in index order.
  std::vector<std::string> Keys() const;

 private:
  struct Entry {
    std::string key;
    std::string defaultText;
  };
  struct OpenTable {
    std::vector<Entry> entries;
    std::deque<std::string> answers;  // keeps every returned text alive
    bool open = true;
  };
  OpenTable* Find(bandkey::StringTableRef table);

  Translations translations_;
  std::vector<std::unique_ptr<OpenTable>> tables_;
  std::vector<std::string> errors_;
};

}  // namespace hostsim
