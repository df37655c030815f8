/*
 * Opens string tables from descriptors, answers lookups by index and records misuse as messages in
 * errors_. Open copies the "key=text" entries into a table the service owns and puts that table's
 * address in place of the caller's descriptor; Get and Close find the table by this address.
 * Closed tables stay in the list, marked as closed, so later use of one is still reported.
 */
#include "hostsim/string_service.h"

#include <cstring>

#include "bandkey/abi/string_table.h"

namespace hostsim {

namespace {
constexpr std::int32_t kBadTable = 5;  // the code this host gives for a table it cannot read
constexpr std::int64_t kMaxEntries = 4096;
}  // namespace

std::int32_t StringService::Open(bandkey::StringTableRef* table, std::int32_t id) {
  if (table == nullptr || *table == nullptr) {
    errors_.push_back("OpenStringTable without a descriptor");
    return kBadTable;
  }
  // Another id is recorded, but the table is opened all the same.
  if (id != bandkey::StringTableId)
    errors_.push_back("OpenStringTable with id " + std::to_string(id));
  const auto* descriptor = static_cast<const bandkey::StringTableDescriptor*>(*table);
  if (descriptor->Name == nullptr || std::strcmp(descriptor->Name, "FX") != 0 ||
      descriptor->EntryCount < 1 || descriptor->EntryCount > kMaxEntries ||
      descriptor->Entries == nullptr) {
    errors_.push_back("OpenStringTable with a malformed descriptor");
    return kBadTable;
  }
  auto open = std::make_unique<OpenTable>();
  for (std::int64_t i = 0; i < descriptor->EntryCount; ++i) {
    const bandkey::StringTableEntry& e = descriptor->Entries[i];
    // The count includes a terminator that holds no string: an EntryCount of 3 gives two strings,
    // at indexes 0 and 1. A wrong terminator is recorded without failing the call, unlike a
    // malformed entry before it.
    const bool last = i == descriptor->EntryCount - 1;
    if (last) {
      if (e.Text != nullptr || e.Reserved1 != -1 || e.Reserved2 != -1 || e.Reserved3 != 0)
        errors_.push_back("string table has no terminator");
      break;
    }
    if (e.Text == nullptr || e.Reserved1 != 0 || e.Reserved2 != 0 || e.Reserved3 != 0) {
      errors_.push_back("malformed string table entry " + std::to_string(i));
      return kBadTable;
    }
    // The first '=' divides the entry, so "a=b=c" has the key "a" and the text "b=c".
    const char* equals = std::strchr(e.Text, '=');
    if (equals == nullptr) {
      errors_.push_back("string table entry " + std::to_string(i) + " has no '='");
      return kBadTable;
    }
    open->entries.push_back({std::string(e.Text, equals), std::string(equals + 1)});
  }
  *table = open.get();
  tables_.push_back(std::move(open));
  return 0;
}

// Compares addresses without reading through the reference, so a stray pointer is merely not
// found. Closed tables are found too; callers check `open` themselves.
StringService::OpenTable* StringService::Find(bandkey::StringTableRef table) {
  for (auto& t : tables_)
    if (t.get() == table) return t.get();
  return nullptr;
}

const char* StringService::Get(bandkey::StringTableRef table, std::int32_t index, std::int32_t a,
                               std::int32_t b) {
  static const char kEmpty[] = "";
  OpenTable* open = Find(table);
  if (open == nullptr || !open->open) {
    errors_.push_back("GetString on a table that is not open");
    return kEmpty;
  }
  if (a != 0 || b != 0) errors_.push_back("GetString with non-zero extra arguments");
  if (index < 0 || static_cast<std::size_t>(index) >= open->entries.size()) {
    errors_.push_back("GetString of index " + std::to_string(index));
    return kEmpty;
  }
  const Entry& entry = open->entries[static_cast<std::size_t>(index)];
  auto translated = translations_.find(entry.key);
  // A translation wins over the table's own text. The answer is stored with the table, so the
  // returned pointer is into that copy and not into translations_.
  open->answers.push_back(translated != translations_.end() ? translated->second
                                                            : entry.defaultText);
  return open->answers.back().c_str();
}

void StringService::Close(bandkey::StringTableRef* table) {
  OpenTable* open = table != nullptr ? Find(*table) : nullptr;
  if (open == nullptr || !open->open) {
    errors_.push_back("CloseStringTable of a table that is not open");
    return;
  }
  open->open = false;
}

int StringService::OpenCount() const {
  int n = 0;
  for (const auto& t : tables_) n += t->open ? 1 : 0;
  return n;
}

std::vector<std::string> StringService::Keys() const {
  std::vector<std::string> keys;
  // The keys come from the table opened last, even if it is closed by now, in index order.
  if (!tables_.empty())
    for (const auto& e : tables_.back()->entries) keys.push_back(e.key);
  return keys;
}

}  // namespace hostsim
