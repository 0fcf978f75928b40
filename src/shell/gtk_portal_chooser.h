// The desktop portal's file chooser (org.freedesktop.portal.FileChooser)
// over the session bus, with the wait for its answer in a nested main loop
// so that the window keeps drawing.
#pragma once

#include <filesystem>
#include <string>

namespace zendrik::shell {

struct PortalChoice {
  enum class Outcome {
    Unavailable,  // no bus, or nobody answers the portal's name
    Cancelled,
    Chosen,
  };
  Outcome outcome = Outcome::Unavailable;
  std::filesystem::path path;  // when Chosen
};

// Asks the portal for one file: modal, no filters, opened in
// `current_folder`, parented to `parent_window` ("x11:<xid>" or "").
PortalChoice portal_open_file(const std::string& parent_window, const std::string& title,
                              const std::filesystem::path& current_folder);

}  // namespace zendrik::shell
