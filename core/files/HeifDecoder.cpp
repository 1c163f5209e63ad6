/*
 * Decodes a HEIC picture through a libheif that is loaded at run time from the add-on's file, and
 * can unload it again. A single shared record holds the library handle and its resolved functions,
 * and its mutex is held for the whole of a load, decode or unload, so these run one at a time.
 * Decode loads the library on first need, reads the file into memory, and copies the decoded rows
 * into a premultiplied picture along with the colour profile.
 */
#include "core/files/HeifDecoder.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/Errors.h"
#include "core/addons/AddOn.h"
#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"
#include "core/files/PixelPacking.h"

namespace gr::HeifDecoder {
namespace {

// The parts of libheif's C interface that are used, declared here because
// the library is only ever reached through dlsym.
struct heif_context;
struct heif_image_handle;
struct heif_image;
// libheif returns this struct by value, so its fields must match the library's in order and type.
struct heif_error {
  int code;  // 0 = success
  int subcode;
  const char* message;
};
constexpr int heif_colorspace_RGB = 1;
constexpr int heif_chroma_interleaved_RGBA = 11;
constexpr int heif_channel_interleaved = 10;

using ContextAlloc = heif_context* (*)();
using ContextFree = void (*)(heif_context*);
using ReadFromMemory = heif_error (*)(heif_context*, const void*, size_t, const void*);
using PrimaryHandle = heif_error (*)(heif_context*, heif_image_handle**);
using HandleRelease = void (*)(const heif_image_handle*);
using HandleSide = int (*)(const heif_image_handle*);
using ProfileSize = size_t (*)(const heif_image_handle*);
using ProfileRead = heif_error (*)(const heif_image_handle*, void*);
using DecodeImage = heif_error (*)(const heif_image_handle*, heif_image**, int, int, const void*);
using ImageRelease = void (*)(const heif_image*);
using ImageSide = int (*)(const heif_image*, int);
using PlaneReadonly = const uint8_t* (*)(const heif_image*, int, int*);

// In the order they are resolved. The handle's width and height come on
// top, so the size can be checked before the picture is decoded.
constexpr const char* EntryNames[] = {
    "heif_context_alloc",
    "heif_context_free",
    "heif_context_read_from_memory_without_copy",
    "heif_context_get_primary_image_handle",
    "heif_image_handle_release",
    "heif_image_handle_get_raw_color_profile_size",
    "heif_image_handle_get_raw_color_profile",
    "heif_decode_image",
    "heif_image_release",
    "heif_image_get_width",
    "heif_image_get_height",
    "heif_image_get_plane_readonly",
    "heif_image_handle_get_width",
    "heif_image_handle_get_height",
};

// Lock guards the other members. Handle is set once all the names in EntryNames have been
// resolved, so while it is not null Get finds each of them; a name outside that list makes Get
// throw.
struct Library {
  std::mutex Lock;
  void* Handle = nullptr;
  bool Attempted = false;
  std::map<std::string, void*> Entries;

  template <typename Function>
  Function Get(const char* name) const {
    return reinterpret_cast<Function>(Entries.at(name));
  }
};

Library& TheLibrary() {
  static Library library;
  return library;
}

// The caller must hold the library's lock.
bool LoadLocked(Library& library) {
  if (library.Attempted) return library.Handle != nullptr;
  // Set before the attempt, so a failure is remembered too: later calls return false without
  // searching again until Unload clears the flag.
  library.Attempted = true;
  auto path = AddOn::Heif.FindFile();
  if (!path) return false;
  // A full path: the system's library search never takes part.
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  for (const char* name : EntryNames) {
    void* entry = dlsym(handle, name);
    if (entry == nullptr) {
      // One missing function rejects the whole library. The entries found so far point into it and
      // would dangle once it is closed.
      library.Entries.clear();
      if (dlclose(handle) != 0) throw std::logic_error("cannot unload " + path->string());
      return false;
    }
    library.Entries[name] = entry;
  }
  library.Handle = handle;
  return true;
}

// Releases what a decode obtained, whichever way it ends.
struct Session {
  const Library& Lib;
  heif_context* Context = nullptr;
  heif_image_handle* Handle = nullptr;
  heif_image* Image = nullptr;

