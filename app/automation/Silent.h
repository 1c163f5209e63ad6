// The headless mode: other programs (or a user at a terminal) apply one
// effect, or one of two frames, to a picture file without any window:
//   grisaillerie --silent IN OUT P1 P2 P3 P4 P5 ID [--angular N]
// The outcome is one line in "silent_status.txt" beside the output file and
// the exit code (0 success, 1 failure). The program asks this mode first,
// before any part of the user interface exists; it uses no Qt at all, reads
// no settings and writes nothing but the output picture and the status file.
#pragma once

#include <string>
#include <vector>

namespace gr::Silent {

struct Outcome {
  bool Handled = false;
  int ExitCode = 0;
};

// The name of the status file.
inline constexpr const char* StatusFileName = "silent_status.txt";

// True when an argument equals "--silent" (letter case ignored).
bool Handles(const std::vector<std::string>& args);

// Runs the headless mode when Handles(args), and returns Handled with its
// exit code; otherwise returns not handled at once, with no side effect.
//
// Arguments after the first "--silent" (at position i): i+1 the input
// picture, i+2 the output picture (its extension picks PNG, JPEG or WebP),
// i+3..i+7 the five parameters, i+8 the effect id (308 when missing). A
// parameter that is missing, not a whole number or negative takes the
// effect's catalogue default; every parameter is then clamped to 0..100.
// An id that is present but not a whole number is refused. Id 900 puts the
// brush-strokes frame in white around the picture (border width P1, 60 when
// not above 0; brush size P2 held to 10..200, 40 when not above 0), id 901
// the built-in frame number P1 (0..9) on a white mat of margin P2 (20 when
// not above 0). Anywhere in the
// list, "--angular N" sets the angularity (0 when N is missing or not a
// whole number; clamped to 0..100).
//
// The status file goes to the folder of the output path (the current folder
// when the output path is empty), written anew and renamed over the name
// (a symbolic link there is replaced, never followed); when it cannot be
// written the status line goes to standard error instead. Its one line is "ok effect=" + details on success, else
// "ERROR " + kind + ": " + message, with these kinds (a stable list, for
// callers that read the file):
//   IoError                   the input is missing, unreadable or not a
//                             regular file, the output cannot be written
//   ArgumentError             unknown or malformed effect id, a frame number
//                             out of range
//   DataError                 a malformed file
//   PictureTooLargeException  the picture is over the pixel limit
//   OperationCanceled         the run was cancelled
//   OutOfMemory               not enough memory for the picture or effect
//   Error                     any other failure of an effect
Outcome Run(const std::vector<std::string>& args);

}  // namespace gr::Silent
