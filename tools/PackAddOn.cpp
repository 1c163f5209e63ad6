// Packs an add-on archive from given files and records the digests the
// program accepts for it: the archive's and each file's, in the table
// core/addons/DigestTable.inc (the add-on's line is replaced or added).
//
//   PackAddOn TABLE ARCHIVE ID FILE...
//
// The files lie at the top level of the archive under their own names (a
// link is packed as the file it points to); times are fixed, so the same
// files always give the same archive and the same digests.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/addons/FileDigest.h"

namespace {

constexpr time_t FixedTime = 1704067200;  // 2024-01-01

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes.str();
}

bool Pack(const std::filesystem::path& out, const std::vector<std::filesystem::path>& files,
          std::vector<std::string>& contents) {
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  int error = 0;
  zip_t* zip = zip_open(out.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (zip == nullptr) {
    std::fprintf(stderr, "cannot create %s\n", out.c_str());
    return false;
  }
  contents.reserve(files.size());
  for (const auto& file : files) {
    contents.push_back(ReadAll(file));
    const std::string name = file.filename().string();
    zip_source_t* source = zip_source_buffer(zip, contents.back().data(), contents.back().size(), 0);
    const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      std::fprintf(stderr, "cannot add %s: %s\n", name.c_str(), zip_strerror(zip));
      zip_source_free(source);
      zip_discard(zip);
      return false;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), FixedTime, 0);
  }
  if (zip_close(zip) != 0) {
    std::fprintf(stderr, "cannot write %s: %s\n", out.c_str(), zip_strerror(zip));
    zip_discard(zip);
    return false;
  }
  return true;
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
    std::vector<std::string> contents;
    if (!Pack(archive, files, contents)) return 1;
    std::string line = "{\"" + id + "\", \"" + gr::FileDigest::Sha256(archive) + "\", {";
    for (size_t i = 0; i < files.size(); ++i) {
      line += (i ? ", " : "") + std::string("{\"") + files[i].filename().string() + "\", \"" +
              gr::FileDigest::Sha256Bytes(contents[i]) + "\"}";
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
