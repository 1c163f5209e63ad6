// Packs an add-on archive from given files and records the digests the
// program accepts for it: the archive's and each file's, in the table
// core/addons/DigestTable.inc (the add-on's line is replaced or added).
//
//   PackAddOn TABLE ARCHIVE ID FILE...
//
// The files lie at the top level of the archive under their own names (a
// link is packed as the file it points to); times are fixed, so the same
// files always give the same archive and the same digests.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/addons/FileDigest.h"
#include "tools/ToolZip.h"

namespace {

constexpr time_t FixedTime = 1704067200;  // 2024-01-01

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: PackAddOn TABLE ARCHIVE ID FILE...\n");
    return 2;
  }
  const std::filesystem::path table = argv[1];
  const std::filesystem::path archive = argv[2];
  const std::string id = argv[3];
  std::vector<std::filesystem::path> files(argv + 4, argv + argc);
  try {
    std::vector<tools::ZipEntry> entries;
    for (const auto& file : files) entries.push_back({file.filename().string(), ReadAll(file)});
    tools::WriteZip(archive.string(), entries, ZIP_CM_DEFLATE, 9, FixedTime);
    std::string line = "{\"" + id + "\", \"" + gr::FileDigest::Sha256(archive) + "\", {";
    for (size_t i = 0; i < files.size(); ++i) {
      line += (i ? ", " : "") + std::string("{\"") + entries[i].Name + "\", \"" +
              gr::FileDigest::Sha256Bytes(entries[i].Bytes) + "\"}";
    }
    line += "}},";

    std::vector<std::string> lines;
    bool replaced = false;
    if (std::filesystem::exists(table)) {
      std::istringstream old(ReadAll(table));
      for (std::string text; std::getline(old, text);) {
        if (text.rfind("{\"" + id + "\",", 0) == 0) {
          text = line;
          replaced = true;
        }
        lines.push_back(text);
      }
    } else {
      lines = {"// Written by tools/PackAddOn.cpp: { add-on, archive SHA-256, { { file, SHA-256 }, ... } }."};
    }
    if (!replaced) lines.push_back(line);
    std::ofstream out(table, std::ios::binary | std::ios::trunc);
    for (const std::string& text : lines) out << text << '\n';
    if (!out) throw std::runtime_error("cannot write " + table.string());
    std::printf("%s\n", line.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
