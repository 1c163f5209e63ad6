// The program's exception types. Every one is a std::runtime_error whose
// message is the text shown to the user.
#pragma once

#include <stdexcept>
#include <string>

namespace gr {

// A file could not be read or written; the message names the file.
struct IoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file or text is malformed.
struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An argument is out of its domain (unknown effect id, bad option).
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A run was cancelled through its token.
struct OperationCanceled : std::runtime_error {
  OperationCanceled() : std::runtime_error("The operation was canceled.") {}
};

// There is not enough memory for a picture or an effect run.
struct OutOfMemory : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A picture is larger than the program accepts.
struct PictureTooLargeException : std::runtime_error {
  PictureTooLargeException(int width, int height)
      : std::runtime_error("The picture is too large (" + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels)."),
        Width(width),
        Height(height) {}
  int Width;
  int Height;
};

}  // namespace gr