  // Releases in the reverse order of obtaining. The pointers start as null, so a decode that stops
  // early releases just what it got.
  ~Session() {
    if (Image != nullptr) Lib.Get<ImageRelease>("heif_image_release")(Image);
    if (Handle != nullptr) Lib.Get<HandleRelease>("heif_image_handle_release")(Handle);
    if (Context != nullptr) Lib.Get<ContextFree>("heif_context_free")(Context);
  }
};

}  // namespace

// Goes by the file name alone; the content is not looked at.
bool IsHeic(const std::filesystem::path& path) {
  const std::string extension = LowerExtension(path);
  return extension == ".heic" || extension == ".heif";
}

bool NeedsAddOn(const std::filesystem::path& path) {
  return AddOn::Heif.HasUserPath() && IsHeic(path) && AddOn::Heif.Place() == AddonPlace::None;
}

bool Load() {
  Library& library = TheLibrary();
  std::lock_guard lock(library.Lock);
  return LoadLocked(library);
}

// No picture is returned when the library is not available or libheif fails on the data, while a
// file that cannot be read throws IoError.
std::optional<Picture> Decode(const std::filesystem::path& path) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.Lock);
  if (!LoadLocked(library)) return std::nullopt;
  // libheif reads these bytes in place, so they live until the session ends.
  auto bytes = ReadFileBytes(path);
  if (!bytes) throw IoError("cannot decode " + path.string());
  if (bytes->empty()) return std::nullopt;

  // Declared after the lock and the bytes, so it is destroyed before them: libheif lets go of the
  // data while the bytes still exist and the library cannot be unloaded.
  Session session{library};
  session.Context = library.Get<ContextAlloc>("heif_context_alloc")();
  if (session.Context == nullptr) return std::nullopt;
  if (library.Get<ReadFromMemory>("heif_context_read_from_memory_without_copy")(
          session.Context, bytes->data(), bytes->size(), nullptr).code != 0) {
    return std::nullopt;
  }
  if (library.Get<PrimaryHandle>("heif_context_get_primary_image_handle")(session.Context, &session.Handle).code != 0) {
    return std::nullopt;
  }
  CheckPictureLimit(library.Get<HandleSide>("heif_image_handle_get_width")(session.Handle),
                    library.Get<HandleSide>("heif_image_handle_get_height")(session.Handle));

  Picture picture;
  const size_t profileSize = library.Get<ProfileSize>("heif_image_handle_get_raw_color_profile_size")(session.Handle);
  if (profileSize > 0) {
    picture.ColorProfile.resize(profileSize);
    if (library.Get<ProfileRead>("heif_image_handle_get_raw_color_profile")(session.Handle, picture.ColorProfile.data())
            .code != 0) {
      // A profile that cannot be read is dropped, and the picture is decoded without it.
      picture.ColorProfile.clear();
    }
  }
  if (library.Get<DecodeImage>("heif_decode_image")(session.Handle, &session.Image, heif_colorspace_RGB,
                                                    heif_chroma_interleaved_RGBA, nullptr).code != 0) {
    return std::nullopt;
  }
  const int width = library.Get<ImageSide>("heif_image_get_width")(session.Image, heif_channel_interleaved);
  const int height = library.Get<ImageSide>("heif_image_get_height")(session.Image, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* pixels =
      library.Get<PlaneReadonly>("heif_image_get_plane_readonly")(session.Image, heif_channel_interleaved, &stride);
  if (pixels == nullptr || width <= 0 || height <= 0) return std::nullopt;
  // The buffer is sized from the decoded image, whose sides may differ from those the handle
  // reported, so they are checked again.
  CheckPictureLimit(width, height);
  // Rows may be padded, so stride can exceed the pixel bytes: 1001 pixels need 4004 bytes, and
  // with a stride of 4016 row 2 starts at 8032. A smaller stride would make the loop read past a
  // row.
  if (stride < int64_t{width} * 4) return std::nullopt;

  picture.Buffer = PixelBuffer(width, height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint32_t* row = picture.Buffer.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x, source += 4) {
      row[x] = PixelPacking::Premultiply(source[0], source[1], source[2], source[3]);
    }
  }
  return picture;
}

// Waits for a running decode to finish. The callback runs with the lock still held, so no other
// thread can load the library again before it returns; it must not call Load, Decode or Unload
// itself, as the mutex is not recursive. If closing fails, the callback is not run.
void Unload(const std::function<void()>& then) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.Lock);
  if (library.Handle != nullptr && dlclose(library.Handle) != 0) {
    throw std::logic_error("cannot unload the HEIC library");
  }
  library.Handle = nullptr;
  // Lets the next Load or Decode look for the add-on's file afresh.
  library.Attempted = false;
  library.Entries.clear();
  if (then) then();
}

}  // namespace gr::HeifDecoder
