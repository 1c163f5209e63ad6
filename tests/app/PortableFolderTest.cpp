// Which program folders make the program portable: a writable folder that
// holds a file named "portable.txt", nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Settings.h"
#include "support/TempFolder.h"

namespace gr {
namespace {

TEST(PortableFolder, OnlyAFileNamedPortableCounts) {
  struct Case {
    const char* name;
    bool asFolder;
    bool portable;
  };
  const Case cases[] = {
      {"portable.txt", false, true},
      {"portable.txt", true, false},  // a folder of that name is no marker
      {"Portable.txt", false, false},
      {"portable", false, false},
      {"portable.txt.bak", false, false},
  };
  for (const Case& c : cases) {
    testing::TempFolder folder;
    std::filesystem::path program = folder / "program", documents = folder / "Documents";
    std::filesystem::create_directories(program);
    if (c.asFolder) {
      std::filesystem::create_directories(program / c.name);
    } else {
      std::ofstream(program / c.name) << "";
    }
    EXPECT_EQ(Settings::ChooseFolder(program, documents), c.portable ? program : documents / "Grisaillerie")
        << c.name << (c.asFolder ? " (folder)" : "");
  }
}

}  // namespace
}  // namespace gr
