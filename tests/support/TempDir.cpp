/*
 * Creates a uniquely named folder on construction and removes it on destruction.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace gr::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "grtest-XXXXXX").string();
  // Fills in the X characters in place, so the path is taken afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restores the owner's rights on the folder itself, without which removal could fail.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace gr::test
