// The optional add-ons that live outside the program's own files: where
// their files may lie and whether they are installed. Download and removal
// build on this later.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gr {

// Where an add-on was found: nowhere, beside the program, or in the user's
// add-on folder (the only place from which it can be removed).
enum class AddonPlace { None = 0, Program = 1, User = 2 };

class AddOn {
 public:
  // The HEIC/HEIF decoder library.
  static const AddOn Heif;

  // The user's add-on root: "Grisaillerie" in the user's data folder
  // ($XDG_DATA_HOME, else ~/.local/share); empty when neither is known. The
  // start-up code replaces it by the settings folder in portable mode.
  static std::string UserRoot;

  // The add-on's name, also the name of its folders.
  std::string Id;
  // The main file, and a second file that must lie beside it in the user's
  // folder (the same library for the decoder).
  std::string File;
  std::string File2;

  // UserRoot joined with Id; empty when the root is empty.
  std::string UserPath() const;
  bool HasUserPath() const { return !UserPath().empty(); }

  // The folders searched, in order: the program folder joined with Id, the
  // program folder itself, then UserPath() when there is one.
  std::vector<std::filesystem::path> Folders() const;

  // The main file in the first folder that holds it.
  std::optional<std::filesystem::path> FindFile() const;

  // Beside the program the main file alone counts; in the user's folder both
  // files must be there.
  AddonPlace Place() const;

  // The folder of the running executable.
  static std::filesystem::path ProgramFolder();
};

}  // namespace gr
