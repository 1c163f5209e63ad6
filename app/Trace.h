// The program's trace: one line per event (toolkit warnings, failed settings
// writes, start-up failures) handed to every listener. The start-up adds the
// console listener; tests add their own to see what was reported.
#pragma once

#include <functional>
#include <string_view>

namespace gr::Trace {

using Listener = std::function<void(std::string_view line)>;

// Adds a listener and returns its id for RemoveListener.
int AddListener(Listener listener);
void RemoveListener(int id);

// Adds the listener that writes each line to standard output and flushes it at
// once, so a crash loses nothing that was traced before it.
int AddConsoleListener();

// Hands one line to every listener (no listener: nothing happens). Safe from
// any thread; listeners are called one line at a time.
void Write(std::string_view line);

}  // namespace gr::Trace
