// The SHA-256 digests the program accepts for its add-ons: each add-on's
// archive and every library and model file in it. A file found in an add-on
// folder is used only when its name and digest stand here, and a download is
// installed only when its archive's digest does, whatever address it came
// from. The built-in entries are written by tools/PackAddOn.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gr::DigestTable {

struct File {
  std::string Name;
  std::string Sha256;  // 64 upper-case hexadecimal digits
};

struct Entry {
  std::string Id;
  std::string Archive;  // the digest of the add-on's zip archive
  std::vector<File> Files;
};

// The entry of an add-on, or none when nothing of it is accepted.
std::optional<Entry> Find(std::string_view id);

// Replaces the table until Restore (tests only: they accept their own files).
void SetForTests(std::vector<Entry> entries);
void Restore();

}  // namespace gr::DigestTable
