// The process entry of the program and its UI typeface.
#pragma once

class QFont;

namespace gr::Program {

// Runs the program: the headless mode when the command line asks for it
// (before any part of the user interface exists), else the desktop program.
// Returns the process exit code.
int Main(int argc, char** argv);

// Inter regular or italic from the embedded fonts, for controls that draw
// their own text. Created once; safe from any thread once the program runs.
const QFont& UiTypeface(bool italic);

// Registers the embedded Inter fonts with the toolkit (once); true when both
// were accepted.
bool RegisterFonts();

}  // namespace gr::Program
