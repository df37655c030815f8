// What the command says of failures that are not its own: the system's reason for a file in
// plain words, and a lack of memory as such, each in the FILE: reason form.
#include "system/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::error_code Errno(int code) {
  return {code, std::generic_category()};
}

TEST(Messages, LibraryFailuresAreSaidAsFileAndReason) {
  struct Case {
    std::shared_ptr<const std::exception> error;
    std::string line;
  } cases[] = {
      {std::make_shared<fs::filesystem_error>("status", "name.tif", Errno(ENAMETOOLONG)),
       "name.tif: the name is too long (File name too long)"},
      {std::make_shared<fs::filesystem_error>("weakly_canonical", "out/x.png", Errno(ELOOP)),
       "out/x.png: too many symbolic links in its path (Too many levels of symbolic links)"},
      {std::make_shared<fs::filesystem_error>("status", "in/x.png", Errno(EACCES)),
       "in/x.png: no permission to reach it (Permission denied)"},
      // No plainer words than the system's own.
      {std::make_shared<fs::filesystem_error>("status", "in/x.png", Errno(EIO)),
       "in/x.png: Input/output error"},
      // Naming no file: the reason alone.
      {std::make_shared<fs::filesystem_error>("temp_directory_path", Errno(ENOTDIR)),
       "a folder in its path is not a folder (Not a directory)"},
      {std::make_shared<std::bad_alloc>(), "not enough memory"},
      {std::make_shared<std::bad_array_new_length>(), "not enough memory"},
      {std::make_shared<std::runtime_error>("x.png: cut short"), "x.png: cut short"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::Plainly(*c.error).Line(), c.line) << c.error->what();
}

}  // namespace
