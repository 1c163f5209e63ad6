// A parsed script, and the language around it: the parser, the effect-name
// table, the readers of numbers, colours, blend modes and options, the
// writers of single lines, and the reading of script files. Every static
// member is a pure function, safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/effects/stylize/TileSet.h"
#include "core/script/ScriptCommand.h"

namespace gr {

class Script {
 public:
  // The lines that parsed, in line order.
  std::vector<ScriptCommand> Commands;

  // One effect of the name table: the catalogue's name, the same words
  // without spaces or punctuation, the id.
  struct Alias {
    std::string_view Display;
    std::string_view Short;
    int32_t Id;
  };
  static std::span<const Alias> Aliases();

  // The script and its "Line N: message" errors, in line order. Never
  // throws; a script with errors may still hold the lines that were kept.
  static std::pair<Script, std::vector<std::string>> Parse(std::string_view text);
  // Fills the command from the line's tokens (the keyword first); false
  // drops the line. Messages go to the sink without their line prefix.
  static bool ParseLine(ScriptCommand& command, const std::vector<std::string>& tokens,
                        const std::function<void(const std::string&)>& sink);
  // "Line " + line + ": " + message.
  static std::string FormatError(int32_t line, std::string_view message);
  // Space-separated tokens; a token opened by " or ' runs to the same mark
  // (or the line's end) and loses its marks.
  static std::vector<std::string> Tokenise(std::string_view line);

  // The effect a token names (id, short or display name, any case); -1 when
  // none.
  static int32_t EffectId(std::string_view token);
  // The display name of an id, or "Effect " + id.
  static std::string EffectName(int32_t id);

  // Decimal, or hexadecimal after "$", "x" or "0x"; a sign may lead.
  static std::optional<int32_t> ParseInt(std::string_view text);
  // A decimal number with optional sign and exponent; a comma counts as a
  // point. The default when the text is no such number.
  static double ParseFloat(std::string_view text, double fallback);
  // "#RRGGBB" (opaque) or "#AARRGGBB"; "#" or "$" optional.
  static std::optional<uint32_t> ParseColour(std::string_view text);
  // "#AARRGGBB" in upper case.
  static std::string FormatColour(uint32_t colour);
  // The blend-mode number of a mode word; anything unknown is source-over.
  static int32_t ParseBlendMode(std::string_view text);
  // "key=value" as (KEY, value without one pair of quotes); a token without
  // "=" gives an empty key and the token.
  static std::pair<std::string, std::string> ParseOption(std::string_view token);
  // The tokens after the keyword joined by spaces, without surrounding
  // double quotes.
  static std::string JoinRest(const std::vector<std::string>& tokens);
  // The second of count tokens is a "#N" index and not a "#FF..." colour.
  static bool HasIndex(const std::vector<std::string>& tokens, size_t count);
  // The value with at most that many decimals, rounded half away from zero
  // on its shortest text, trailing zeros dropped ("0.#", "0.##").
  static std::string FormatDecimal(double value, int32_t decimals);
  static std::string FormatDecimal(float value, int32_t decimals);

  // Single script lines for the current choices, without a line end.
  static std::string WriteEffect(int32_t id, std::span<const int32_t> p, int32_t angular, bool smooth);
  static std::string WriteTruchetTile(const TileSet& tile);
  static std::string WriteLutFile(const std::string& path);
  static std::string WritePaletteFile(const std::string& path);
  static std::string WriteTexture(int32_t index, int32_t strength, double scale);
  static std::string WriteFrame(int32_t index, int32_t margin, uint32_t colour, int32_t shadow);
  // The text in double quotes when it holds a space.
  static std::string Quote(const std::string& text);

  // The text of a script file: UTF-8 (a byte-order mark honoured) or, when
  // the bytes are no valid UTF-8, Latin-1. Throws IoError when the file
  // cannot be read.
  static std::string ReadFile(const std::filesystem::path& path);
  // The same decoding of bytes already read.
  static std::string DecodeText(std::string_view bytes);

  // The largest script entry and the most script text read from one archive:
  // real scripts are a few hundred bytes, a user's archive may be anything.
  static constexpr uint64_t MaxLibraryEntryBytes = uint64_t{1} << 20;
  static constexpr uint64_t MaxLibraryBytes = uint64_t{32} << 20;
  // The ".grs" scripts of a zip archive in archive order, as (file name
  // without folder and extension, "_" shown as a space; text). Folders of
  // other systems' metadata are left out, and so are entries beyond the
  // caps. Throws DataError when the bytes are no zip archive.
  static std::vector<std::pair<std::string, std::string>> ReadLibrary(std::string_view archive);

  // The lines of the embedded language reference "ScriptHelp.txt" (UTF-8,
  // a byte-order mark honoured, carriage returns removed, split at each line
  // feed): the title, its underline, then the sections the script editor's
  // help viewer shows. Read once; IoError when the text is missing.
  static const std::vector<std::string>& HelpLines();
  // The example scripts of the embedded "Grisaillerie_Scripts.zip", as
  // ReadLibrary lists them. Read once; IoError when the archive is missing.
  static const std::vector<std::pair<std::string, std::string>>& Examples();
};

}  // namespace gr
