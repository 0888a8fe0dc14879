// A private X server for tests of what a person sees: Xvfb on a free display number (chosen by
// the server itself), reachable only with a cookie of ours, with GTK's theme, fonts and
// settings fixed so that pictures of windows come out the same on every machine. The server
// and its folder are gone when the object is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace lumo::test {

class XServer {
  public:
    // Starts the server and points this process's environment at it (DISPLAY, XAUTHORITY, the
    // fixed theme and fonts). False, with the reason in error(), when it cannot be started.
    bool Start();
    void Stop();
    // Points this process's environment at this server again.
    void Use();
    ~XServer() { Stop(); }

    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path folder_;
    std::string display_;
    std::string error_;
    pid_t pid_ = -1;
};

// The server every test of the program shows its windows on, started before the first test with
// LUMO_DISPLAY=gtk set.
XServer& SharedDisplay();

// What a window manager's close button does: WM_DELETE_WINDOW sent to the X window (by its
// number, as xdotool prints it).
void CloseWithWindowManager(const std::string& window);

// The X window (its number, as xdotool prints it) of the first visible window with that title,
// waiting up to 30 seconds for it to appear; empty when none did.
std::string WaitForWindow(const std::string& title);

// Runs a command line through the shell with this process's environment; its exit status, and
// what it printed on standard output.
int RunCommand(const std::string& commandLine, std::string* output = nullptr);

}  // namespace lumo::test
