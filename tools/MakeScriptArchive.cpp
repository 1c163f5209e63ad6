// Makes Assets/Grisaillerie_Scripts.zip, the example scripts the script
// editor offers, from the .grs files of Assets/scripts. Each file becomes one
// entry under its own name, in byte order of the names, with one fixed time.
// The entries are stored, not compressed: they are small, and stored bytes do
// not depend on the zlib at hand, so the same scripts give the same archive
// on every run and every machine.
//
//   MakeScriptArchive [scripts folder] [output path]
//   (defaults: Assets/scripts and Assets/Grisaillerie_Scripts.zip)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/ToolZip.h"

namespace {

std::vector<tools::ZipEntry> ReadScripts(const std::filesystem::path& folder) {
  std::vector<tools::ZipEntry> entries;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (!item.is_regular_file() || item.path().extension() != ".grs") continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + item.path().string());
    entries.push_back({item.path().filename().string(), std::move(bytes)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const tools::ZipEntry& a, const tools::ZipEntry& b) { return a.Name < b.Name; });
  if (entries.empty()) throw std::runtime_error("no .grs scripts in " + folder.string());
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets/scripts";
  const std::string out = argc > 2 ? argv[2] : "Assets/Grisaillerie_Scripts.zip";
  try {
    const std::vector<tools::ZipEntry> entries = ReadScripts(folder);
    // 2024-01-01 00:00 UTC, so the archive does not depend on the clock.
    tools::WriteZip(out, entries, ZIP_CM_STORE, 0, 1704067200);
    std::printf("wrote %s (%zu scripts)\n", out.c_str(), entries.size());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MakeScriptArchive: %s\n", error.what());
    return 1;
  }
}
