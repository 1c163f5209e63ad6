// The optional add-ons that live outside the program's own files: where
// their files may lie, whether they are installed, and downloading,
// checking, unpacking and removing them. A file is used only when its
// digest is one the program knows (DigestTable).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/addons/ArchiveUnpack.h"
#include "core/addons/HttpDownload.h"
#include "core/effects/CancelToken.h"

namespace gr {

// Where an add-on was found: nowhere, beside the program, or in the user's
// add-on folder (the only place from which it can be removed).
enum class AddonPlace { None = 0, Program = 1, User = 2 };

class AddOn {
 public:
  // The smart eraser's network, the best upscaler's network and the
  // HEIC/HEIF decoder library, in this order.
  static AddOn EraserNN;
  static AddOn UpscaleNN;
  static AddOn Heif;

  // The user's add-on root: "Grisaillerie" in the user's data folder
  // ($XDG_DATA_HOME, else ~/.local/share); empty when neither is known. The
  // start-up code replaces it by the settings folder in portable mode.
  static std::string UserRoot;

  // The guards of every download and unpacking (tests shorten them).
  static HttpDownload::Limits DownloadLimits;
  static ArchiveUnpack::Limits UnpackLimits;

  // How the networks' runtime lets go of its files: waits up to tries steps
  // for running inferences, shuts the runtime down, runs the action and
  // tells whether it ran. Empty: the network runner's own (Onnx::ReleaseAll);
  // tests put a stand-in here.
  using Release = std::function<bool(const std::function<void()>& action, int tries)>;
  static Release NetworkRelease;

  AddOn(std::string id, std::string file, std::string file2, std::string urlPath = {}, int sizeMB = 0);
  AddOn(const AddOn&) = delete;
  AddOn& operator=(const AddOn&) = delete;

  // The add-on's name, also the name of its folders.
  std::string Id;
  // The main file, and a second file that must lie beside it in the user's
  // folder (the same library for the decoder).
  std::string File;
  std::string File2;
  // Approximate download size in megabytes.
  int SizeMB = 0;
  // Steady-clock milliseconds when the last download began; 0 = never.
  std::atomic<int64_t> LastTry{0};

  // The SHA-256 of the add-on's archive (64 upper-case hexadecimal digits),
  // empty when no archive of it is accepted.
  std::string Digest() const;

  // Where the archive is downloaded from; the settings may replace it.
  std::string Url() const;
  void SetUrl(std::string url);

  // UserRoot joined with Id; empty when the root is empty.
  std::string UserPath() const;
  bool HasUserPath() const { return !UserPath().empty(); }

  // The folders searched, in order: the program folder joined with Id, the
  // program folder itself, then UserPath() when there is one.
  std::vector<std::filesystem::path> Folders() const;

  // The main file in the first folder that holds a copy the program knows;
  // a copy with an unknown digest counts as missing.
  std::optional<std::filesystem::path> FindFile() const;

  // Whether the file (named as one of the add-on's) has a known digest.
  bool Trusted(const std::filesystem::path& file) const;

  // Beside the program the main file alone counts; in the user's folder both
  // files must be there. Only known copies count.
  AddonPlace Place() const;

  // Runs the action once nothing of the add-on is loaded: the decoder is
  // unloaded first, the networks go through NetworkRelease. Whether it ran.
  bool RunReleased(const std::function<void()>& action, int tries) const;

  // Deletes the user's folder of the add-on with everything in it; false
  // without a user folder, when the runtime stays busy or a file cannot go.
  bool Uninstall() const;

  // Downloads the archive into the user's folder, checks its digest and
  // installs its files, the main file last. True at once when installed;
  // false without a user folder, within 60 s of the last attempt, or when
  // anything fails. Blocks: callers run it off the user-interface thread;
  // progress is called on the calling thread. Nothing is left behind but
  // the installed files.
  bool Download(const std::function<void(int percent)>& progress, const CancelToken& token);

  // The folder of the running executable.
  static std::filesystem::path ProgramFolder();

 private:
  void Unpack(const std::filesystem::path& archive, const std::filesystem::path& unpack) const;

  mutable std::mutex urlLock_;
  std::string url_;
};

}  // namespace gr
