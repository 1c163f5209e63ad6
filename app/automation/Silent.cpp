// The headless mode: read the command line, run one effect through the
// effect runner (or put one of the two frames around the picture), save the
// result, and leave a one-line status file. Only the
// core library is used here: no Qt object exists on this path, so a machine
// without any display runs it.
#include "app/automation/Silent.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/photolab/Frame.h"
#include "core/files/AtomicFile.h"
#include "core/files/PictureFile.h"
#include "core/files/TextFile.h"
#include "core/image/Numerics.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

namespace gr::Silent {
namespace {

namespace fs = std::filesystem;

// The effect run when the command line names none.
constexpr int32_t kDefaultEffect = 308;
// The two frames that the mode offers beside the effects.
constexpr int32_t kStrokesFrame = 900;
constexpr int32_t kNumberedFrame = 901;
// Output pictures are written at a fixed JPEG/WebP quality and resolution.
constexpr int kQuality = 90;
constexpr int kDotsPerInch = 300;
// The frames' border and mat colour.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

// The position of the first argument equal to the switch, if any.
std::optional<size_t> FindSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (size_t k = 0; k < args.size(); ++k)
    if (EqualsIgnoringAsciiCase(args[k], name)) return k;
  return std::nullopt;
}

// What the command line asks for.
struct Request {
  std::string Input;
  std::string Output;
  // -1 where a parameter is missing or not a whole number.
  std::array<int32_t, 5> P{-1, -1, -1, -1, -1};
  // The id as written, when one is there.
  std::optional<std::string> IdText;
  int32_t Angularity = 0;
};

Request ReadRequest(const std::vector<std::string>& args, size_t at) {
  auto argument = [&](size_t offset) -> const std::string* {
    return at + offset < args.size() ? &args[at + offset] : nullptr;
  };
  Request request;
  if (auto* input = argument(1)) request.Input = *input;
  if (auto* output = argument(2)) request.Output = *output;
  for (size_t k = 0; k < 5; ++k)
    if (auto* text = argument(3 + k)) request.P[k] = TextFile::TryParseInt32(*text).value_or(-1);
  if (auto* id = argument(8)) request.IdText = *id;
  if (auto angular = FindSwitch(args, "--angular"); angular && *angular + 1 < args.size())
    request.Angularity = Clamp(TextFile::TryParseInt32(args[*angular + 1]).value_or(0), 0, 100);
  return request;
}

// The effect id: 308 when none is given. A word where the id belongs is
// refused: running the default effect instead would report success for a
// job nobody asked for.
int32_t EffectId(const Request& request) {
  if (!request.IdText) return kDefaultEffect;
  std::optional<int32_t> id = TextFile::TryParseInt32(*request.IdText);
  if (!id) throw ArgumentError("the effect id is not a whole number: " + *request.IdText);
  return *id;
}

// The brush-strokes frame in white around the picture: width P1 (60 when
// not above 0), brush size P2 held to 10..200 (40 when not above 0).
std::string ApplyStrokesFrame(const Request& request, const PixelBuffer& picture) {
  const int32_t width = request.P[0] > 0 ? request.P[0] : 60;
  const int32_t brush = request.P[1] > 0 ? Clamp(request.P[1], 10, 200) : 40;
  EffectContext context;
  Frame::Strokes framed = Frame::ApplyStrokes(picture, nullptr, kWhite, width, brush, context);
  PictureFile::Save(framed.Framed, request.Output, kQuality, kDotsPerInch);
  return fmt::format("900 {}x{} -> {}x{} P={},{}", picture.Width, picture.Height, framed.Framed.Width,
                     framed.Framed.Height, width, brush);
}

// Built-in frame number P1 on a white mat of margin P2 (20 when not above
// 0), without a shadow.
std::string ApplyNumberedFrame(const Request& request, const PixelBuffer& picture) {
  const auto& frames = Frame::Builtins();
  const int32_t index = request.P[0];
  const auto count = static_cast<int32_t>(frames.size());
  if (index < 0 || index >= count)
    throw ArgumentError(fmt::format("frame #{} not found (indexes are #0..#{})", index, count - 1));
  const int32_t margin = request.P[1] > 0 ? request.P[1] : 20;
  std::shared_ptr<const PixelBuffer> framed =
      frames[static_cast<size_t>(index)]->Apply(picture, margin, kWhite, 0, SamplingOptions::Mitchell());
  PictureFile::Save(*framed, request.Output, kQuality, kDotsPerInch);
  return fmt::format("901 {}x{} -> {}x{} P={},{}", picture.Width, picture.Height, framed->Width, framed->Height,
                     index, margin);
}

// Runs a catalogue effect and saves its result; returns the status details.
std::string ApplyEffect(int32_t id, const Request& request, const PixelBuffer& picture) {
  std::optional<EffectInfo> info = EffectCatalog::Find(id);
  if (!info) throw ArgumentError(fmt::format("unknown effect {}", id));
  // Values from the command line are held to the sliders' range: some
  // effects divide by a parameter or loop in proportion to it.
  std::vector<int32_t> parameters(5);
  for (size_t k = 0; k < 5; ++k)
    parameters[k] = request.P[k] < 0 ? info->Defaults[k] : Clamp(request.P[k], 0, 100);
  EffectContext context;
  context.Angularity = request.Angularity;
  PixelBuffer result = EffectRunner::Run(id, picture, parameters, &context, true);
  PictureFile::Save(result, request.Output, kQuality, kDotsPerInch);
  return fmt::format("{} {}x{} P={}", id, picture.Width, picture.Height, fmt::join(parameters, ","));
}

// The whole job; every failure leaves as an exception.
std::string Job(const Request& request) {
  std::error_code error;
  fs::path input(request.Input);
  if (!fs::exists(input, error) || fs::is_directory(input, error))
    throw IoError("input not found: " + request.Input);
  // A FIFO would block the run for ever, a device feed it without end.
  if (!fs::is_regular_file(input, error)) throw IoError("input is not a regular file: " + request.Input);
  // Saving over the input would lose the photograph: the same file under
  // another name, through a link or a second hard link, counts too.
  if (fs::path output(request.Output); !request.Output.empty() && fs::equivalent(input, output, error) && !error) {
    throw ArgumentError("the output file is the input file: " + request.Output);
  }
  PixelBuffer picture = PixelBuffer::Load(input);
  int32_t id = EffectId(request);
  if (id == kStrokesFrame) return ApplyStrokesFrame(request, picture);
  if (id == kNumberedFrame) return ApplyNumberedFrame(request, picture);
  return ApplyEffect(id, request, picture);
}

// The status of the exception being handled: its kind (see Silent.h) and its
// message.
std::string FailureStatus() {
  auto status = [](std::string_view kind, std::string_view message) {
    return fmt::format("ERROR {}: {}", kind, message);
  };
  try {
    throw;
  } catch (const PictureTooLargeException& e) {
    return status("PictureTooLargeException", e.what());
  } catch (const IoError& e) {
    return status("IoError", e.what());
  } catch (const fs::filesystem_error& e) {
    return status("IoError", e.what());
  } catch (const ArgumentError& e) {
    return status("ArgumentError", e.what());
  } catch (const DataError& e) {
    return status("DataError", e.what());
  } catch (const OperationCanceled& e) {
    return status("OperationCanceled", e.what());
  } catch (const OutOfMemory& e) {
    return status("OutOfMemory", e.what());
  } catch (const std::bad_alloc&) {
    return status("OutOfMemory", "not enough memory");
  } catch (const std::exception& e) {
    return status("Error", e.what());
  } catch (...) {
    return status("Error", "unknown failure");
  }
}

// The status file is one line: line breaks inside a message become spaces.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The folder of the output file's full path; the current folder when no
// output was named.
fs::path StatusFolder(const std::string& output) {
  std::error_code error;
  fs::path folder = output.empty() ? fs::current_path(error) : fs::absolute(output, error).parent_path();
  return error ? fs::path() : folder;
}

// Writes the status. The file is created anew and renamed over the name,
// so a link planted under that name is replaced, never followed. When it
// cannot be written (no such folder, no right to write there, something
// that is not a file under that name), the status goes to standard error,
// so a caller still has something to go on.
void WriteStatus(const std::string& output, const std::string& status) {
  try {
    fs::path folder = StatusFolder(output);
    if (!folder.empty()) {
      AtomicFile::Write(folder / StatusFileName, status);
      return;
    }
  } catch (...) {
  }
  std::fprintf(stderr, "%s\n", status.c_str());
}

}  // namespace

bool Handles(const std::vector<std::string>& args) { return FindSwitch(args, "--silent").has_value(); }

Outcome Run(const std::vector<std::string>& args) {
  std::optional<size_t> at = FindSwitch(args, "--silent");
  if (!at) return {};
  Request request = ReadRequest(args, *at);
  std::string status;
  int exitCode = 0;
  try {
    status = "ok effect=" + Job(request);
  } catch (...) {
    status = FailureStatus();
    exitCode = 1;
  }
  WriteStatus(request.Output, OneLine(std::move(status)));
  return {true, exitCode};
}

}  // namespace gr::Silent
